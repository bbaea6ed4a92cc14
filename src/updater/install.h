// Replacing the application bundle on disk with a verified release archive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "updater/result.h"

namespace quorlan::updater {

namespace fs = std::filesystem;

inline constexpr const char* kMoveIntoPlaceFailed = "Failed to move the new app into place";

// The running executable, resolved now; resolve it at start-up, before an
// update replaces the file.
fs::path current_executable();

// The executable's folder, or two levels above it when that folder's path
// contains "Contents/MacOS".
fs::path bundle_path_for_executable(const fs::path& executable);

// What a restart starts: inside a bundle (the executable's folder is "MacOS"
// inside "Contents") the executable named by CFBundleExecutable in
// Contents/Info.plist, otherwise the executable itself.
fs::path relaunch_executable(const fs::path& executable);

// Unpacks a gzip'd tar into `destination` (an existing empty folder), dropping
// each entry's first path component. Refuses the whole archive on an entry
// with "..", an absolute path, a link leading outside the folder, a device,
// pipe or socket, or a non-folder entry outside the top folder; writes nothing
// outside `destination`.
Status extract_bundle_archive(std::span<const std::uint8_t> archive, const fs::path& destination);

struct InstallEnv {
  // Moves a file or folder; an error code says why it could not.
  std::function<std::error_code(const fs::path& from, const fs::path& to)> move;
  // Runs argv (argv[0] is the program) with administrator rights and returns
  // its exit status, or -1 when it could not be started.
  std::function<int(const std::vector<std::string>& argv)> run_elevated;
  // Where the temporary folders go; empty: beside the bundle when that folder
  // is writable, else the system's temporary folder.
  fs::path temp_parent;
};

// rename(2), falling back to copy-and-delete across file systems; pkexec.
InstallEnv default_install_env();

// The administrator-rights step: argv of a fixed script that moves `bundle` to
// `aside`, moves `replacement` to `bundle` (putting `aside` back when that
// fails) and deletes `aside`. The paths are separate arguments, never part of
// the script's text.
std::vector<std::string> elevated_replace_argv(const fs::path& bundle, const fs::path& replacement,
                                               const fs::path& aside);

// Extracts, moves the current bundle aside, moves the new one in and cleans
// up. A failure at any step leaves the installed bundle in place.
Status install_bundle(std::span<const std::uint8_t> archive, const fs::path& bundle,
                      const InstallEnv& env);

}  // namespace quorlan::updater
