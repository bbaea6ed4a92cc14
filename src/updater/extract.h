// Unpacking a release archive into a folder, and the rules every archive
// entry must pass first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "common/result.h"

namespace quorlan::updater {

enum class EntryKind { directory, file, symlink, hardlink, other };

// One archive entry as the checks see it; a missing path or link target is
// one that could not be read.
struct ArchiveEntryInfo {
  std::optional<std::string> path;
  EntryKind kind = EntryKind::file;
  std::optional<std::string> link_target;  // symbolic and hard links
};

// Where an accepted entry goes, below the bundle folder ("" for the top
// folder itself), and for a hard link the file it names.
struct CheckedEntry {
  std::string path;
  std::string hardlink_target;
};

// Checks entries in archive order without touching the disk. Refuses an
// entry with "..", an absolute path, a non-folder top entry, a path through
// a symbolic link of the archive, a symbolic link leading outside the bundle
// or through another link, a hard link to anything but an earlier file of the
// archive, and devices, pipes and sockets.
class ArchiveEntryChecker {
 public:
  Result<CheckedEntry> check(const ArchiveEntryInfo& entry);

 private:
  std::set<std::string> symlinks_, files_;
};

// Unpacks a gzip'd tar into `destination` (an existing empty folder), dropping
// each entry's first path component. Refuses the whole archive on any entry
// the checker refuses, and on a link that leads outside the folder once on
// disk; writes nothing outside `destination`.
Status extract_bundle_archive(std::span<const std::uint8_t> archive,
                              const std::filesystem::path& destination);

// The same into the folder open as `destination`: every entry is made by a
// name relative to that handle (the process's working folder is that folder
// while it runs, and is put back afterwards).
Status extract_bundle_archive_at(std::span<const std::uint8_t> archive, int destination);

}  // namespace quorlan::updater
