// Helpers shared by the installer and its elevated mode; not part of the
// updater's interface.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "common/result.h"

namespace quorlan::updater::install_detail {

// A path in backticks, as the messages show paths.
std::string ticked(const std::filesystem::path& p);
// strerror(errno) as text.
std::string errno_text();
std::string errno_text_of(int error_number);
bool is_permission_error(const std::error_code& ec);

// A new folder `parent`/`prefix`XXXXXX.
Result<std::filesystem::path> make_temp_dir(const std::filesystem::path& parent,
                                            const char* prefix);

// A whole file of at most `limit` bytes; `what` names it in the messages.
Result<std::string> read_small_file(const std::filesystem::path& path, std::uint64_t limit,
                                    const char* what);

// Removes a folder on every way out unless released (path cleared).
struct TempTree {
  std::filesystem::path path;
  explicit TempTree(std::filesystem::path p = {}) : path(std::move(p)) {}
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  ~TempTree() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

}  // namespace quorlan::updater::install_detail
