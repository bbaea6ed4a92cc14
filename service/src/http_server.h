#pragma once
// The layer that turns TLS connections into requests: an event-driven
// HTTP/1.1 server (Boost.Beast over Asio and OpenSSL) on a few threads. It
// fills an httplib::Request, hands it to the application and writes the
// application's httplib::Response back; connections stay open for many
// requests. Every request is bounded as it arrives: the size and count of its
// header fields, a deadline for its head, a least average rate for its body,
// the body's size whatever its framing (Content-Length, chunked) and again
// after inflation, and the number of connections one client address holds.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <httplib.h>

#include "client_address.h"
#include "common/result.h"

namespace quorlan::service {

struct HttpLimits {
  size_t max_body = 1024 * 1024;        // bytes, before and after inflation
  size_t max_header_bytes = 16 * 1024;  // request line and header fields together
  size_t max_headers = 100;
  size_t max_target = 2048;  // longer request targets are answered 414
  // From the connection's start (TLS handshake included) or a kept-alive
  // request's first byte until the head is complete; also the grace a body
  // gets before its least rate applies, and the time an answer may take to leave.
  std::chrono::milliseconds header_timeout{10'000};
  size_t min_body_rate = 1024;  // bytes per second, on average over the body
  std::chrono::milliseconds keep_alive_timeout{75'000};  // idle time between requests
  int max_connections_per_address = 64;                  // trusted proxies are not limited
  int max_requests_per_connection = 10'000;
};

// What the server asks of the application. Called on the server's threads,
// for many requests at once.
class HttpApp {
 public:
  virtual ~HttpApp() = default;
  // The head of a request has arrived (req.body is empty). True: read the body
  // and call answer(). False: `res` is the answer; a body the request announced
  // stays unread and the connection closes after the answer.
  virtual bool head(const httplib::Request& req, httplib::Response& res) = 0;
  virtual void answer(const httplib::Request& req, httplib::Response& res) = 0;
  // An answer the server gives itself (400, 408, 413, 414, 415, 431): `res`
  // has its status; `req` holds as much of the head as arrived.
  virtual void refused(const httplib::Request& req, httplib::Response& res) = 0;
  virtual void log(const httplib::Request& req, const httplib::Response& res) = 0;
};

class HttpServer {
 public:
  // Loads the PEM certificate (chain) and key; nothing listens yet.
  static Result<std::unique_ptr<HttpServer>> create(const std::string& cert, const std::string& key,
                                                    HttpLimits limits, TrustedProxies proxies,
                                                    HttpApp& app);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on the address and port (0: a free one) and returns the port.
  Result<int> bind(const std::string& address, int port);
  // Serves on `threads` threads (this one among them) until stop().
  void run(int threads);
  // Ends run(); callable from any thread.
  void stop();
  bool running() const;

  // Answers the requests in `input` as one connection would, without a socket,
  // TLS or deadlines, and returns the bytes written back. For fuzzing.
  std::string answer_bytes(std::string_view input, int max_requests);
  // Answers `input` (a client's bytes, preface first) as one HTTP/2 connection would,
  // without a socket or TLS, then lets every deadline pass. For fuzzing.
  std::string answer_http2_bytes(std::string_view input);

 private:
  struct Impl;
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorlan::service
