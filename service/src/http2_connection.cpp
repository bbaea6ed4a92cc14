#include "http2_connection.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

namespace quorlan::service::detail {
namespace {

namespace net = boost::asio;

constexpr unsigned char kProtocols[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
constexpr uint32_t kMaxStreams = 100;  // open at once on one connection

int select_protocol(SSL*, const unsigned char** out, unsigned char* out_size,
                    const unsigned char* offered, unsigned int offered_size, void*) {
  unsigned char* chosen = nullptr;
  unsigned char size = 0;
  // Our order of preference, among what the client offers.
  if (SSL_select_next_proto(&chosen, &size, kProtocols, sizeof kProtocols, offered, offered_size) !=
      OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_NOACK;  // nothing in common: no protocol named, HTTP/1.1 it is
  *out = chosen;
  *out_size = size;
  return SSL_TLSEXT_ERR_OK;
}

nghttp2_nv field(const std::string& name, const std::string& value) {
  return {reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
          NGHTTP2_NV_FLAG_NONE};
}

// One request and its answer on the connection.
struct Stream {
  explicit Stream(Shared& shared) : exchange(shared) {}
  Exchange exchange;
  std::string path, authority;
  size_t head_bytes = 0;
  int early_status = 0;  // the head broke a bound: the answer, once the head is complete
  bool head_done = false;
  bool request_done = false;  // the client has sent all of it
  bool answered = false;
  bool cancelled = false;  // its answer stalled and the stream was reset
  std::string body;
  size_t body_bytes = 0;
  Clock::time_point began, body_start, progress;
  // The answer's body as it leaves: from res.body, or sliced from its content provider.
  size_t sent = 0;
  std::string slice;
  size_t slice_at = 0;
};

// The protocol side of one connection: the session's frames in and out, its requests
// and their answers, and when each must have progressed. No socket: the connection
// below (or a fuzzer) moves the bytes.
class Session {
 public:
  Session(Shared& shared, Peer peer)
      : shared_(shared), limits_(shared.limits), peer_(std::move(peer)) {}
  ~Session() {
    if (session_ != nullptr) nghttp2_session_del(session_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Our settings are queued. False: the session could not be made.
  bool start() {
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data_chunk);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_recv);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close);
    int rv = nghttp2_session_server_new(&session_, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
    if (rv != 0) return false;
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxStreams},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<uint32_t>(limits_.max_header_bytes)},
    };
    idle_since_ = Clock::now();
    return nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings)) == 0;
  }

  // Bytes from the client; the requests they complete are answered. False: the connection
  // must end (not HTTP/2, or a callback failed).
  bool receive(const char* data, size_t size) {
    return nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(data), size) >= 0;
  }

  // Appends what is due to the client (up to about 64 KiB at a time). False: the
  // connection must end.
  bool output(std::string& out) {
    while (out.size() < 64 * 1024) {
      const uint8_t* data = nullptr;
      ssize_t n = nghttp2_session_mem_send(session_, &data);
      if (n < 0) return false;
      if (n == 0) break;
      out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
    }
    return true;
  }

  bool wants_input() const { return nghttp2_session_want_read(session_) != 0; }
  // Both sides are done (after a GOAWAY, say).
  bool finished() const {
    return nghttp2_session_want_read(session_) == 0 && nghttp2_session_want_write(session_) == 0;
  }

  // ---- deadlines ---------------------------------------------------------------------
  // Each open request's head (the head's time from its start) and body (the grace period plus
  // the time its bytes so far need at the least rate); an answer the client does not take
  // (the head's time since it last took some); with no request open, the idle time.
  Clock::time_point deadline(const Stream& s) const {
    if (!s.head_done) return s.began + limits_.header_timeout;
    if (!s.answered)
      return s.body_start + limits_.header_timeout +
             std::chrono::milliseconds(s.body_bytes * 1000 / limits_.min_body_rate);
    if (s.cancelled) return Clock::time_point::max();
    return s.progress + limits_.header_timeout;
  }

  // The earliest deadline of the open requests; with none open, the end of the idle time.
  Clock::time_point next_deadline() const {
    if (streams_.empty())
      return idle_since_ + (begun_ == 0 ? limits_.header_timeout : limits_.keep_alive_timeout);
    Clock::time_point when = Clock::time_point::max();
    for (const auto& [id, s] : streams_) when = std::min(when, deadline(*s));
    return when;
  }

  // Requests past their deadline get 408, answers the client does not take are reset.
  // False: no request is open and the idle time is over: the connection ends.
  bool expire(Clock::time_point now) {
    if (streams_.empty()) return next_deadline() > now;
    for (auto& [id, s] : streams_) {
      if (deadline(*s) > now) continue;
      if (!s->answered) {
        take_body(*s);
        s->exchange.refuse(408);
        respond(id, *s);
      } else {
        nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
        s->cancelled = true;
      }
    }
    return true;
  }

 private:
  static Session& of(void* user) { return *static_cast<Session*>(user); }
  Stream* find(int32_t id) {
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second.get();
  }

  // ---- requests ----------------------------------------------------------------------
  void head_complete(int32_t id, Stream& s, bool ends_stream) {
    auto& ex = s.exchange;
    ex.req.version = "HTTP/2";
    set_target(ex.req, s.path);
    if (!s.authority.empty() && !ex.req.has_header("Host"))
      ex.req.headers.emplace("Host", s.authority);
    if (s.early_status != 0) {
      ex.refuse(s.early_status);
      return respond(id, s);
    }
    std::optional<std::uint64_t> length;
    if (ex.req.has_header("Content-Length")) {
      try {
        length = std::stoull(ex.req.get_header_value("Content-Length"));
      } catch (...) {
        length.reset();  // the session checks it against the data; only the size is asked here
      }
    }
    switch (ex.after_head(s.path.size(), !ends_stream, length, ends_stream)) {
      case Exchange::Next::answered:
        return respond(id, s);
      case Exchange::Next::body_complete:
        ex.after_body({});
        return respond(id, s);
      case Exchange::Next::read_body:
        s.body_start = Clock::now();
        return;
    }
  }

  void respond(int32_t id, Stream& s) {
    s.answered = true;
    s.progress = Clock::now();
    auto& ex = s.exchange;
    auto& res = ex.res;
    bool head_only = ex.req.method == "HEAD" || !status_has_body(res.status);
    // Only sized streams are served; the routes make no others.
    if (res.content_provider_ && !head_only &&
        (res.is_chunked_content_provider_ || res.content_length_ == 0))
      ex.refuse(500);
    ex.settle();
    head_only = ex.req.method == "HEAD" || !status_has_body(res.status);
    size_t size = res.content_provider_ ? res.content_length_ : res.body.size();

    const auto text = http2_answer_fields(res, size);  // kept while submitting
    std::vector<nghttp2_nv> fields;
    fields.reserve(text.size());
    for (const auto& [name, value] : text) fields.push_back(field(name, value));

    nghttp2_data_provider body{};
    body.source.ptr = &s;
    body.read_callback = read_answer;
    bool has_body = !head_only && size > 0;
    if (nghttp2_submit_response(session_, id, fields.data(), fields.size(),
                                has_body ? &body : nullptr) != 0)
      nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
    if (asks_to_close(res))  // no new requests on this connection; the open ones finish
      nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE,
                            nghttp2_session_get_last_proc_stream_id(session_), NGHTTP2_NO_ERROR,
                            nullptr, 0);
  }

  // The stream's body so far, no longer counted among the bodies the connection holds.
  std::string take_body(Stream& s) {
    held_ -= s.body.size();
    return std::exchange(s.body, {});
  }

  // ---- the session's callbacks -------------------------------------------------------
  // A callback that throws ends the connection (the session is not left half-updated).
  template <typename F>
  static int guarded(F&& call) {
    try {
      return call();
    } catch (...) {
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
  }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    return guarded([&] {
      auto& c = of(user);
      if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
      auto s = std::make_unique<Stream>(c.shared_);
      s->exchange.reset(c.peer_);
      s->began = Clock::now();
      c.streams_[frame->hd.stream_id] = std::move(s);
      // As many requests as an HTTP/1.1 connection serves; then the client opens another.
      if (++c.begun_ == c.limits_.max_requests_per_connection)
        nghttp2_submit_goaway(c.session_, NGHTTP2_FLAG_NONE, frame->hd.stream_id, NGHTTP2_NO_ERROR,
                              nullptr, 0);
      return 0;
    });
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                       size_t name_size, const uint8_t* value, size_t value_size, uint8_t,
                       void* user) {
    return guarded([&] {
      auto& c = of(user);
      Stream* s = c.find(frame->hd.stream_id);
      if (s == nullptr || s->head_done || s->early_status != 0) return 0;  // trailers: not kept
      std::string key(reinterpret_cast<const char*>(name), name_size);
      std::string text(reinterpret_cast<const char*>(value), value_size);
      s->head_bytes += name_size + value_size;
      if (key == ":path" && value_size > c.limits_.max_target) {
        s->early_status = 414;
      } else if (s->head_bytes > c.limits_.max_header_bytes) {
        s->early_status = 431;
      } else if (key == ":method") {
        s->exchange.req.method = std::move(text);
      } else if (key == ":path") {
        s->path = std::move(text);
      } else if (key == ":authority") {
        s->authority = std::move(text);
      } else if (!key.empty() && key[0] != ':') {
        s->exchange.add_field(std::move(key), std::move(text));  // past the count: 431 later
      }
      return 0;
    });
  }

  static int on_data_chunk(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t size,
                           void* user) {
    return guarded([&] {
      auto& c = of(user);
      Stream* s = c.find(id);
      if (s == nullptr || s->answered) return 0;  // answered already: the rest is dropped
      s->body_bytes += size;
      // The bodies all the connection's streams hold at once stay within one body's bound,
      // as on an HTTP/1.1 connection: a body that would pass it is refused like a large one.
      if (s->body_bytes > c.limits_.max_body || c.held_ + size > c.limits_.max_body) {
        c.take_body(*s);
        s->exchange.refuse(413);
        c.respond(id, *s);
        return 0;
      }
      s->body.append(reinterpret_cast<const char*>(data), size);
      c.held_ += size;
      return 0;
    });
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    return guarded([&] {
      auto& c = of(user);
      if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
      int32_t id = frame->hd.stream_id;
      Stream* s = c.find(id);
      if (s == nullptr) return 0;
      bool ends = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
      if (frame->hd.type == NGHTTP2_HEADERS && !s->head_done) {
        s->head_done = true;
        c.head_complete(id, *s, ends);
      }
      if (!ends) return 0;
      s->request_done = true;
      if (!s->answered && s->head_done) {
        s->exchange.after_body(c.take_body(*s));
        c.respond(id, *s);
      }
      return 0;
    });
  }

  static int on_stream_close(nghttp2_session*, int32_t id, uint32_t, void* user) {
    return guarded([&] {
      auto& c = of(user);
      if (Stream* s = c.find(id)) c.take_body(*s);
      c.streams_.erase(id);
      if (c.streams_.empty()) c.idle_since_ = Clock::now();
      return 0;
    });
  }

  static ssize_t read_answer(nghttp2_session*, int32_t, uint8_t* buffer, size_t room,
                             uint32_t* flags, nghttp2_data_source* source, void*) {
    auto& s = *static_cast<Stream*>(source->ptr);
    auto& res = s.exchange.res;
    s.progress = Clock::now();
    if (!res.content_provider_) {
      size_t n = std::min(room, res.body.size() - s.sent);
      std::memcpy(buffer, res.body.data() + s.sent, n);
      s.sent += n;
      if (s.sent == res.body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
      return static_cast<ssize_t>(n);
    }
    if (s.slice_at == s.slice.size()) {  // the provider's next slice
      s.slice.clear();
      s.slice_at = 0;
      httplib::DataSink sink;
      sink.write = [&s](const char* data, size_t size) {
        s.slice.append(data, size);
        return true;
      };
      sink.is_writable = [] { return true; };
      sink.done = [] {};
      bool ok = false;
      try {
        ok = res.content_provider_(s.sent, res.content_length_ - s.sent, sink);
      } catch (...) {
        ok = false;
      }
      if (!ok || s.slice.empty()) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;  // the stream ends
      s.slice.resize(std::min(s.slice.size(), res.content_length_ - s.sent));
    }
    size_t n = std::min(room, s.slice.size() - s.slice_at);
    std::memcpy(buffer, s.slice.data() + s.slice_at, n);
    s.slice_at += n;
    s.sent += n;
    if (s.sent == res.content_length_) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  Shared& shared_;
  const HttpLimits& limits_;
  Peer peer_;
  nghttp2_session* session_ = nullptr;
  std::unordered_map<int32_t, std::unique_ptr<Stream>> streams_;
  int begun_ = 0;
  size_t held_ = 0;  // bytes of request bodies the streams hold
  Clock::time_point idle_since_;
};

// The session on a TLS connection. One read is pending at a time, and none while an
// answer is being written: a client that sends but does not read is not read from either.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Shared& shared, TlsStream stream, Peer peer, bool counted)
      : shared_(shared),
        stream_(std::move(stream)),
        timer_(stream_.get_executor()),
        address_(peer.address),
        counted_(counted),
        session_(shared, std::move(peer)) {}
  ~Connection() {
    if (counted_) shared_.counts.give_back(address_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void start() {
    if (!session_.start()) return close_now();
    flush();
    read();
  }

 private:
  void read() {
    if (closed_ || reading_ || writing_ || !session_.wants_input()) return;
    reading_ = true;
    stream_.async_read_some(net::buffer(in_),
                            [self = shared_from_this()](const boost::system::error_code& ec,
                                                        size_t n) { self->on_read(ec, n); });
  }

  void on_read(const boost::system::error_code& ec, size_t n) {
    reading_ = false;
    if (closed_) return;
    if (ec || !session_.receive(in_.data(), n)) return close_now();  // gone, or not HTTP/2
    flush();
    read();
    rearm();
  }

  // Writes what the session has to send, then reads on.
  void flush() {
    if (closed_ || writing_) return;
    out_.clear();
    if (!session_.output(out_)) return close_now();
    if (out_.empty()) {
      if (session_.finished()) close_now();
      return;
    }
    writing_ = true;
    write_started_ = Clock::now();
    rearm();
    net::async_write(stream_, net::buffer(out_),
                     [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
                       self->writing_ = false;
                       if (self->closed_) return;
                       if (ec) return self->close_now();
                       self->flush();
                       self->read();
                       self->rearm();
                     });
  }

  void close_now() {
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ignored;
    timer_.cancel();
    stream_.next_layer().close(ignored);
  }

  // An answer being written may take the head's time to leave; otherwise the session says.
  void rearm() {
    if (closed_) return;
    timer_.expires_at(writing_ ? write_started_ + shared_.limits.header_timeout
                               : session_.next_deadline());
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec || self->closed_ || self->timer_.expiry() > Clock::now()) return;  // re-armed
      self->on_deadline();
    });
  }

  void on_deadline() {
    if (writing_ || !session_.expire(Clock::now())) return close_now();  // stuck, or idle
    flush();
    read();
    rearm();
  }

  Shared& shared_;
  TlsStream stream_;
  net::steady_timer timer_;
  std::string address_;
  bool counted_;
  Session session_;
  std::array<char, 16 * 1024> in_{};
  std::string out_;
  bool reading_ = false, writing_ = false, closed_ = false;
  Clock::time_point write_started_;
};

}  // namespace

