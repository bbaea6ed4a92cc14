#pragma once
// What the HTTP/1.1 and HTTP/2 connections of the server share: the limits and
// the application, the connections each client address holds, and one
// request's way from its head to its answer, whatever protocol carries it.

#include <chrono>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>

#include <httplib.h>

#include "client_address.h"
#include "http_message.h"
#include "http_server.h"

namespace quorlan::service::detail {

using Clock = std::chrono::steady_clock;

// Connections held per client address; an address at the limit gets no more.
class AddressCounts {
 public:
  explicit AddressCounts(int max) : max_(max) {}
  bool take(const std::string& address) {
    std::lock_guard lock(mutex_);
    int& n = counts_[address];
    if (n >= max_) return false;
    ++n;
    return true;
  }
  void give_back(const std::string& address) {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(address);
    if (it != counts_.end() && --it->second <= 0) counts_.erase(it);
  }

 private:
  int max_;
  std::mutex mutex_;
  std::unordered_map<std::string, int> counts_;
};

struct Shared {
  HttpLimits limits;
  TrustedProxies proxies;
  HttpApp& app;
  AddressCounts counts{limits.max_connections_per_address};
};

struct Peer {
  std::string address;  // ip_text() form
  int port = 0;
  std::string local_address;
  int local_port = 0;
};

// One request's way through the server, whatever carries its bytes.
struct Exchange {
  Shared& shared;
  httplib::Request req;
  httplib::Response res;
  bool close = false;  // the connection ends after this answer

  // After the head: `res` is the answer; the body is all there (none); or the body is to be read.
  enum class Next { answered, body_complete, read_body };

  explicit Exchange(Shared& s) : shared(s) {}

  void reset(const Peer& peer) {
    req = httplib::Request();
    res = httplib::Response();
    close = false;
    fields_ = 0;
    req.remote_addr = peer.address;
    req.remote_port = peer.port;
    req.local_addr = peer.local_address;
    req.local_port = peer.local_port;
  }

  void refuse(int status) {
    res = httplib::Response();
    res.status = status;
    close = true;
    guarded([&] { shared.app.refused(req, res); });
  }

  // Adds a header field of the head; false once there are more than the limit allows
  // (the rest are not kept).
  bool add_field(std::string name, std::string value) {
    if (++fields_ > shared.limits.max_headers) return false;
    req.headers.emplace(std::move(name), std::move(value));
    return true;
  }

  // The head is in `req` (method, target, the fields added): decide what follows.
  // `announces_body`: the request says a body follows; `length` its announced size;
  // `complete`: nothing more of the request is to come.
  Next after_head(size_t target_size, bool announces_body, std::optional<std::uint64_t> length,
                  bool complete) {
    std::string peer = req.remote_addr;
    req.remote_addr = client_address(peer, req.headers, shared.proxies);
    if (target_size > shared.limits.max_target) return refused(414);
    if (fields_ > shared.limits.max_headers) return refused(431);

    bool wants_body = false;
    if (!guarded([&] { wants_body = shared.app.head(req, res); })) return Next::answered;
    if (!wants_body) {
      if (announces_body) close = true;  // its bytes must not be read as the next request
      return Next::answered;
    }
    if (length.value_or(0) > shared.limits.max_body) return refused(413);
    return complete ? Next::body_complete : Next::read_body;
  }

  // The body has arrived: inflate it and let the application answer.
  void after_body(std::string body) {
    req.body = std::move(body);
    if (int status = decode_body(req, shared.limits.max_body); status != 0) return refuse(status);
    res = httplib::Response();
    guarded([&] { shared.app.answer(req, res); });
  }

  // The answer is final: its status is set and the exchange is logged.
  void settle() {
    if (res.status == -1) res.status = 200;  // httplib's default: content set without a status
    shared.app.log(req, res);
  }

  // The answer's HTTP/1.x head; settles the exchange.
  std::string wire_head(bool keep_alive) {
    settle();
    size_t size = res.content_provider_ ? res.content_length_ : res.body.size();
    return answer_head(res, size, keep_alive, req.version == "HTTP/1.0");
  }

 private:
  Next refused(int status) {
    refuse(status);
    return Next::answered;
  }
  // Runs an application call. The application answers its own failures; a
  // throw that still gets here becomes a bare 500 rather than ending a thread.
  template <typename F>
  bool guarded(F&& call) {
    try {
      call();
      return true;
    } catch (...) {
      std::cerr << "quorlan-service: a request's handler failed" << std::endl;
    }
    res = httplib::Response();
    res.status = 500;
    res.set_content("{\"error\":\"Internal server error\"}", "application/json");
    close = true;
    return false;
  }

  size_t fields_ = 0;
};

inline bool is_disconnect(const boost::system::error_code& ec) {
  namespace http = boost::beast::http;
  return ec == http::error::end_of_stream || ec == boost::asio::error::eof ||
         ec == boost::asio::error::connection_reset || ec == boost::asio::error::broken_pipe ||
         ec == boost::asio::error::operation_aborted ||
         ec == boost::asio::ssl::error::stream_truncated;
}

}  // namespace quorlan::service::detail
