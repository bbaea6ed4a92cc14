/*
 * Unpacks a gzip'd tar held in memory into an open folder, with libarchive reading the entries and
 * writing them to disk. Each header is first reduced to a plain description and passed to one
 * checker, which remembers the links and files accepted so far, so entries must arrive in archive
 * order. Only the checked, shortened path reaches the disk writer, which resolves it against the
 * process's working folder, switched to the destination for the whole run. Links are then checked
 * again on disk, and the top folder gets its mode last. A failure part way returns at once and
 * leaves what was already written.
 */
#include "updater/extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace quorlan::updater {

namespace fs = std::filesystem;

namespace {

std::string backticked(const fs::path& p) { return "`" + p.string() + "`"; }

// The components of an archive path without "" and "."; nullopt when it has "..".
std::optional<std::vector<std::string>> components(std::string_view path) {
  // "./Quorlan//bin/" gives {"Quorlan", "bin"}. The loop runs while start <= size because a
  // trailing slash puts start exactly at the end; that last empty piece is dropped.
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const std::string_view c =
        path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (c == "..") return std::nullopt;
    if (!c.empty() && c != ".") out.emplace_back(c);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// Joins the components from `from` up to but not including `to`. The result has no doubled slashes
// or ".", so it can serve as the key in the checker's sets: one path has one spelling.
std::string join(const std::vector<std::string>& parts, size_t from = 0,
                 size_t to = std::string::npos) {
  std::string s;
  for (size_t i = from; i < std::min(to, parts.size()); ++i) {
    if (!s.empty()) s += '/';
    s += parts[i];
  }
  return s;
}

// The path below the bundle folder: the entry's path without its first component.
Result<std::vector<std::string>> inside_path(const char* raw, const char* what) {
  if (!raw)
    return make_error(std::string("refusing an archive ") + what + " whose name cannot be read");
  const std::string_view path(raw);
  if (path.starts_with('/'))
    return make_error(std::string("refusing archive ") + what +
                      " with an absolute path: " + backticked(raw));
  auto parts = components(path);
  if (!parts)
    return make_error(std::string("refusing archive ") + what +
                      " with `..` in its path: " + backticked(raw));
  // "Quorlan/bin/quorlan" becomes {"bin", "quorlan"}, and "Quorlan/" becomes empty, which callers
  // read as the top folder itself. The dropped name is not compared with anything.
  if (!parts->empty()) parts->erase(parts->begin());
  return std::move(*parts);
}

// Resolves a symbolic link's target against the link's folder without leaving
// the bundle and without passing through another link of the archive.
Status check_symlink_target(const std::vector<std::string>& link, const char* raw_target,
                            const std::set<std::string>& symlinks) {
  const std::string shown = join(link);
  if (!raw_target || !*raw_target)
    return make_error("refusing symbolic link " + backticked(shown) + " without a target");
  const std::string_view target(raw_target);
  if (target.starts_with('/'))
    return make_error("refusing symbolic link " + backticked(shown) +
                      " to an absolute path: " + backticked(raw_target));
  // `link` must have at least one component; check() has returned before this for an empty path.
  // For the link "lib/a/cur" with target "../b/x", `at` goes from {lib, a} to {lib}, {lib, b} and
  // {lib, b, x}.
  std::vector<std::string> at(link.begin(), link.end() - 1);
  size_t start = 0;
  while (start <= target.size()) {
    const size_t slash = target.find('/', start);
    const std::string_view c =
        target.substr(start, slash == std::string_view::npos ? target.npos : slash - start);
    if (c == "..") {
      // Refused as soon as the path climbs above the bundle, even if later components would lead
      // back in.
      if (at.empty())
        return make_error("refusing symbolic link " + backticked(shown) +
                          " leading outside the bundle: " + backticked(raw_target));
      at.pop_back();
    } else if (!c.empty() && c != ".") {
      at.emplace_back(c);
      // Dropping a component for ".." matches the disk only when that component is a real folder,
      // so no link may be passed through. The last component may itself be a link, since nothing
      // is looked up below it.
      if (slash != std::string_view::npos && symlinks.count(join(at)))
        return make_error("refusing symbolic link " + backticked(shown) +
                          " through another link: " + backticked(raw_target));
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return ok_status();
}

// Compares whole components, so "/tmp/ab" is not inside "/tmp/a" as it would be by string prefix.
// The root counts as inside itself.
bool inside(const fs::path& root, const fs::path& p) {
  auto r = root.begin(), q = p.begin();
  for (; r != root.end(); ++r, ++q)
    if (q == p.end() || *r != *q) return false;
  return true;
}

// After extraction: every link below the working folder, resolved on disk,
// stays inside it.
Status check_links_on_disk() {
  // Relies on the working folder being the destination, so it must run while the caller's
  // WorkingFolder is alive.
  std::error_code ec;
  const fs::path root = fs::current_path(ec);
  if (ec) return make_error("could not check the extracted bundle: " + ec.message());
  for (auto it = fs::recursive_directory_iterator(".", fs::directory_options::none, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    // The text check knows only the links that came earlier in the archive. A target folder may
    // have been turned into a link by a later entry; when the target exists, this follows the
    // chain as it now stands on disk.
    const fs::path resolved = fs::weakly_canonical(it->path(), ec);
    if (ec || !inside(root, resolved))
      return make_error("refusing symbolic link " + backticked(it->path().lexically_relative(".")) +
                        " leading outside the bundle");
  }
  // A failed step of the walk also ends the loop, and an unfinished walk must not count as a pass.
  if (ec) return make_error("could not check the extracted bundle: " + ec.message());
  return ok_status();
}

// archive_free serves both readers and disk writers, so one deleter fits both.
struct ArchiveDeleter {
  void operator()(archive* a) const { archive_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

std::string archive_message(archive* a, const char* fallback) {
  const char* s = archive_error_string(a);
  return s && *s ? s : fallback;
}

}  // namespace

// Each call depends on the sets filled by earlier ones, so use one checker per archive and a new
// one for the next.
Result<CheckedEntry> ArchiveEntryChecker::check(const ArchiveEntryInfo& entry) {
  const char* raw = entry.path ? entry.path->c_str() : nullptr;
  auto rel = inside_path(raw, "entry");
  if (!rel) return rel.error();
  if (rel->empty()) {
    if (entry.kind != EntryKind::directory)
      return make_error("refusing archive entry outside the bundle folder: " +
                        backticked(raw ? raw : ""));
    return CheckedEntry{};
  }
  CheckedEntry checked;
  checked.path = join(*rel);
  // Tests the parents only: for "a/b/c" these are "a" and "a/b". The full path is left out, so an
  // entry may replace a link of the same name.
  for (size_t i = 1; i < rel->size(); ++i)
    if (symlinks_.count(join(*rel, 0, i)))
      return make_error("refusing archive entry through a symbolic link: " + backticked(raw));

  switch (entry.kind) {
    case EntryKind::hardlink: {
      auto target =
          inside_path(entry.link_target ? entry.link_target->c_str() : nullptr, "hard link");
      if (!target) return target.error();
      checked.hardlink_target = join(*target);
      // files_ holds the paths of regular file entries; a hard link does not add its own, so
      // naming a path known only as a hard link is refused.
      if (!files_.count(checked.hardlink_target))
        return make_error("refusing hard link " + backticked(checked.path) +
                          " to a file outside the bundle: " + backticked(*entry.link_target));
      break;
    }
    case EntryKind::symlink:
      if (auto st = check_symlink_target(
              *rel, entry.link_target ? entry.link_target->c_str() : nullptr, symlinks_);
          !st)
        return st.error();
      symlinks_.insert(checked.path);
      break;
    case EntryKind::file:
      files_.insert(checked.path);
      break;
    case EntryKind::directory:
      break;
    case EntryKind::other:
      return make_error("refusing archive entry " + backticked(raw) +
                        ": devices, pipes and sockets are not allowed");
  }
  // A later entry of the same name must not leave an older kind behind.
  if (entry.kind != EntryKind::symlink) symlinks_.erase(checked.path);
  return checked;
}

namespace {

// The process works inside the folder while this lives, and goes back after.
class WorkingFolder {
 public:
  // The old folder is kept as a handle, not a path, so going back works even if it is renamed
  // meanwhile. The working folder belongs to the whole process: relative paths used by other
  // threads are affected too.
  explicit WorkingFolder(int dir) : saved_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    entered_ = saved_ >= 0 && fchdir(dir) == 0;
  }
  ~WorkingFolder() {
    // Going back into a folder held open fails only when its permissions were
    // taken away meanwhile; a destructor cannot report that, and nothing here
    // depends on the working folder afterwards.
    [[maybe_unused]] const int back = entered_ ? fchdir(saved_) : 0;
    if (saved_ >= 0) close(saved_);
  }
  // A copy would close saved_ a second time.
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;
  bool entered() const { return entered_; }

 private:
  int saved_;
  bool entered_ = false;
};

}  // namespace

Status extract_bundle_archive(std::span<const std::uint8_t> data, const fs::path& destination) {
  const int dir = open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0)
    return make_error("could not open the extraction folder " + backticked(destination) + ": " +
                      std::error_code(errno, std::generic_category()).message());
  Status st = extract_bundle_archive_at(data, dir);
  close(dir);
  return st;
}

Status extract_bundle_archive_at(std::span<const std::uint8_t> data, int destination) {
  // Every entry is written by a name relative to the folder's handle, so a
  // folder above it that is renamed or replaced meanwhile changes nothing.
  WorkingFolder inside_folder(destination);
  // Without this check the relative names below would be written into whatever folder the process
  // was in.
  if (!inside_folder.entered())
    return make_error("could not enter the extraction folder: " +
                      std::error_code(errno, std::generic_category()).message());
  std::error_code ec;

  ArchivePtr in(archive_read_new());
  // Declared after inside_folder and so destroyed before it: freeing the writer can still set
  // delayed folder modes and times by relative name.
  ArchivePtr out(archive_write_disk_new());
  if (!in || !out) return make_error("could not create an archive reader");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // The writer refuses links in the path and ".." by itself, as a second barrier behind the
  // checker. PERM applies modes exactly, without the umask; owners are not taken from the archive.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_memory(in.get(), data.data(), data.size()) != ARCHIVE_OK)
    return make_error("could not read the update archive: " +
                      archive_message(in.get(), "not a gzip'd tar archive"));

  ArchiveEntryChecker checker;
  std::optional<mode_t> top_mode;
  size_t written = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    // libarchive's codes fall with severity, so this lets warnings through and stops on failed or
    // fatal. An unreadable name that only warns is refused by the checker as a missing path.
    if (rc < ARCHIVE_WARN)
      return make_error("could not read the update archive: " +
                        archive_message(in.get(), "damaged archive"));
    // libarchive also reads an uncompressed tar when only the gzip filter is enabled, so the
    // filter actually used is checked.
    if (archive_filter_code(in.get(), 0) != ARCHIVE_FILTER_GZIP)
      return make_error("could not read the update archive: it is not gzip-compressed");

    const char* raw = archive_entry_pathname(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    const char* symlink = archive_entry_symlink(entry);
    const mode_t type = archive_entry_filetype(entry);
    ArchiveEntryInfo info;
    if (raw) info.path = raw;
    // Tested before the type, because a hard link entry can carry the type of a regular file.
    if (hardlink) {
      info.kind = EntryKind::hardlink;
      info.link_target = std::string(hardlink);
    } else if (type == AE_IFLNK) {
      info.kind = EntryKind::symlink;
      if (symlink) info.link_target = std::string(symlink);
    } else if (type == AE_IFREG) {
      info.kind = EntryKind::file;
    } else if (type == AE_IFDIR) {
      info.kind = EntryKind::directory;
    } else {
      info.kind = EntryKind::other;
    }
    auto checked = checker.check(info);
    if (!checked) return checked.error();
    if (checked->path.empty()) {
      // The destination already stands for the top folder, so nothing is created; its mode is kept
      // for the end.
      top_mode = archive_entry_perm(entry);
      continue;
    }
    const std::string& rel_text = checked->path;
    // The target needs the same shortening as the path, since both are resolved from the
    // destination.
    if (hardlink) archive_entry_set_hardlink(entry, checked->hardlink_target.c_str());

    // No set-id or sticky bits; folders stay usable by their owner.
    mode_t perm = archive_entry_perm(entry) & 0777;
    // A folder stored as 0555 becomes 0755, and a file stored as 04755 has become 0755 by the mask
    // above.
    if (type == AE_IFDIR) perm |= 0700;
    archive_entry_set_perm(entry, perm);
    archive_entry_set_pathname(entry, rel_text.c_str());

    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
      return make_error("could not unpack " + backticked(rel_text) + ": " +
                        archive_message(out.get(), "write failed"));
    if (!hardlink && type == AE_IFREG && archive_entry_size(entry) > 0) {
      const void* buf;
      size_t size;
      la_int64_t offset;
      int r;
      while ((r = archive_read_data_block(in.get(), &buf, &size, &offset)) == ARCHIVE_OK) {
        if (archive_write_data_block(out.get(), buf, size, offset) < ARCHIVE_WARN)
          return make_error("could not unpack " + backticked(rel_text) + ": " +
                            archive_message(out.get(), "write failed"));
      }
      // Anything but a clean end of data, even a warning, refuses the archive, so a partial file
      // is not taken as whole.
      if (r != ARCHIVE_EOF)
        return make_error("could not read the update archive: " +
                          archive_message(in.get(), "damaged archive"));
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
      return make_error("could not unpack " + backticked(rel_text) + ": " +
                        archive_message(out.get(), "write failed"));
    // Folders and links count too, but the top folder does not, so an archive holding nothing else
    // is refused below.
    ++written;
  }
  // Closed explicitly because the deleter cannot report a failure, and delayed folder modes and
  // times are applied here.
  if (archive_write_close(out.get()) < ARCHIVE_WARN)
    return make_error("could not unpack the update: " + archive_message(out.get(), "write failed"));
  if (written == 0) return make_error("the update archive holds no files");
  if (auto st = check_links_on_disk(); !st) return st;
  // A top folder stored as 0555 ends as 0755; an archive without a top entry also gives 0755.
  fchmod(destination, (top_mode.value_or(0755) & 0777) | 0700);
  return ok_status();
}

}  // namespace quorlan::updater
