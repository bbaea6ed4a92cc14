// A fresh folder under the system's temporary directory, removed with
// everything in it when the object goes out of scope.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorlan::testing {

class TempDir {
 public:
  // The folder's name starts with `prefix` and ends in six random characters.
  explicit TempDir(std::string_view prefix = "quorlan-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }

 private:
  std::filesystem::path path_;
};

}  // namespace quorlan::testing
