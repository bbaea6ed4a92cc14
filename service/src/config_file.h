#pragma once
// The service's configuration file: one `key = value` per line, where a key is
// a long option's name without its dashes (`port = 7443`, `smtp-insecure =
// true`). Blank lines and lines starting with `#` are ignored; a value may be
// wrapped in double quotes (`holidays = ""`). Errors name the file and line.

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quorlan::service {

struct ConfigEntry {
  int line = 0;
  std::string key, value;
};

// The entries of `text`, read from the file `name` (for messages).
Result<std::vector<ConfigEntry>> parse_config(std::string_view text, const std::string& name);
// Reads and parses the file at `path` (at most 1 MiB).
Result<std::vector<ConfigEntry>> read_config_file(const std::string& path);

// The value of the last entry with `key`, or "" when there is none.
std::string config_value(const std::vector<ConfigEntry>& entries, std::string_view key);

}  // namespace quorlan::service
