/*
 * Accepts TCP connections, makes the TLS handshake, then takes a connection in a loop through
 * reading a head, reading a body and writing the answer, as a chain of asynchronous handlers
 * rather than a blocked thread. A client that agrees on HTTP/2 leaves that loop right after the
 * handshake. Exchange holds the request and its answer and decides what follows a head; Connection
 * moves the bytes and keeps the deadlines. Connections share limits and per-address counts through
 * Shared. The calls go create(), bind(), run(); answer_bytes() drives the same decisions over a
 * string.
 */
#include "http_server.h"

#include <openssl/ssl.h>

#include <atomic>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "http2_connection.h"
#include "http_exchange.h"
#include "http_message.h"

namespace quorlan::service {
namespace {

namespace net = boost::asio;
namespace ssl = net::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using Parser = http::request_parser<http::string_body>;
constexpr auto kUnbounded = std::numeric_limits<std::uint64_t>::max();

using detail::Exchange;
using detail::is_disconnect;
using detail::Peer;
using detail::Shared;

// Fills the exchange's request from a parsed HTTP/1.x head and decides what follows.
Exchange::Next after_parsed_head(Exchange& exchange, const Parser& parser) {
  const auto& head = parser.get();
  for (const auto& field : head) {
    // A false from add_field ends the copying, so the fields after that one do not reach the
    // request.
    if (!exchange.add_field(std::string(field.name_string()), std::string(field.value()))) break;
  }
  auto& req = exchange.req;
  req.method = std::string(head.method_string());
  req.version = head.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  set_target(req, std::string_view(head.target().data(), head.target().size()));
  // A chunked body counts as announced although its size is unknown; "Content-Length: 0" does not.
  bool announces_body = parser.chunked() || parser.content_length().value_or(0) > 0;
  // Stays empty without a Content-Length, so after_head can tell an unknown length from a length
  // of 0.
  std::optional<std::uint64_t> length;
  if (parser.content_length()) length = *parser.content_length();
  return exchange.after_head(head.target().size(), announces_body, length, parser.is_done());
}

// Lives through the shared_ptr its pending handlers hold: when the last handler is gone, the
// connection is destroyed. The socket and the timer run on one strand, so handlers never overlap
// and the members need no lock, however many threads serve.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Shared& shared, tcp::socket socket, ssl::context& tls, Peer peer, bool counted)
      : shared_(shared),
        limits_(shared.limits),
        stream_(std::move(socket), tls),
        timer_(stream_.get_executor()),
        peer_(std::move(peer)),
        counted_(counted),
        exchange_(shared) {}
  ~Connection() {
    // Returns the place admit() took for this address. After hand_over() counted_ is false, so the
    // place is not given back twice.
    if (counted_) shared_.counts.give_back(peer_.address);
  }

  void start() {
    arm(limits_.header_timeout);  // the handshake and the first head together
    stream_.async_handshake(ssl::stream_base::server,
                            [self = shared_from_this()](const beast::error_code& ec) {
                              if (ec) return self->close_now();
                              // The protocol is settled during the handshake, so it can be asked
                              // for here, before a byte of a request is read.
                              if (detail::agreed_http2(self->stream_.native_handle()))
                                return self->hand_over();
                              self->read_request();
                            });
  }

 private:
  // The deadline of whatever the connection waits for now; when it passes, the
  // pending operation is cancelled and finds timed_out_ set.
  void arm(Clock::duration after) { arm_at(Clock::now() + after); }
  void arm_at(Clock::time_point when) {
    // Every new deadline starts with a clear flag. This is also what lets a 408 go out after the
    // deadline that caused it has passed.
    timed_out_ = false;
    timer_.expires_at(when);
    timer_.async_wait([self = shared_from_this()](const beast::error_code& ec) {
      // Moving the deadline aborts the old wait, which then arrives with an error. A wait that had
      // already finished and was queued arrives without one, so the expiry is compared with the
      // clock as well; otherwise a stale handler would cancel the next operation.
      if (ec || self->timer_.expiry() > Clock::now()) return;  // re-armed meanwhile
      self->timed_out_ = true;
      beast::error_code ignored;
      // The cancelled read or write still calls its handler, with an error, and that handler
      // decides between an answer and a plain close.
      self->stream_.next_layer().cancel(ignored);
    });
  }

