// Semantic versions (semver.org 2.0.0): parsing and precedence. One implementation for
// the app's updater and the reference service's update endpoint.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quorlan {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, empty when none
  std::vector<std::string> build;  // build-metadata identifiers, empty when none

  // major.minor.patch[-pre][+build]
  std::string to_string() const;
};

// Accepts MAJOR.MINOR.PATCH with optional "-pre" and "+build" parts; any
// leading "v" characters are ignored. Numbers have no leading zeros.
Result<Version> parse_version(std::string_view text);

// Precedence: major, minor, patch as numbers; a pre-release ranks below the same
// version without one and its identifiers compare per semantic versioning
// (numeric as numbers and below alphanumeric, alphanumeric in ASCII order, a
// shorter list first when equal so far); when all of that is equal, build
// metadata decides in the same way (none ranks below any).
std::strong_ordering compare(const Version& a, const Version& b);

inline bool operator<(const Version& a, const Version& b) { return compare(a, b) < 0; }
inline bool operator>(const Version& a, const Version& b) { return compare(a, b) > 0; }
inline bool operator==(const Version& a, const Version& b) { return compare(a, b) == 0; }

}  // namespace quorlan
