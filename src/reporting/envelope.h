// Serialisation of events into error-report envelopes.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "reporting/reporting.h"

namespace quorlan::reporting {

inline constexpr const char* kClientName = "quorlan-native";
inline constexpr const char* kClientVersion = "0.1.0";

// 32 lower-case hex digits from a random source.
std::string new_event_id();

// RFC 3339 UTC with milliseconds, e.g. 2026-12-16T10:00:00.123Z.
std::string rfc3339(std::chrono::system_clock::time_point t);

// The event fields every event of this process carries.
nlohmann::json base_event(const Options& options);

// Envelope: header line, item header line, item payload, each ending in "\n".
std::string make_envelope(const Dsn& dsn, std::string_view event_id, std::string_view event_json,
                          std::chrono::system_clock::time_point sent_at);

// "X-Sentry-Auth" header value for the key.
std::string auth_header(const Dsn& dsn);

}  // namespace quorlan::reporting