  // The client agreed on HTTP/2: the connection (and its place among its address's)
  // goes on there.
  void hand_over() {
    timer_.cancel();
    // The stream is moved out, so this object must not touch it again. It ends when the handshake
    // handler lets go of its pointer.
    detail::serve_http2(shared_, std::move(stream_), peer_, std::exchange(counted_, false));
  }

  void read_request() {
    // A parser handles one message, so each request gets a new one. buffer_ stays, since it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(limits_.max_header_bytes));
    parser_->body_limit(kUnbounded);  // decided once the head says what the body is for
    exchange_.reset(peer_);
    if (served_ == 0) return read_head();  // still within the connection's first deadline
    if (buffer_.size() > 0) {              // the next request came with the last one
      arm(limits_.header_timeout);
      return read_head();
    }
    arm(limits_.keep_alive_timeout);
    // Waits for the first byte under the idle deadline; once something arrives, the shorter head
    // deadline starts. A client may thus stay quiet for keep_alive_timeout but cannot stretch a
    // begun head that long.
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = shared_from_this()](const beast::error_code& ec, size_t n) {
                              self->buffer_.commit(n);
                              if (ec || self->timed_out_)
                                return self->close_now();  // idle: no answer owed
                              self->arm(self->limits_.header_timeout);
                              self->read_head();
                            });
  }

  void read_head() {
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](const beast::error_code& ec, size_t) { self->on_head(ec); });
  }

  void on_head(const beast::error_code& ec) {
    // Comes before the other checks because a passed deadline shows up as a cancelled read, which
    // would otherwise be judged as an ordinary read error.
    if (timed_out_) return refuse(408);
    if (ec == http::error::header_limit) return refuse(head_limit_status(*parser_));
    // A client that has gone away gets no answer; what remains is taken as a malformed head and
    // answered 400.
    if (ec && is_disconnect(ec)) return close_now();
    if (ec) return refuse(400);
    switch (after_parsed_head(exchange_, *parser_)) {
      case Exchange::Next::answered:
        return respond();
      case Exchange::Next::body_complete:
        // No body follows, but the exchange still has to be finished, so it gets an empty one.
        exchange_.after_body({});
        return respond();
      case Exchange::Next::read_body:
        break;
    }
    // Replaces the unbounded limit before body reading begins, so that on_body() can see
    // body_limit and answer 413.
    parser_->body_limit(limits_.max_body);
    body_start_ = Clock::now();
    body_bytes_ = 0;
    arm(limits_.header_timeout);
    // Such a client holds its body back until it sees the interim answer. The text is static
    // because the write needs its bytes after this function has returned.
    if (beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      return net::async_write(stream_, net::buffer(kContinue),
                              [self = shared_from_this()](const beast::error_code& e, size_t) {
                                if (e) return self->close_now();
                                self->read_body();
                              });
    }
    read_body();
  }

  void read_body() {
    http::async_read_some(stream_, buffer_, *parser_,
                          [self = shared_from_this()](const beast::error_code& ec, size_t n) {
                            self->on_body(ec, n);
                          });
  }

  void on_body(const beast::error_code& ec, size_t n) {
    // The same order as in on_head(): the deadline first, then the size, then a lost client, then
    // malformed input.
    if (timed_out_) return refuse(408);
    if (ec == http::error::body_limit) return refuse(413);
    if (ec && is_disconnect(ec)) return close_now();
    if (ec) return refuse(400);
    if (parser_->is_done()) {
      exchange_.after_body(std::move(parser_->get().body()));
      return respond();
    }
    // The body may take the grace period plus the time its bytes so far need at the least rate.
    body_bytes_ += n;
    // At 1024 bytes per second, 2048 bytes earn 2000 ms; with a 10 s grace the deadline is then 12
    // s after body_start_. It is counted from the start of the body, not from the last read, so
    // the average counts and a trickle of single bytes cannot keep the connection open.
    auto earned = std::chrono::milliseconds(body_bytes_ * 1000 / limits_.min_body_rate);
    arm_at(body_start_ + limits_.header_timeout + earned);
    read_body();
  }

  // Whether the parser got past the request line (its target is known) before
  // the head outgrew its bound: then the fields were too large, else the target.
  static int head_limit_status(const Parser& parser) {
    return parser.get().target().empty() ? 414 : 431;
  }

  // Also reached when no complete head was parsed, so respond() must not rely on one.
  void refuse(int status) {
    exchange_.refuse(status);
    respond();
  }

  void respond() {
    auto& res = exchange_.res;
    // The parser is asked only once its head is done, as keep_alive() has no meaning before that.
    // The + 1 counts the answer being written: with a limit of 3, served_ is 2 at the third answer
    // and the connection closes after it.
    keep_alive_ = !exchange_.close && parser_ && parser_->is_header_done() &&
                  parser_->keep_alive() && !asks_to_close(res) &&
                  served_ + 1 < limits_.max_requests_per_connection;
    // Kept in a member because the asynchronous write refers to these bytes and does not copy
    // them.
    head_ = exchange_.wire_head(keep_alive_);
    // An answer to HEAD, or one whose status has no body, ends after its head; body bytes there
    // would be read as the start of the next answer.
    bool head_only = exchange_.req.method == "HEAD" || !status_has_body(res.status);
    arm(limits_.header_timeout);
    if (res.content_provider_ && !head_only) {
      if (res.is_chunked_content_provider_ || res.content_length_ == 0) {
        // Only sized streams are served; the routes make no others.
        exchange_.refuse(500);
        // The earlier head described the stream, so it is built again for the 500, which then
        // leaves through the plain write below.
        head_ = exchange_.wire_head(false);
        keep_alive_ = false;
      } else {
        provided_ = 0;
        // The head goes out alone and provide() follows with the body, slice by slice, so a large
        // answer is never held in memory as a whole.
        return net::async_write(stream_, net::buffer(head_),
                                [self = shared_from_this()](const beast::error_code& ec, size_t) {
                                  if (ec || self->timed_out_) return self->close_now();
                                  self->provide();
                                });
      }
    }
    // Head and body leave in one write without being joined. Both strings stay untouched until
    // written(), as the exchange is reset only for the next request.
    std::vector<net::const_buffer> out{net::buffer(head_)};
    if (!head_only) out.push_back(net::buffer(exchange_.res.body));
    net::async_write(
        stream_, out,
        [self = shared_from_this()](const beast::error_code& ec, size_t) { self->written(ec); });
  }

  // The next slice of a streamed answer.
  void provide() {
    auto& res = exchange_.res;
    // The promised length has been sent: finish like a plain answer, with a default error code
    // standing for success.
    if (provided_ >= res.content_length_) return written({});
    slice_.clear();
    httplib::DataSink sink;
    // Collects what the provider writes during this one call; the network write happens
    // afterwards, so the provider is never called while a slice is still leaving.
    sink.write = [this](const char* data, size_t size) {
      slice_.append(data, size);
      return true;
    };
    sink.is_writable = [] { return true; };
    sink.done = [] {};
    bool ok = false;
    // An exception must not leave the handler, or it would come out of ioc.run() on a serving
    // thread.
    try {
      ok = res.content_provider_(provided_, res.content_length_ - provided_, sink);
    } catch (...) {
      ok = false;
    }
    // The head with its length is already out, so no error status can be sent any more. Closing
    // early shows the client that the body is incomplete. An empty slice ends here too, as it
    // would make no progress.
    if (!ok || slice_.empty()) return close_now();
    // Cuts off what goes beyond the announced length: with 100 bytes left, a slice of 130 is sent
    // as 100.
    slice_.resize(std::min(slice_.size(), res.content_length_ - provided_));
    provided_ += slice_.size();
    // Each slice gets a fresh deadline, so header_timeout bounds one slice and not the whole
    // download.
    arm(limits_.header_timeout);
    net::async_write(stream_, net::buffer(slice_),
                     [self = shared_from_this()](const beast::error_code& ec, size_t) {
                       if (ec || self->timed_out_) return self->close_now();
                       self->provide();
                     });
  }

  void written(const beast::error_code& ec) {
    if (ec || timed_out_) return close_now();
    // Counts answers written in full; read_request() also uses it to tell the first request from
    // later ones.
    ++served_;
    if (!keep_alive_) return linger();
    read_request();
  }

  // Closes after the last answer: the write side first, then whatever the
  // client still sends is read and dropped for a while, so that a refused
  // upload's remainder does not reset the connection before the client has
  // read the answer.
  void linger() {
    beast::error_code ignored;
    stream_.next_layer().shutdown(tcp::socket::shutdown_send, ignored);
    // Armed once for the whole draining and not again per read, so a client that keeps sending is
    // still cut off after header_timeout.
    arm(limits_.header_timeout);
    drain();
  }
  void drain() {
    discard_.resize(16 * 1024);
    // Reads below the TLS layer, since the bytes are dropped and need no decrypting. The client's
    // own close arrives as an error and ends the loop.
    stream_.next_layer().async_read_some(
        net::buffer(discard_), [self = shared_from_this()](const beast::error_code& ec, size_t) {
          if (ec || self->timed_out_) return self->close_now();
          self->drain();
        });
  }

  void close_now() {
    beast::error_code ignored;
    // Pending operations end with an error and release their pointers to the connection, which
    // leads to its destruction.
    timer_.cancel();
    stream_.next_layer().close(ignored);
  }

  Shared& shared_;
  const HttpLimits& limits_;
  ssl::stream<tcp::socket> stream_;
  // Declared after stream_ because it is built from the stream's executor.
  net::steady_timer timer_;
  Peer peer_;
  // Whether this connection holds a place in the per-address counts that it has to give back.
  bool counted_;
  beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  Exchange exchange_;
  // Own the bytes that asynchronous reads and writes refer to, so they must not change while one
  // is pending.
  std::string head_, slice_, discard_;
  size_t provided_ = 0;
  Clock::time_point body_start_;
  size_t body_bytes_ = 0;
  bool timed_out_ = false;
  bool keep_alive_ = false;
  int served_ = 0;
};

