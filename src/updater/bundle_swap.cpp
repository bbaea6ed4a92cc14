/*
 * Works on names relative to an open parent folder and tells trees apart by device and inode, not
 * by name. replace_bundle_at clears leftovers through recover_swap, fills the staging folder,
 * records that folder's identity in the journal and exchanges the two names; it then ends in
 * recover_swap again, so finished and interrupted runs share the same last steps. An inode stays
 * with its tree through the exchange, so comparing the journal with the live name shows whether
 * the exchange took place. That is why the journal is written before the exchange and removed
 * after the losing tree.
 */
#include "updater/bundle_swap.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "updater/extract.h"
#include "updater/install.h"
#include "updater/install_detail.h"

namespace quorlan::updater {

using namespace install_detail;

namespace {

// The default argument reads errno at the call, so an error must be built before another system
// call can change it. Missing rights and a read-only file system count as refused; something like
// ENOSPC counts as io.
Error swap_error(const std::string& what, int e = errno) {
  const bool refused = e == EACCES || e == EPERM || e == EROFS;
  return make_error(refused ? ErrorCode::refused : ErrorCode::io, what + ": " + errno_text_of(e));
}

// The one atomic step: `a` and `b` in `dir` trade places.
int exchange(int dir, const char* a, const char* b) {
  // Both names must exist for RENAME_EXCHANGE, and both lie in the same folder, hence on one file
  // system unless one is a mount point.
  return static_cast<int>(syscall(SYS_renameat2, dir, a, dir, b, RENAME_EXCHANGE));
}

// The names in the folder open as `dir` (without "." and ".."); `shown` names
// it in the message.
Result<std::vector<std::string>> entry_names(int dir, const std::string& shown) {
  // closedir also closes the descriptor it was given, so the stream gets a duplicate and the
  // caller's `dir` stays open.
  const int copy = dup(dir);
  DIR* d = copy < 0 ? nullptr : fdopendir(copy);
  if (!d) {
    // Built before close, which could overwrite errno.
    const Error e = swap_error("cannot read " + ticked(shown));
    if (copy >= 0) close(copy);
    return e;
  }
  std::vector<std::string> names;
  while (const dirent* e = readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  closedir(d);
  return names;
}

// Gives every entry below `dir` (and `dir` itself) to root without group or
// other write and without set-id bits. Links are given to root and left as they are.
Status secure_at(int dir, const std::string& shown) {
  struct stat st {};
  if (fstat(dir, &st) != 0) return swap_error("cannot inspect " + ticked(shown));
  // Ownership changes first: once root owns the folder, its former owner can no longer set the
  // mode back.
  if (fchown(dir, 0, 0) != 0) return swap_error("cannot give " + ticked(shown) + " to root");
  // The mask keeps at most rwxr-xr-x: 04775 becomes 0755 and 0664 would become 0644.
  if (fchmod(dir, st.st_mode & 0755) != 0) return swap_error("cannot restrict " + ticked(shown));
  auto names = entry_names(dir, shown);
  if (!names) return names.error();
  for (const auto& n : *names) {
    const std::string path = shown + "/" + n;
    // Looks at the entry itself, not at what a link points to, so a link to a folder is not
    // descended into.
    if (fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return swap_error("cannot inspect " + ticked(path));
    if (S_ISDIR(st.st_mode)) {
      // Opened relative to the parent's handle and again without following links, so a folder
      // replaced by a link since the check above gives an error.
      auto sub = open_dir_at(dir, n);
      if (!sub) return sub.error();
      if (auto s = secure_at(sub->get(), path); !s) return s;
      continue;
    }
    if (fchownat(dir, n.c_str(), 0, 0, AT_SYMLINK_NOFOLLOW) != 0)
      return swap_error("cannot give " + ticked(path) + " to root");
    // With flags 0, fchmodat follows links and would change the link's target, so links are
    // skipped here.
    if (!S_ISLNK(st.st_mode) && fchmodat(dir, n.c_str(), st.st_mode & 0755, 0) != 0)
      return swap_error("cannot restrict " + ticked(path));
  }
  return ok_status();
}

// The journal: the inode of the tree that is to take the bundle's place.
Status write_journal(int parent, const std::string& name, const struct stat& fresh) {
  const std::string tmp = name + ".tmp";
  // A leftover from an interrupted run would make the O_EXCL open below fail. A missing file is
  // the normal case, so the result is not looked at.
  unlinkat(parent, tmp.c_str(), 0);
  UniqueFd fd(
      openat(parent, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) return swap_error("cannot write the update journal " + ticked(tmp));
  // Must match identity() byte for byte, the newline included, because recover_swap compares the
  // two as text.
  const std::string text = std::to_string(fresh.st_dev) + " " + std::to_string(fresh.st_ino) + "\n";
  // The text is flushed before the rename, so the journal's real name does not appear ahead of its
  // contents. A short write counts as a failure.
  if (write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      fsync(fd.get()) != 0)
    return swap_error("cannot write the update journal " + ticked(tmp));
  if (renameat(parent, tmp.c_str(), parent, name.c_str()) != 0)
    return swap_error("cannot write the update journal " + ticked(name));
  // Flushes the folder, so that the renamed entry itself reaches the disk before the exchange.
  fsync(parent);
  return ok_status();
}

// The journal's "dev ino", or an empty text when there is none (or it is unreadable).
std::string read_journal(int parent, const std::string& name) {
  UniqueFd fd(openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return {};
  char buf[128];
  const ssize_t n = read(fd.get(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Device 2049 and inode 77 give "2049 77" and a newline. The pair follows a tree through a rename,
// which is what lets recovery recognise it under either name.
std::string identity(const struct stat& st) {
  return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + "\n";
}

}  // namespace

// The descriptor held so far is closed before the new one is taken over. Without the self-check, a
// self-move would close the descriptor and then keep its stale number.
UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) close(fd_);
    fd_ = o.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) close(fd_);
}

// The descriptor passes to the caller's UniqueFd. The name is copied because openat needs a
// terminating zero, which a string_view does not promise.
Result<UniqueFd> open_dir_at(int at, std::string_view name) {
  const std::string n(name);
  UniqueFd fd(openat(at, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    // Saved at once, since building the messages may change errno. A link or a plain file shows up
    // as ELOOP or ENOTDIR and is refused; other failures keep their system message.
    const int e = errno;
    if (e == ELOOP || e == ENOTDIR)
      return make_error(ErrorCode::refused, ticked(n) + " is not a folder (a link or a file)");
    return swap_error("cannot open " + ticked(n), e);
  }
  return fd;
}

const char* to_string(SwapStep step) {
  switch (step) {
    case SwapStep::checked:
      return "checked";
    case SwapStep::unpacking:
      return "unpacking";
    case SwapStep::unpacked:
      return "unpacked";
    case SwapStep::journaled:
      return "journaled";
    case SwapStep::exchanged:
      return "exchanged";
    case SwapStep::removed:
      return "removed";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

// For "app" the names are ".app.new" and ".app.swap". Recovery finds leftovers by these names
// alone, so changing them would orphan what an earlier run left behind.
std::string staging_name(std::string_view name) { return "." + std::string(name) + ".new"; }
std::string journal_name(std::string_view name) { return "." + std::string(name) + ".swap"; }

// Goes depth first, because a folder can be removed only when empty, and holds one handle open per
// level. An entry that is already missing counts as success, so the call can be repeated after an
// interruption.
Status remove_tree_at(int at, std::string_view name) {
  const std::string n(name);
  struct stat st {};
  if (fstatat(at, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? ok_status() : swap_error("cannot inspect " + ticked(n));
  if (!S_ISDIR(st.st_mode)) {
    if (unlinkat(at, n.c_str(), 0) != 0 && errno != ENOENT)
      return swap_error("cannot remove " + ticked(n));
    return ok_status();
  }
  {
    // The inner block closes this handle before the folder itself is removed.
    auto dir = open_dir_at(at, n);
    if (!dir) return dir.error();
    // Names are collected before anything is deleted, so removals do not disturb the listing.
    auto names = entry_names(dir->get(), n);
    if (!names) return names.error();
    for (const auto& c : *names)
      if (auto s = remove_tree_at(dir->get(), c); !s) return s;
  }
  if (unlinkat(at, n.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
    return swap_error("cannot remove " + ticked(n));
  return ok_status();
}

// Decides by comparing the journal with the live tree. With "2049 77" recorded, a live inode of 77
// means the exchange happened and the old tree is the leftover; another inode means it did not,
// and the new tree goes. A staging folder without a journal comes from a run stopped before the
// journal was written, and is rolled back too.
Result<std::string> recover_swap(int parent, std::string_view name_in) {
  const std::string name(name_in), staged = staging_name(name), journal = journal_name(name);
  const std::string recorded = read_journal(parent, journal);
  struct stat live {
  }, st{};
  const bool have_live = fstatat(parent, name.c_str(), &live, AT_SYMLINK_NOFOLLOW) == 0;
  const bool have_staged = fstatat(parent, staged.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  std::string found;
  if (!have_live && have_staged && !recorded.empty() && identity(st) == recorded) {
    // Cannot happen with an exchange, but never remove the only whole tree.
    if (renameat(parent, staged.c_str(), parent, name.c_str()) != 0)
      return swap_error("cannot put the new app " + ticked(staged) + " in place");
    found = "the new app was put in place";
  } else if (!recorded.empty() && have_live && identity(live) == recorded) {
    found = "an interrupted update was finished";
  } else if (have_staged || !recorded.empty()) {
    found = "an interrupted update was rolled back";
  }
  // Either way the tree beside the bundle is the one that lost.
  if (auto s = remove_tree_at(parent, staged); !s) return s.error();
  // The journal goes after the tree: if removal is interrupted, the next run can still tell a
  // finished update from a rolled-back one.
  if (unlinkat(parent, journal.c_str(), 0) != 0 && errno != ENOENT)
    return swap_error("cannot remove the update journal " + ticked(journal));
  unlinkat(parent, (journal + ".tmp").c_str(), 0);
  // Flushed only when something was found; otherwise there is nothing that needs to last.
  if (!found.empty()) fsync(parent);
  return found;
}

Status replace_bundle_at(int parent, std::string_view name_in,
                         std::span<const std::uint8_t> archive, const SwapOptions& options) {
  const std::string name(name_in), staged = staging_name(name);
  const auto step = [&](SwapStep s) {
    if (options.at_step) options.at_step(s);
  };
  // Leftovers have to go first, as an existing staging folder would make mkdirat below fail.
  if (auto r = recover_swap(parent, name); !r) return r.error();
  step(SwapStep::checked);

  // Only its owner can reach into the new tree until it is whole.
  if (mkdirat(parent, staged.c_str(), 0700) != 0)
    return swap_error("could not create the folder for the new app " + ticked(staged));
  // Until this is set, each return below removes the staging folder through Cleanup. The guard
  // refers to `staged` and `done`, so both must be declared before it.
  bool done = false;
  struct Cleanup {
    int parent;
    const std::string& staged;
    bool& done;
    ~Cleanup() {
      if (!done) (void)remove_tree_at(parent, staged);
    }
  } cleanup{parent, staged, done};
  auto fresh = open_dir_at(parent, staged);
  if (!fresh) return fresh.error();
  step(SwapStep::unpacking);
  if (auto s = extract_bundle_archive_at(archive, fresh->get()); !s) return s;
  // The extractor drops the archive's top folder, so the staging folder itself must be the bundle.
  if (auto b = read_bundle_at(parent, staged); !b)
    return make_error(ErrorCode::refused,
                      "The update does not hold a Quorlan bundle: " + b.error().message);
  if (options.as_root) {
    if (auto s = secure_at(fresh->get(), staged); !s) return s;
  }
  if (fsync(fresh->get()) != 0) return swap_error("cannot write " + ticked(staged));
  step(SwapStep::unpacked);

  struct stat st {};
  // Taken from the open handle, so the journal records the very folder that was unpacked into.
  if (fstat(fresh->get(), &st) != 0) return swap_error("cannot inspect " + ticked(staged));
  if (auto s = write_journal(parent, journal_name(name), st); !s) return s;
  step(SwapStep::journaled);
  if (exchange(parent, staged.c_str(), name.c_str()) != 0) {
    // The error is built before unlinkat can change errno. The journal goes here and Cleanup
    // removes the new tree, so the old bundle stays in place.
    const Error e = swap_error(std::string(kMoveIntoPlaceFailed));
    unlinkat(parent, journal_name(name).c_str(), 0);
    return e;
  }
  fsync(parent);
  done = true;  // the old tree is beside it now; it goes below
  step(SwapStep::exchanged);
  // Finishing is what recovery does after an exchange: remove the old tree and the journal.
  (void)remove_tree_at(parent, staged);
  step(SwapStep::removed);
  if (auto r = recover_swap(parent, name); !r) return r.error();
  return ok_status();
}

}  // namespace quorlan::updater
