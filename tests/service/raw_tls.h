#pragma once
// A TLS client that speaks raw bytes, for tests of how the service treats
// requests that no well-behaved client library would send: stalled heads,
// stalled or endless bodies, many connections from one address. Blocking, with
// generous receive deadlines (a busy machine is slow, never stuck).

#include <csignal>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include <openssl/ssl.h>

namespace quorlan::service::testing {

class RawTls {
 public:
  // Connects from `from` (any 127/8 address) to 127.0.0.1:port; with `tls`
  // the handshake follows, offering the protocols in `alpn` (wire form, e.g.
  // "\x02h2\x08http/1.1"; none when empty). ok() tells whether all of it succeeded.
  RawTls(int port, const std::string& from = "127.0.0.1", bool tls = true,
         const std::string& alpn = "") {
    // The service may close while a request is still being written: that is a
    // failed send, not the end of the test process.
    signal(SIGPIPE, SIG_IGN);
    ctx_ = SSL_CTX_new(TLS_client_method());
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    timeval timeout{30, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      return;
    if (!tls) {
      ok_ = true;
      return;
    }
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    if (!alpn.empty())
      SSL_set_alpn_protos(ssl_, reinterpret_cast<const unsigned char*>(alpn.data()),
                          static_cast<unsigned>(alpn.size()));
    ok_ = SSL_connect(ssl_) == 1;
  }
  ~RawTls() {
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
    SSL_CTX_free(ctx_);
  }
  RawTls(const RawTls&) = delete;
  RawTls& operator=(const RawTls&) = delete;

  bool ok() const { return ok_; }

  // False once the service has closed the connection.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      int n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Whether the service has sent something (or closed) that is not read yet.
  // TLS records that carry no data (session tickets) do not count.
  bool has_input() {
    if (SSL_pending(ssl_) > 0) return true;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1) return false;
    int flags = fcntl(fd_, F_GETFL);
    fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    char c;
    int n = SSL_peek(ssl_, &c, 1);
    bool waiting = n <= 0 && SSL_get_error(ssl_, n) == SSL_ERROR_WANT_READ;
    fcntl(fd_, F_SETFL, flags);
    return !waiting;
  }

  // One answer: its head and a Content-Length body (empty when the connection ends first).
  std::string read_answer() {
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return take(buffer_.size());
    size_t length = 0;
    auto at = buffer_.find("Content-Length: ");
    if (at != std::string::npos && at < end) length = std::stoul(buffer_.substr(at + 16));
    while (buffer_.size() < end + 4 + length)
      if (!fill()) break;
    return take(std::min(buffer_.size(), end + 4 + length));
  }

  // Everything until the service closes the connection (or the deadline passes).
  std::string read_to_end() {
    while (fill()) {
    }
    return take(buffer_.size());
  }

  // The protocol the handshake agreed on ("" when none was).
  std::string agreed() const {
    const unsigned char* name = nullptr;
    unsigned size = 0;
    if (ssl_) SSL_get0_alpn_selected(ssl_, &name, &size);
    return std::string(reinterpret_cast<const char*>(name), size);
  }

  // Whatever arrives next; empty once the connection has ended (or the deadline passed).
  std::string receive() {
    if (buffer_.empty() && !fill()) return {};
    return take(buffer_.size());
  }

  // Whether the service closed the connection: a read ends without a byte.
  bool closed_by_peer() {
    char c;
    if (ssl_) return SSL_read(ssl_, &c, 1) <= 0 && !timed_out();
    return ::recv(fd_, &c, 1, 0) == 0;
  }

 private:
  bool fill() {
    char chunk[16384];
    int n = ssl_ ? SSL_read(ssl_, chunk, sizeof chunk)
                 : static_cast<int>(::recv(fd_, chunk, sizeof chunk, 0));
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }
  static bool timed_out() { return errno == EAGAIN || errno == EWOULDBLOCK; }
  std::string take(size_t n) {
    std::string out = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return out;
  }

  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool ok_ = false;
  std::string buffer_;
};

// The status code of an answer ("HTTP/1.1 413 ..." gives 413), or 0.
inline int status_of(const std::string& answer) {
  if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
  return std::atoi(answer.c_str() + 9);
}

}  // namespace quorlan::service::testing
