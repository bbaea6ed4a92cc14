// HTTP GET on libcurl for the updater: fixed headers, optional TLS pinning,
// body into memory with chunk notifications.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "reporting/tls_trust.h"
#include "updater/result.h"

namespace quorlan::updater {

inline constexpr const char* kUserAgent = "quorlan-updater/0.1.0";

struct HttpResponse {
  long status = 0;
  std::string body;
  std::optional<std::uint64_t> content_length;  // when the header is a plain decimal number
};

struct HttpHooks {
  // Called once before the first body byte of a 2xx response (also for an empty body).
  std::function<void(std::optional<std::uint64_t> content_length)> on_start;
  // Called for every received chunk of a 2xx response.
  std::function<void(std::size_t length)> on_chunk;
};

// GET `url` with Accept and User-Agent headers. Transport failures (DNS, TLS,
// connection) are errors carrying libcurl's message; any HTTP status is a response.
Result<HttpResponse> http_get(const std::string& url, const std::string& accept,
                              const net::TlsTrust& trust, const HttpHooks& hooks = {});

// "404 Not Found", or the bare number for a status without a standard reason.
std::string status_text(long status);

}  // namespace quorlan::updater