// The address in the form ip_text gives it, or Asio's own text when parse_ip does not take it.
// Proxies and counts are looked up by this text, so it has to be the same for the same client.
std::string endpoint_text(const tcp::endpoint& e) {
  auto ip = parse_ip(e.address().to_string());
  return ip ? ip_text(*ip) : e.address().to_string();
}

}  // namespace

struct HttpServer::Impl {
  Impl(HttpLimits limits, TrustedProxies proxies, HttpApp& app)
      : shared{limits, std::move(proxies), app} {}

  void accept() {
    // The new socket gets a strand of its own, which its handlers inherit. One accept is pending
    // at a time; the next starts when this one has been dealt with.
    acceptor.async_accept(net::make_strand(ioc),
                          [this](const beast::error_code& ec, tcp::socket socket) {
                            // A closed acceptor ends the chain instead of failing over and over.
                            if (!acceptor.is_open()) return;
                            if (!ec) {
                              admit(std::move(socket));
                              return accept();
                            }
                            // Out of file descriptors or memory: try again shortly rather than
                            // spin.
                            backoff.expires_after(std::chrono::milliseconds(50));
                            backoff.async_wait([this](const beast::error_code&) { accept(); });
                          });
  }

  void admit(tcp::socket socket) {
    beast::error_code ec;
    auto remote = socket.remote_endpoint(ec);
    auto local = socket.local_endpoint(ec);
    if (ec) return;
    // Small answers leave at once instead of waiting for earlier data to be acknowledged.
    socket.set_option(tcp::no_delay(true), ec);
    Peer peer{endpoint_text(remote), remote.port(), endpoint_text(local), local.port()};
    // Many clients may come through one trusted proxy, so its address is not held to the limit for
    // a single client.
    bool counted = !shared.proxies.contains(peer.address);
    if (counted && !shared.counts.take(peer.address)) return;  // the socket closes here
    // start() is a separate call because shared_from_this() works only once a shared_ptr owns the
    // object, which is not yet so in the constructor.
    std::make_shared<Connection>(shared, std::move(socket), tls, std::move(peer), counted)->start();
  }

