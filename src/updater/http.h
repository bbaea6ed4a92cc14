// HTTP GET on libcurl for the updater: fixed headers, optional TLS pinning,
// body into memory with chunk notifications.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/tls_trust.h"
#include "common/result.h"

namespace quorlan::updater {

inline constexpr const char* kUserAgent = "quorlan-updater/0.1.0";

struct HttpResponse {
  long status = 0;
  std::string body;
  std::optional<std::uint64_t> content_length;  // when the header is a plain decimal number
};

#ifndef QUORLAN_UPDATE_MAX_BYTES
#define QUORLAN_UPDATE_MAX_BYTES (512ull * 1024 * 1024)
#endif
// The largest body the updater accepts (a build setting).
inline constexpr std::uint64_t kMaxDownloadBytes = QUORLAN_UPDATE_MAX_BYTES;

// Bounds of one transfer. A transfer slower than `low_speed_bytes` per second
// for `low_speed_seconds` ends; so does a body larger than `max_bytes`.
struct HttpLimits {
  std::uint64_t max_bytes = kMaxDownloadBytes;
  long low_speed_bytes = 1024;
  long low_speed_seconds = 60;
  bool https_only = false;                    // refuse plain http, also on redirects
  const std::atomic<bool>* cancel = nullptr;  // set: the transfer ends soon after
};

// "512 MiB", "1.5 KiB", "37 bytes".
std::string size_text(std::uint64_t bytes);

struct HttpHooks {
  // Called once before the first body byte of a 2xx response (also for an empty body).
  std::function<void(std::optional<std::uint64_t> content_length)> on_start;
  // Called for every received chunk of a 2xx response.
  std::function<void(std::size_t length)> on_chunk;
};

// GET `url` with Accept and User-Agent headers. Transport failures (DNS, TLS,
// connection) are errors carrying libcurl's message; any HTTP status is a
// response. A body over the limit, a stall and a cancellation are errors of
// their own (the last with ErrorCode::cancelled).
Result<HttpResponse> http_get(const std::string& url, const std::string& accept,
                              const net::TlsTrust& trust, const HttpHooks& hooks = {},
                              const HttpLimits& limits = {});

// "404 Not Found", or the bare number for a status without a standard reason.
std::string status_text(long status);

}  // namespace quorlan::updater
