// Replacing a bundle folder through directory handles: the new tree is
// unpacked into a folder beside the bundle, then one atomic exchange puts it
// in the bundle's place, then the old tree is removed. A journal beside the
// bundle tells a later run what an interrupted one was doing; whatever step a
// run stops at, the bundle's name holds a whole bundle (the old one or the new
// one), and `recover_swap` removes what was left beside it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quorlan::updater {

// An open file descriptor, closed when the holder goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// The folder `name` inside `at`, opened without following a link.
Result<UniqueFd> open_dir_at(int at, std::string_view name);

// The steps of a replacement, in order; a test hook runs at each.
enum class SwapStep {
  checked,    // the bundle and the update are accepted; nothing is written yet
  unpacking,  // the new folder exists and is partly filled
  unpacked,   // the new tree is whole (and secured when run as root)
  journaled,  // the journal names the new tree; the exchange comes next
  exchanged,  // the new tree is in place; the old one is beside it
  removed,    // the old tree is gone; only the journal is left
};
const char* to_string(SwapStep step);

struct SwapOptions {
  // Give every file to root and clear group/other write and set-id bits.
  bool as_root = false;
  // Runs at each step (tests stop the process or move folders there).
  std::function<void(SwapStep)> at_step;
};

// The names used beside a bundle called `name`.
std::string staging_name(std::string_view name);  // the new (or, after the exchange, old) tree
std::string journal_name(std::string_view name);

// What an interrupted replacement left beside `name` in `parent` is finished
// or rolled back: `name` keeps whichever whole bundle it holds, the other
// tree and the journal are removed. Answers what it found ("" when nothing).
Result<std::string> recover_swap(int parent, std::string_view name);

// Replaces the bundle `name` in `parent` by the bundle in `archive` (a
// gzip'd tar, already verified). The unpacked tree must be a Quorlan bundle.
Status replace_bundle_at(int parent, std::string_view name, std::span<const std::uint8_t> archive,
                         const SwapOptions& options);

// Removes the entry `name` in `at`, and everything below it when it is a
// folder; links are removed, never followed.
Status remove_tree_at(int at, std::string_view name);

}  // namespace quorlan::updater
