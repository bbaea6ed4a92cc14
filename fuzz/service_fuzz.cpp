// The reference service's request routing and JSON bodies, driven as
// functions: raw HTTP/1.1 requests go through the server's request parser,
// its limits, the routes and handlers without a socket or TLS. "@TOKEN@" in the input is
// replaced with a valid access token, so authenticated routes are reached too.
// A 500 answer (a handler that threw) is a crash.
#include <httplib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http_server.h"
#include "service_fixture.h"

using quorlan::service::fuzzing::Fixture;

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
