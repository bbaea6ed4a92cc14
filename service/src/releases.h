#pragma once
// The release folder: manifest.json {"version", "notes", "pub_date", "archive"}, the
// archive it names and "<archive>.minisig" beside it.

#include <optional>
#include <string>

#include "common/result.h"
#include "common/semver.h"

namespace quorlan::service {

struct Release {
  Version version;
  std::string version_text;  // as written in the manifest
  std::string notes;
  std::string pub_date;   // RFC 3339; the archive's modification time when absent
  std::string archive;    // a plain file name inside the folder
  std::string signature;  // base64 of the whole .minisig file
};

// Nothing when the folder holds no manifest; an error for a manifest that is wrong
// or names files that are missing.
Result<std::optional<Release>> load_release(const std::string& dir);

// Whether `name` is a plain file name (no folders, not hidden).
bool is_plain_file_name(const std::string& name);

// Reads a whole file.
Result<std::string> read_file(const std::string& path);

std::string base64(const std::string& bytes);

}  // namespace quorlan::service