  // Must stay above ioc. Members are destroyed in reverse order, and destroying ioc drops the
  // pending handlers and with them the connections, whose destructors still use shared.counts.
  Shared shared;
  net::io_context ioc;
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{ioc};
  net::steady_timer backoff{ioc};
  std::atomic<bool> running{false};
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// stop() does not wait, so run() must have returned before the server is destroyed.
HttpServer::~HttpServer() { stop(); }

Result<std::unique_ptr<HttpServer>> HttpServer::create(const std::string& cert,
                                                       const std::string& key, HttpLimits limits,
                                                       TrustedProxies proxies, HttpApp& app) {
  auto impl = std::make_unique<Impl>(limits, std::move(proxies), app);
  auto& tls = impl->tls;
  // Leaves TLS 1.2 and newer.
  tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                  ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  detail::offer_http2(tls.native_handle());
  beast::error_code ec;
  tls.use_certificate_chain_file(cert, ec);
  if (!ec) tls.use_private_key_file(key, ssl::context::pem, ec);
  // The key is compared with the certificate only when both files loaded; a mismatch is reported
  // here and not at the first handshake.
  if (ec || SSL_CTX_check_private_key(tls.native_handle()) != 1)
    return make_error("cannot load the TLS certificate " + cert + " with the key " + key +
                      " (not PEM, or they do not belong together)");
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

Result<int> HttpServer::bind(const std::string& address, int port) {
  auto where = address + ":" + std::to_string(port);
  beast::error_code ec;
  // Takes literal IP addresses only; a host name is an error and is not looked up.
  auto ip = net::ip::make_address(address, ec);
  if (ec) return make_error("cannot listen on " + address + " (not an IP address)");
  tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
  auto& acceptor = impl_->acceptor;
  // From here each step runs only if the ones before it succeeded, so ec keeps the first failure.
  acceptor.open(endpoint.protocol(), ec);
  // Only SO_REUSEADDR: a second service must not share the port.
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    // Leaves the acceptor closed, so that bind() can be called again with another address or port.
    acceptor.close(ignored);
    return make_error(port == 0 ? "cannot listen on " + address + " (address not available)"
                                : "cannot listen on " + where +
                                      " (port in use or address not available)");
  }
  // Asked of the socket, because with port 0 the system has chosen the number.
  return static_cast<int>(acceptor.local_endpoint().port());
}

void HttpServer::run(int threads) {
  // Has to come before ioc.run(), which returns at once when there is nothing to wait for.
  impl_->accept();
  impl_->running = true;
  std::vector<std::thread> others;
  // The calling thread serves too, so threads = 4 starts three others.
  for (int i = 1; i < threads; ++i) others.emplace_back([this] { impl_->ioc.run(); });
  impl_->ioc.run();
  // running turns false only after the last handler on any of the threads has returned.
  for (auto& t : others) t.join();
  impl_->running = false;
}

void HttpServer::stop() {
  // The threads return after their current handler; the acceptor and the open
  // connections close when the server is destroyed.
  impl_->ioc.stop();
}

bool HttpServer::running() const { return impl_->running; }

std::string HttpServer::answer_http2_bytes(std::string_view input) {
  return detail::answer_http2_bytes(impl_->shared, input);
}

std::string HttpServer::answer_bytes(std::string_view input, int max_requests) {
  Shared& shared = impl_->shared;
  Peer peer{"127.0.0.1", 50000, "127.0.0.1", 7443};
  Exchange exchange(shared);
  std::string out;
  for (int i = 0; i < max_requests && !input.empty(); ++i) {
    Parser parser;
    parser.header_limit(static_cast<std::uint32_t>(shared.limits.max_header_bytes));
    parser.body_limit(kUnbounded);
    // The parser then stops behind the head, so after_parsed_head() can decide and the body limit
    // can be set before the body is parsed.
    parser.eager(false);
    exchange.reset(peer);
    beast::error_code ec;
    // Gives the parser the rest of the input and removes what it used. A result of 0 means no
    // progress, which ends the loops below.
    auto feed = [&] {
      size_t used = parser.put(net::buffer(input.data(), input.size()), ec);
      input.remove_prefix(used);
      return used;
    };
    while (!ec && !parser.is_header_done() && feed() > 0) {
    }
    bool body_read = false;
    if (ec == http::error::header_limit) {
      exchange.refuse(parser.get().target().empty() ? 414 : 431);
    } else if (ec || !parser.is_header_done()) {
      exchange.refuse(400);
    } else {
      auto next = after_parsed_head(exchange, parser);
      if (next == Exchange::Next::read_body) {
        parser.body_limit(shared.limits.max_body);
        while (!ec && !parser.is_done() && feed() > 0) {
        }
        if (ec == http::error::body_limit)
          exchange.refuse(413);
        else if (ec || !parser.is_done())
          exchange.refuse(400);
        else
          body_read = true;
      } else if (next == Exchange::Next::body_complete) {
        body_read = true;
      }
    }
    // Skipped when the head was already answered or the request was refused, since the answer then
    // stands.
    if (body_read) exchange.after_body(std::move(parser.get().body()));
    // The same conditions as in respond(), except for the request count, which max_requests bounds
    // here.
    bool keep = !exchange.close && parser.is_header_done() && parser.keep_alive() &&
                !asks_to_close(exchange.res);
    out += exchange.wire_head(keep);
    if (exchange.req.method != "HEAD" && status_has_body(exchange.res.status))
      out += exchange.res.body;
    if (!keep) break;
  }
  return out;
}

}  // namespace quorlan::service
