// Replacing the application bundle on disk with a verified release archive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "common/result.h"
#include "updater/bundle_swap.h"
#include "updater/extract.h"
#include "updater/http.h"

namespace quorlan::updater {

inline constexpr const char* kMoveIntoPlaceFailed = "Failed to move the new app into place";

// The running executable, resolved now; resolve it at start-up, before an
// update replaces the file.
std::filesystem::path current_executable();

// The executable's folder, or two levels above it when that folder's path
// contains "Contents/MacOS".
std::filesystem::path bundle_path_for_executable(const std::filesystem::path& executable);

// What a restart starts: inside a bundle (the executable's folder is "MacOS"
// inside "Contents") the executable named by CFBundleExecutable in
// Contents/Info.plist, otherwise the executable itself.
std::filesystem::path relaunch_executable(const std::filesystem::path& executable);

inline constexpr const char* kBundleName = "Quorlan";
inline constexpr const char* kExecutableName = "quorlan";
// Written into every bundle by the build and by releases: {"name", "version"}.
inline constexpr const char* kBundleMarker = "quorlan-bundle.json";
// The installer for administrators, installed beside a system-wide bundle:
// PREFIX/libexec/quorlan/quorlan-install-update for PREFIX/lib/quorlan/Quorlan.
inline constexpr const char* kRootHelperName = "quorlan-install-update";
inline constexpr std::uint64_t kMaxInstallBytes = kMaxDownloadBytes;

#ifndef QUORLAN_ELEVATION_COMMAND
#define QUORLAN_ELEVATION_COMMAND "pkexec"
#endif

struct BundleInfo {
  std::string name, version;
  std::string package;  // the system package the bundle belongs to ("" for none)
};

// `dir` is a Quorlan bundle: a folder (not a link) holding the executable
// and a marker naming "Quorlan" and a valid version.
Result<BundleInfo> read_bundle(const std::filesystem::path& dir);
// The same for the entry `name` of the folder open as `parent`.
Result<BundleInfo> read_bundle_at(int parent, std::string_view name);

// The installer for administrators that belongs to `bundle`, by the layout
// `make install` and the package use; empty when the bundle is not laid out so.
std::filesystem::path root_helper_for_bundle(const std::filesystem::path& bundle);
// The bundle a root helper at `helper` installs into (the reverse of the above);
// empty when the helper is not laid out so.
std::filesystem::path bundle_for_root_helper(const std::filesystem::path& helper);

struct InstallEnv {
  // Runs argv (argv[0] is looked up on PATH) and returns its exit status, or
  // -1 when it could not be started; its standard error lands in `diagnostics`.
  std::function<int(const std::vector<std::string>& argv, std::string& diagnostics)> run;
  // What runs the installer for administrators with administrator rights.
  std::vector<std::string> elevation = {QUORLAN_ELEVATION_COMMAND};
  // The installer for administrators; empty: the one installed with the bundle.
  std::filesystem::path helper;
  // Where the update is handed to that installer (empty: the system's temporary folder).
  std::filesystem::path temp_parent;
  // Whether this user may replace the bundle in place; empty: when they own
  // it and can write its folder.
  std::function<bool(const std::filesystem::path& bundle)> user_may_replace;
  // Runs at each step of a replacement done in this process (tests).
  std::function<void(SwapStep)> at_step;
};

// posix_spawnp for `run`.
InstallEnv default_install_env();

// Installs a verified archive over `bundle`, which must be a Quorlan bundle;
// the unpacked tree must be one too. When the user cannot write the bundle's
// folder or does not own the bundle, runs the installer for administrators
// through the elevation command with the archive and `signature_file` (a
// minisign signature file) handed over in files. A failure at any step
// leaves the installed bundle in place.
Status install_bundle(std::span<const std::uint8_t> archive, std::string_view signature_file,
                      const std::filesystem::path& bundle, const InstallEnv& env);

inline constexpr const char* kPackageManaged =
    "Quorlan was installed by a package: its updates come from the package manager";

// The bundle belongs to a system package: its marker names one (packages
// write "package" into it), or dpkg knows its executable. Such a bundle is
// never replaced by the app itself.
bool bundle_is_packaged(const std::filesystem::path& bundle, const InstallEnv& env);

// Finishes or rolls back a replacement of `bundle` that was interrupted (see
// recover_swap). Answers what it found, "" when there was nothing to do.
Result<std::string> recover_bundle(const std::filesystem::path& bundle);

}  // namespace quorlan::updater
