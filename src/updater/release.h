// The update endpoint's address and the release record it answers with.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "updater/version.h"

namespace quorlan::updater {

// The one endpoint template of this app: origin + "/api/" + path +
// "/{{target}}-{{arch}}/{{current_version}}".
std::string endpoint_template(std::string_view api_origin, std::string_view update_path);

// Refuses a template whose scheme is not https.
Status check_endpoint_scheme(std::string_view endpoint_template);

// Percent-encodes "+" and control characters (1.0.0+7 → 1.0.0%2B7).
std::string escape_version(std::string_view version);

// Replaces "{{current_version}}", "{{target}}", "{{arch}}" and their URL-escaped
// forms ("%7B%7Btarget%7D%7D" ...) and checks that the result is a URL.
Result<std::string> substitute_endpoint(std::string_view endpoint_template, std::string_view target,
                                        std::string_view arch, std::string_view current_version);

struct PlatformEntry {
  std::string url;
  std::string signature;  // base64 of a minisign signature file
};

struct ReleaseRecord {
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // re-written RFC 3339
  // From `platforms` when present, else one entry under the key "" made of the
  // top-level `url` and `signature`.
  std::map<std::string, PlatformEntry> platforms;
  bool has_platforms = false;
  nlohmann::json raw;

  // The entry for `platform_key`, or the platform-not-found message.
  Result<PlatformEntry> entry_for(const std::string& platform_key) const;
};

// Release JSON deeper than this is refused before it is parsed.
inline constexpr std::size_t kMaxReleaseDepth = 64;

// How deeply arrays and objects nest in JSON text, counted without parsing it
// (strings are skipped); stops counting once past `limit`.
std::size_t json_depth(std::string_view text, std::size_t limit = kMaxReleaseDepth);

// Reads a release record from the endpoint's JSON.
Result<ReleaseRecord> parse_release(const nlohmann::json& json);

// RFC 3339 date-time, re-written as YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM).
Result<std::string> normalise_rfc3339(std::string_view text);

}  // namespace quorlan::updater
