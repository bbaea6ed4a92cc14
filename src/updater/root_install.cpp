/*
 * Replaces an installed bundle while running as root. Folders are opened one by one from `/`, each
 * relative to the one before, and checked for ownership and write permission; later steps work
 * from the parent's open descriptor, so a changed path cannot redirect them. The program finds its
 * bundle from its own location, and its arguments name just the archive and the signature file,
 * which are opened with the caller's rights if pkexec names a caller. The order matters: folder
 * checks, recovery of an interrupted swap, signature, version comparison, and only then the
 * replacement.
 */
#include "updater/root_install.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "updater/install.h"
#include "updater/install_detail.h"
#include "updater/minisign.h"
#include "updater/version.h"

namespace quorlan::updater {

using namespace install_detail;

namespace fs = std::filesystem;

namespace {

const std::string kRefusing = "Refusing to install the update: ";

// `fd` (shown as `path`) is root's and closed to others; a sticky folder may
// be open to others where `allow_sticky`.
Status check_trusted(int fd, const fs::path& path, bool allow_sticky) {
  // Inspecting the open descriptor rather than the path ties the answer to the folder that later
  // steps use.
  struct stat st {};
  if (fstat(fd, &st) != 0)
    return make_error(ErrorCode::io, "cannot inspect " + ticked(path) + ": " + errno_text());
  if (st.st_uid != 0)
    return make_error(ErrorCode::refused, kRefusing + ticked(path) + " belongs to uid " +
                                              std::to_string(st.st_uid) + ", not to root");
  // In a sticky folder, such as one with mode 1777, other users can add entries but cannot rename
  // or remove root's. That is enough for a folder passed through on the way, not for the one
  // holding the bundle.
  const bool sticky_ok = allow_sticky && (st.st_mode & S_ISVTX) != 0;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky_ok)
    return make_error(ErrorCode::refused,
                      kRefusing + ticked(path) + " can be written by group or others");
  return ok_status();
}

// One folder below `at`; a link is refused by name.
Result<UniqueFd> open_component(int at, const std::string& name, const fs::path& shown) {
  UniqueFd fd(openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() >= 0) return fd;
  // Saved at once, because the fstatat below may overwrite errno. That call only picks the
  // message; the open has already failed.
  const int e = errno;
  struct stat st {};
  if (fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return make_error(ErrorCode::refused, kRefusing + ticked(shown) + " is a link");
  return make_error(e == ENOTDIR ? ErrorCode::refused : ErrorCode::io,
                    kRefusing + "cannot open " + ticked(shown) + ": " + errno_text_of(e));
}

// A whole file of at most `limit` bytes, read with the rights of the user
// who asked for the installation (pkexec names them) where there is one.
Result<std::string> read_as_caller(const fs::path& path, std::size_t limit, const char* what) {
  uid_t uid = 0;
  gid_t gid = 0;
  if (const char* caller = std::getenv("PKEXEC_UID")) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(caller, &end, 10);
    // Refuses 0, empty text (which parses as 0) and "-1", which strtoul wraps to its largest
    // value. The upper bound also keeps the cast to uid_t from cutting the number.
    if (end && *end == '\0' && n > 0 && n < 0x7fffffff) {
      uid = static_cast<uid_t>(n);
      const passwd* pw = getpwuid(uid);
      gid = pw ? pw->pw_gid : static_cast<gid_t>(65534);
    }
  }
  // The group changes first, since after seteuid the process may no longer set it. Going back, the
  // user comes first for the same reason: it takes root to restore group 0.
  if (uid != 0 && (setegid(gid) != 0 || seteuid(uid) != 0))
    return make_error(ErrorCode::failed, "cannot take the caller's rights: " + errno_text());
  // O_NONBLOCK keeps a FIFO without a writer from hanging the open, and O_NOCTTY keeps a terminal
  // from becoming the controlling one; the file-type check then refuses both. Rights are checked
  // at the open, so the reads below work after root is restored.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  const int open_errno = errno;
  if (uid != 0 && (seteuid(0) != 0 || setegid(0) != 0)) std::abort();  // never go on half-dropped
  if (fd.get() < 0)
    return make_error(ErrorCode::io, std::string("cannot read the ") + what + " " + ticked(path) +
                                         ": " + errno_text_of(open_errno));
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return make_error(ErrorCode::refused,
                      std::string("the ") + what + " " + ticked(path) + " is not a file");
  // Checked before the buffer is allocated, so the caller's file cannot demand more memory than
  // `limit`.
  if (static_cast<std::uint64_t>(st.st_size) > limit)
    return make_error(ErrorCode::refused, std::string("the ") + what + " " + ticked(path) +
                                              " is larger than " + std::to_string(limit) +
                                              " bytes");
  std::string data(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  // read may deliver less than asked, hence the loop. A file that shrinks meanwhile is refused as
  // incomplete; bytes added after fstat are ignored.
  while (got < data.size()) {
    const ssize_t n = read(fd.get(), data.data() + got, data.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != data.size())
    return make_error(ErrorCode::io,
                      std::string("cannot read the ") + what + " " + ticked(path) + " whole");
  return data;
}

}  // namespace

Result<UniqueFd> open_trusted_dir(const fs::path& dir_in) {
  const fs::path dir = dir_in.lexically_normal();
  if (!dir.is_absolute())
    return make_error(ErrorCode::invalid_argument, "not an absolute folder: " + ticked(dir_in));
  UniqueFd fd(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return make_error(ErrorCode::io, "cannot open `/`: " + errno_text());
  std::vector<std::string> parts;
  for (const auto& part : dir.relative_path())
    if (!part.empty()) parts.push_back(part.string());
  for (const auto& p : parts)
    if (p == "..") return make_error(ErrorCode::invalid_argument, "invalid folder " + ticked(dir));
  fs::path shown = "/";
  // Sticky folders are allowed only on the way, so `/` gets the exception unless it is itself the
  // folder asked for. For /usr/lib/quorlan, `usr` and `lib` may be sticky and `quorlan` may not.
  if (auto st = check_trusted(fd.get(), shown, !parts.empty()); !st) return st.error();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    shown /= parts[i];
    auto next = open_component(fd.get(), parts[i], shown);
    if (!next) return next.error();
    if (auto st = check_trusted(next->get(), shown, i + 1 < parts.size()); !st) return st.error();
    fd = std::move(*next);
  }
  return fd;
}

Status install_as_root(const fs::path& target_in, std::string_view archive,
                       std::string_view signature_file, std::string_view pubkey_b64,
                       const SwapOptions& options_in) {
  const fs::path target = target_in.lexically_normal();
  // A path ending in a slash has an empty filename and is refused below.
  const std::string name = target.filename().string();
  if (!target.is_absolute() || name.empty() || name == "..")
    return make_error(ErrorCode::invalid_argument, "invalid bundle path " + ticked(target_in));
  auto parent = open_trusted_dir(target.parent_path());
  if (!parent) return parent.error();
  {
    // Opened only to check it; a link in the bundle's place is refused here. The parent has
    // already passed the strict check, so its mode lets no user but root swap the entry
    // afterwards.
    auto bundle = open_component(parent->get(), name, target);
    if (!bundle) return bundle.error();
    if (auto st = check_trusted(bundle->get(), target, false); !st) return st;
  }
  // Runs before the marker is read, so the version compared below belongs to the bundle that
  // recovery leaves in place.
  if (auto recovered = recover_swap(parent->get(), name); !recovered) return recovered.error();
  auto installed = read_bundle_at(parent->get(), name);
  if (!installed) return make_error(ErrorCode::refused, kRefusing + installed.error().message);
  auto installed_version = parse_version(installed->version);
  if (!installed_version) return installed_version.error();

  const auto* bytes = reinterpret_cast<const std::uint8_t*>(archive.data());
  const std::span<const std::uint8_t> data(bytes, archive.size());
  // The signature is checked over the same bytes in memory that replace_bundle_at receives, so the
  // archive cannot change in between.
  auto comment = minisign::verify_signature_file(pubkey_b64, signature_file, data);
  if (!comment) return comment.error();
  // The version comes from the trusted comment because the signature covers it.
  auto signed_version = version_in_trusted_comment(*comment);
  if (!signed_version) return signed_version.error();
  // Strictly newer: with 1.4.0 installed, a validly signed 1.4.0 or 1.3.9 is refused and 1.5.0
  // goes on. This keeps an old release from being installed again.
  if (!(*signed_version > *installed_version))
    return make_error(ErrorCode::refused,
                      kRefusing + std::string("its signed version ") + signed_version->to_string() +
                          " is not newer than the installed version " + installed->version);
  SwapOptions options = options_in;
  // Set here whatever the caller passed; the other options are kept.
  options.as_root = true;
  return replace_bundle_at(parent->get(), name, data, options);
}

// Exit status 2 means wrong usage, 1 a failure explained on standard error, and 0 an installed
// update.
int root_helper_main(int argc, char** argv, std::string_view pubkey_b64) {
  const char* self_name = argc > 0 ? argv[0] : kRootHelperName;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ARCHIVE SIGNATURE\n", self_name);
    return 2;
  }
  const auto fail = [](const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  };
  if (geteuid() != 0) return fail("the installer for administrators must run as root");
  // The swap must not be cut short half-way by the session that started it.
  signal(SIGINT, SIG_IGN);
  signal(SIGTERM, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  // Without this, writing a message to a closed standard error would end the process.
  signal(SIGPIPE, SIG_IGN);

  // The bundle is the one this program was installed with; the program's own
  // folder must be as trustworthy as the bundle's.
  std::error_code ec;
  // The kernel's link is used because argv[0] is chosen by whoever starts the program.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("cannot tell where the installer is: " + ec.message());
  const fs::path target = bundle_for_root_helper(self);
  if (target.empty())
    return fail("the installer at " + ticked(self) + " is not installed beside a bundle");
  {
    auto own_dir = open_trusted_dir(self.parent_path());
    if (!own_dir) return fail(own_dir.error().message);
    struct stat st {};
    // The link itself is inspected, not its target. Linux reports links with mode 0777, so a link
    // here fails the write-permission test.
    if (fstatat(own_dir->get(), self.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
      return fail(kRefusing + ticked(self) + " is not root's alone");
  }
  // The small file is read first, so a missing or oversized signature fails before the archive is
  // loaded into memory.
  auto signature = read_as_caller(argv[2], 64 * 1024, "signature");
  if (!signature) return fail(signature.error().message);
  auto archive = read_as_caller(argv[1], kMaxInstallBytes, "update archive");
  if (!archive) return fail(archive.error().message);
  const Status st = install_as_root(target, *archive, *signature, pubkey_b64, {});
  if (!st) return fail(st.error().message);
  return 0;
}

}  // namespace quorlan::updater