void offer_http2(SSL_CTX* tls) { SSL_CTX_set_alpn_select_cb(tls, select_protocol, nullptr); }

bool agreed_http2(SSL* connection) {
  const unsigned char* name = nullptr;
  unsigned int size = 0;
  SSL_get0_alpn_selected(connection, &name, &size);
  return size == 2 && std::memcmp(name, "h2", 2) == 0;
}

std::string answer_http2_bytes(Shared& shared, std::string_view input) {
  Session session(shared, Peer{"127.0.0.1", 50000, "127.0.0.1", 7443});
  std::string out;
  if (!session.start()) return out;
  auto drain = [&] {
    for (;;) {
      std::string part;
      if (!session.output(part)) return false;
      if (part.empty()) return true;
      out += part;
    }
  };
  // In pieces, as reads would bring them, answering between them.
  for (size_t at = 0; at < input.size(); at += 1000) {
    auto piece = input.substr(at, 1000);
    if (!session.receive(piece.data(), piece.size()) || !drain()) return out;
  }
  if (session.expire(Clock::time_point::max() - std::chrono::hours(1))) drain();
  return out;
}

void serve_http2(Shared& shared, TlsStream stream, Peer peer, bool counted) {
  std::make_shared<Connection>(shared, std::move(stream), std::move(peer), counted)->start();
}

}  // namespace quorlan::service::detail
