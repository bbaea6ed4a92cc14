// The installer for administrators (`quorlan-install-update ARCHIVE
// SIGNATURE`, run as root through pkexec): it trusts nothing its caller
// prepared. The bundle it replaces is the one it was installed with, never a
// path from the caller; every folder from "/" down to that bundle must be
// root's and closed to others; all file work goes through directory handles
// opened during that check.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"
#include "updater/bundle_swap.h"

namespace quorlan::updater {

// Opens the absolute folder `dir` from "/" one folder at a time without
// following links. Each folder must be owned by root and not writable by group
// or others. Above `dir`'s own folder a root-owned sticky folder (like /tmp) is
// allowed: there nobody else can rename or remove root's entries.
Result<UniqueFd> open_trusted_dir(const std::filesystem::path& dir);

// Replaces the Quorlan bundle at `target` with the release in `archive` once
// it is verified with `pubkey_b64` and its signed version is newer than the
// installed one. Refuses a target that is a link, or whose folder or any
// folder above is not root's or is open to others. An interrupted earlier
// run is finished or rolled back first.
Status install_as_root(const std::filesystem::path& target, std::string_view archive,
                       std::string_view signature_file, std::string_view pubkey_b64,
                       const SwapOptions& options);

// main() of quorlan-install-update: argv = {program, ARCHIVE, SIGNATURE}.
// 0 on success; the failure on standard error and 1 otherwise (2 for usage).
int root_helper_main(int argc, char** argv, std::string_view pubkey_b64);

}  // namespace quorlan::updater
