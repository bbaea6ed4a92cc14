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
// The executable's elevated mode: quorlan --install-update ARCHIVE SIGNATURE TARGET
inline constexpr const char* kInstallUpdateFlag = "--install-update";
inline constexpr std::uint64_t kMaxInstallBytes = kMaxDownloadBytes;

#ifndef QUORLAN_ELEVATION_COMMAND
#define QUORLAN_ELEVATION_COMMAND "pkexec"
#endif

struct BundleInfo {
  std::string name, version;
};

// `dir` is a Quorlan bundle: a folder (not a link) holding the executable
// and a marker naming "Quorlan" and a valid version.
Result<BundleInfo> read_bundle(const std::filesystem::path& dir);

struct InstallEnv {
  // Renames a file or folder; an error code says why it could not.
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>
      move;
  // Copies a folder tree to a new path; used when `move` crosses file systems.
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>
      copy_tree;
  // Runs argv (argv[0] is looked up on PATH) and returns its exit status, or
  // -1 when it could not be started; its standard error lands in `diagnostics`.
  std::function<int(const std::vector<std::string>& argv, std::string& diagnostics)> run;
  // What runs the elevated install mode with administrator rights.
  std::vector<std::string> elevation = {QUORLAN_ELEVATION_COMMAND};
  // This program, for its elevated install mode; empty: the running executable.
  std::filesystem::path self;
  // Where the update is unpacked (empty: beside the bundle) and, for the
  // elevated mode, handed over (empty: the system's temporary folder).
  std::filesystem::path temp_parent;
};

// rename(2), a recursive copy, posix_spawnp.
InstallEnv default_install_env();

// Replaces `bundle` by `replacement`, a folder on the same file system: the
// old one moves aside, the new one moves in (the old one is put back when
// that fails), and the old tree is removed last.
Status swap_bundle(const std::filesystem::path& bundle, const std::filesystem::path& replacement,
                   const InstallEnv& env);

// Owner root (when running as root), no group or other write, no set-id bits.
Status secure_tree(const std::filesystem::path& root);

// Installs a verified archive over `bundle`, which must be a Quorlan bundle;
// the unpacked tree must be one too. When the bundle's folder cannot be
// written, runs `quorlan --install-update` through the elevation command with
// the archive and `signature_file` (a minisign signature file) handed over in
// files. A failure at any step leaves the installed bundle in place.
Status install_bundle(std::span<const std::uint8_t> archive, std::string_view signature_file,
                      const std::filesystem::path& bundle, const InstallEnv& env);

// The elevated mode itself: reads the archive and signature once, verifies
// them with `pubkey_b64`, requires a signed version newer than the bundle's,
// unpacks into a folder only its owner can write beside the target, secures
// the tree and swaps it in.
Status install_update_elevated(const std::filesystem::path& archive,
                               const std::filesystem::path& signature,
                               const std::filesystem::path& target, std::string_view pubkey_b64);

// main() for argv = {program, "--install-update", ARCHIVE, SIGNATURE, TARGET}:
// 0 on success; the failure on standard error and 1 otherwise.
int install_update_main(int argc, char** argv, std::string_view pubkey_b64);

}  // namespace quorlan::updater
