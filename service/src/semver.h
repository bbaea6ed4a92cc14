#pragma once
// Semantic versions (semver.org 2.0.0) with the precedence the app's updater uses:
// numbers, then pre-release (a pre-release ranks below the plain version), and,
// when all of that is equal, the build metadata as a final tie-break.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlan::service {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
  std::vector<std::string> build;
};

// Leading "v" characters are ignored; anything else that is not a semantic version
// gives nothing.
std::optional<Version> parse_version(std::string_view text);
std::string to_string(const Version& v);
// <0, 0, >0 like strcmp.
int compare(const Version& a, const Version& b);

}  // namespace quorlan::service
