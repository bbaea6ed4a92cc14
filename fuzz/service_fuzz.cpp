// The reference service's request routing and JSON bodies, driven as
// functions: raw HTTP/1.1 requests go through the server's request parser,
// its limits, the routes and handlers without a socket or TLS. "@TOKEN@" in the input is
// replaced with a valid access token, so authenticated routes are reached too.
// A 500 answer (a handler that threw) is a crash.
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <date/date.h>

#include "http_server.h"
#include "server.h"

namespace svc = quorlan::service;

namespace {

struct Fixture {
  std::unique_ptr<svc::Service> service;
  std::string token;

  Fixture() {
    svc::Options o;
    o.cert = QUORLAN_TLS_DIR "/server.pem";
    o.key = QUORLAN_TLS_DIR "/server.key";
    o.port = 0;
    o.approval_code = "123456";
    // A store of its own with the demo team, so the code signs someone in.
    char dir[] = "/tmp/quorlan-fuzz-service-XXXXXX";
    if (::mkdtemp(dir) == nullptr) std::abort();
    o.data = std::string(dir) + "/quorlan.db";
    o.seed_demo = true;
    o.threads = 1;
    const auto now = date::sys_days(date::year(2026) / 3 / 1) + std::chrono::hours(12);
    auto created = svc::Service::create(o, svc::Runtime{[now] { return now; }, "UTC"});
    if (!created) {
      std::fprintf(stderr, "service: %s\n", created.error().message.c_str());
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

  // Keep-alive: up to four requests from one input.
  std::string out = fixture.service->http_server().answer_bytes(input, 4);
  // JSON and HTML bodies escape line breaks, so only a status line holds this.
  if (out.find("HTTP/1.1 500 Internal Server Error\r\n") != std::string::npos) {
    std::fprintf(stderr, "500 answer:\n%s\n", out.c_str());
    std::abort();
  }
  return 0;
}
