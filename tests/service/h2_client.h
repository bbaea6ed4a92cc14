#pragma once
// An HTTP/2 client over RawTls (nghttp2's client session), for tests that need
// what a client library hides: several requests in flight on one connection, a
// body that stops halfway, the frames that end a stream or the connection.

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "raw_tls.h"

namespace quorlan::service::testing {

class H2Client {
 public:
  struct Answer {
    int status = 0;
    std::map<std::string, std::string> fields;  // names as they came (lowercase on the wire)
    std::string body;
    bool closed = false;      // the stream has ended
    uint32_t reset_code = 0;  // the error code it ended with (0: none)
  };

  // Connects from `from` offering "h2" (and "http/1.1" after it).
  explicit H2Client(int port, const std::string& from = "127.0.0.1")
      : tls_(port, from, true, std::string("\x02h2\x08http/1.1", 12)) {
    if (!tls_.ok() || tls_.agreed() != "h2") return;
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_close);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame);
    nghttp2_session_client_new(&session_, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
    ok_ = flush();
  }
  ~H2Client() {
    if (session_ != nullptr) nghttp2_session_del(session_);
  }
  H2Client(const H2Client&) = delete;
  H2Client& operator=(const H2Client&) = delete;

  bool ok() const { return ok_; }

  // Starts a request; with `body` (and `end`), its data follows at once. The stream's id.
  int32_t request(const std::string& method, const std::string& path,
                  std::vector<std::pair<std::string, std::string>> fields = {},
                  const std::string& body = "", bool end = true) {
    std::vector<std::pair<std::string, std::string>> all = {
        {":method", method}, {":scheme", "https"}, {":authority", "127.0.0.1"}, {":path", path}};
    all.insert(all.end(), fields.begin(), fields.end());
    std::vector<nghttp2_nv> nva;
    for (auto& [name, value] : all)
      nva.push_back({reinterpret_cast<uint8_t*>(name.data()),
                     reinterpret_cast<uint8_t*>(value.data()), name.size(), value.size(),
                     NGHTTP2_NV_FLAG_NONE});
    int32_t id = 0;
    if (body.empty() && end) {
      id = nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(), nullptr, nullptr);
    } else {
      auto out = std::make_unique<Outgoing>();
      out->bytes = body;
      out->end = end;
      nghttp2_data_provider provider{};
      provider.source.ptr = out.get();
      provider.read_callback = read_outgoing;
      id = nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(), &provider, nullptr);
      if (id > 0) outgoing_[id] = std::move(out);
    }
    if (id > 0) answers_[id];
    flush();
    return id;
  }

  // More of a stream's body (the last part with `end`).
  void send_data(int32_t id, const std::string& bytes, bool end) {
    auto& out = *outgoing_.at(id);
    out.bytes += bytes;
    out.end = end;
    nghttp2_session_resume_data(session_, id);
    flush();
  }

  // Reads and answers frames until `done` holds, the connection ends or a minute passes.
  bool run_until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (ended_ || std::chrono::steady_clock::now() > deadline) return done();
      std::string bytes = tls_.receive();
      if (bytes.empty()) {
        ended_ = true;
        continue;
      }
      if (nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(bytes.data()),
                                   bytes.size()) < 0 ||
          !flush())
        ended_ = true;
    }
    return true;
  }
  bool wait(int32_t id) {
    return run_until([&] { return answers_[id].closed; });
  }

  Answer& answer(int32_t id) { return answers_[id]; }
  // The service said it takes no more requests: the last stream it will serve (-1: not said).
  int32_t goaway_last_stream() const { return goaway_last_; }
  // The connection has ended (the service closed it).
  bool ended() {
    run_until([] { return false; });
    return ended_ && tls_.closed_by_peer();
  }

 private:
  struct Outgoing {
    std::string bytes;
    size_t at = 0;
    bool end = false;
  };

  bool flush() {
    for (;;) {
      const uint8_t* data = nullptr;
      ssize_t n = nghttp2_session_mem_send(session_, &data);
      if (n < 0) return false;
      if (n == 0) return true;
      if (!tls_.send(std::string_view(reinterpret_cast<const char*>(data), n))) return false;
    }
  }

  static ssize_t read_outgoing(nghttp2_session*, int32_t, uint8_t* buffer, size_t room,
                               uint32_t* flags, nghttp2_data_source* source, void*) {
    auto& out = *static_cast<Outgoing*>(source->ptr);
    size_t n = std::min(room, out.bytes.size() - out.at);
    std::memcpy(buffer, out.bytes.data() + out.at, n);
    out.at += n;
    if (out.at < out.bytes.size()) return static_cast<ssize_t>(n);
    if (out.end) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      return static_cast<ssize_t>(n);
    }
    if (n == 0) return NGHTTP2_ERR_DEFERRED;  // more comes later
    return static_cast<ssize_t>(n);
  }
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                       size_t name_size, const uint8_t* value, size_t value_size, uint8_t,
                       void* user) {
    auto& a = static_cast<H2Client*>(user)->answers_[frame->hd.stream_id];
    std::string key(reinterpret_cast<const char*>(name), name_size);
    std::string text(reinterpret_cast<const char*>(value), value_size);
    if (key == ":status") a.status = std::atoi(text.c_str());
    a.fields[key] = text;
    return 0;
  }
  static int on_data(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t size,
                     void* user) {
    static_cast<H2Client*>(user)->answers_[id].body.append(reinterpret_cast<const char*>(data),
                                                           size);
    return 0;
  }
  static int on_close(nghttp2_session*, int32_t id, uint32_t code, void* user) {
    auto& a = static_cast<H2Client*>(user)->answers_[id];
    a.closed = true;
    a.reset_code = code;
    return 0;
  }
  static int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    if (frame->hd.type == NGHTTP2_GOAWAY)
      static_cast<H2Client*>(user)->goaway_last_ = frame->goaway.last_stream_id;
    return 0;
  }

  RawTls tls_;
  nghttp2_session* session_ = nullptr;
  bool ok_ = false;
  bool ended_ = false;
  int32_t goaway_last_ = -1;
  std::map<int32_t, Answer> answers_;
  std::map<int32_t, std::unique_ptr<Outgoing>> outgoing_;
};

}  // namespace quorlan::service::testing
