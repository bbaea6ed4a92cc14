// The reference service's request routing and JSON bodies, driven as
// functions: raw HTTP/1.1 requests go through the server's request parser,
// routes and handlers without a socket or TLS. "@TOKEN@" in the input is
// replaced with a valid access token, so authenticated routes are reached too.
// A 500 answer (a handler that threw) is a crash.
#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <date/date.h>

#include "server.h"

namespace svc = quorlan::service;

namespace {

// process_request is protected; its address is reachable through a subclass.
struct Access : httplib::Server {
  static constexpr auto process = &Access::process_request;
};

class MemoryStream final : public httplib::Stream {
 public:
  explicit MemoryStream(std::string_view in) : in_(in) {}
  bool is_readable() const override { return pos_ < in_.size(); }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    const size_t n = std::min(size, in_.size() - pos_);
    std::copy_n(in_.data() + pos_, n, ptr);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    out_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 50000;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 7443;
  }
  socket_t socket() const override { return INVALID_SOCKET; }

  bool consumed() const { return pos_ >= in_.size(); }
  std::string& out() { return out_; }

 private:
  std::string_view in_;
  size_t pos_ = 0;
  std::string out_;
};

struct Fixture {
  std::unique_ptr<svc::Service> service;
  std::string token;

  Fixture() {
    svc::Options o;
    o.cert = QUORLAN_TLS_DIR "/server.pem";
    o.key = QUORLAN_TLS_DIR "/server.key";
    o.port = 0;
    o.approval_code = "123456";
    o.threads = 1;
    const auto now = date::sys_days(date::year(2026) / 3 / 1) + std::chrono::hours(12);
    auto created = svc::Service::create(o, svc::Runtime{[now] { return now; }, "UTC"});
    if (!created) {
      std::fprintf(stderr, "service: %s\n", created.error().c_str());
      std::abort();
    }
    service = std::move(*created);
    auto tokens = service->auth().verify_code("123456");
    if (!tokens) std::abort();
    token = tokens->access_token;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static Fixture fixture;
  std::string input(reinterpret_cast<const char*>(data), size);
  for (size_t at = 0; (at = input.find("@TOKEN@", at)) != std::string::npos;)
    input.replace(at, 7, fixture.token);

  MemoryStream stream(input);
  httplib::Server& server = fixture.service->http_server();
  // Keep-alive: up to four requests from one input.
  for (int i = 0; i < 4 && !stream.consumed(); ++i) {
    bool closed = false;
    stream.out().clear();
    const bool ok = (server.*Access::process)(stream, false, closed, nullptr);
    if (stream.out().rfind("HTTP/1.1 500", 0) == 0) {
      std::fprintf(stderr, "500 answer:\n%s\n", stream.out().c_str());
      std::abort();
    }
    if (!ok || closed) break;
  }
  return 0;
}
