#pragma once
// Error-report envelopes: newline-separated JSON (an envelope header, then per item
// an item header and its payload; a payload is `length` bytes when the item header
// says so, else the rest of its line).

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace quorlan::service {

struct EnvelopeSummary {
  std::string event_id;
  std::string level;
  std::string message;
  nlohmann::ordered_json item_types = nlohmann::ordered_json::array();
};

Result<EnvelopeSummary> parse_envelope(std::string_view body);

// The sentry_key of an X-Sentry-Auth header value ("Sentry sentry_key=..., ...").
std::string auth_header_key(std::string_view header);

}  // namespace quorlan::service
