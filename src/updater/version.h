// The version a release's signature vouches for, checked against the offered and
// the running version. Versions themselves are common/semver.h.
#pragma once

#include <string_view>

#include "common/result.h"
#include "common/semver.h"

namespace quorlan::updater {

using quorlan::compare;
using quorlan::parse_version;
using quorlan::Version;

// The version a release's signature vouches for: the "version:X" word of its
// trusted comment (release signing writes "Quorlan version:X file:NAME").
Result<Version> version_in_trusted_comment(std::string_view trusted_comment);

// The signed version must be the offered one and newer than the running one.
Status check_signed_version(std::string_view trusted_comment, const Version& offered,
                            const Version& running);

}  // namespace quorlan::updater
