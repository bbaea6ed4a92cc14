/*
 * Finds the installed bundle from the running executable, checks that a folder really is such a
 * bundle, and starts its replacement. install_bundle opens the parent folder, requires read_bundle
 * to accept what is there now, and then either swaps the bundle through the parent's handle or
 * passes the archive and signature to a separate helper run by an elevation command. The outside
 * effects of an install come in through InstallEnv, so a caller can supply its own command runner,
 * helper, temporary folder and permission test. Failures travel back as error results whose
 * messages name the path concerned.
 */
#include "updater/install.h"
#include "updater/install_detail.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cerrno>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "updater/minisign.h"
#include "updater/version.h"

extern char** environ;

namespace quorlan::updater {

namespace fs = std::filesystem;

// Reads the kernel's link to the running program, independent of argv[0] and the working folder. A
// failure gives an empty path, which the caller must check for.
fs::path current_executable() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

// The bundle is normally the executable's own folder. In the Contents/MacOS layout it is two
// levels higher: /A/X.app/Contents/MacOS/x gives /A/X.app.
fs::path bundle_path_for_executable(const fs::path& executable) {
  const fs::path dir = executable.parent_path();
  if (dir.string().find("Contents/MacOS") != std::string::npos)
    return dir.parent_path().parent_path();
  return dir;
}

// In the Contents/MacOS layout the executable's name may differ after an update, so it is read
// again from Info.plist. With "new" named there, /A/X.app/Contents/MacOS/old gives
// /A/X.app/Contents/MacOS/new. Whenever the layout, the file or the key does not fit, the given
// path comes back unchanged.
fs::path relaunch_executable(const fs::path& executable) {
  const fs::path dir = executable.parent_path();
  if (dir.filename() != "MacOS" || dir.parent_path().filename() != "Contents") return executable;
  std::ifstream in(dir.parent_path() / "Info.plist");
  std::stringstream text;
  text << in.rdbuf();
  const std::string plist = text.str();
  const std::string key = "<key>CFBundleExecutable</key>";
  const size_t k = plist.find(key);
  if (k == std::string::npos) return executable;
  // The value is the first string element after the key. The 8 used below is the length of
  // "<string>".
  const size_t open = plist.find("<string>", k + key.size());
  const size_t close = open == std::string::npos ? open : plist.find("</string>", open);
  if (close == std::string::npos) return executable;
  const std::string name = plist.substr(open + 8, close - open - 8);
  // The name must stay a single component, so that the result lies directly in the MacOS folder.
  if (name.empty() || name.find('/') != std::string::npos || name == "..") return executable;
  return dir / name;
}

namespace install_detail {

std::string ticked(const fs::path& p) { return "`" + p.string() + "`"; }

// Reads errno at the moment of the call, so no other library call should come between the failure
// and this.
std::string errno_text() { return errno_text_of(errno); }
std::string errno_text_of(int error_number) {
  return std::error_code(error_number, std::generic_category()).message();
}

// Covers EACCES, EPERM and EROFS: the cases where the user may not write, as opposed to a disk or
// path failure.
bool is_permission_error(const std::error_code& ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
         ec == std::errc::read_only_file_system;
}

// Runs argv and waits; its standard error is kept in `diagnostics`.
int run_command(const std::vector<std::string>& argv, std::string& diagnostics) {
  if (argv.empty()) return -1;
  char log_template[] = "/tmp/quorlan-elevated-log-XXXXXX";
  const int log_fd = mkstemp(log_template);
  // The name goes at once while the descriptor stays open, so the log vanishes when it is closed,
  // whatever way the command ends. If the log cannot be made, the command still runs with the
  // inherited standard error and diagnostics is left as it was.
  if (log_fd >= 0) unlink(log_template);
  // posix_spawnp wants mutable char pointers. They point into this copy, so args must not change
  // or go away before the spawn.
  std::vector<std::string> args = argv;
  std::vector<char*> c_argv;
  for (auto& a : args) c_argv.push_back(a.data());
  c_argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (log_fd >= 0) posix_spawn_file_actions_adddup2(&actions, log_fd, 2);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, c_argv[0], &actions, nullptr, c_argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned == 0) {
    // A signal may interrupt the wait without the child having ended, so EINTR tries again. Any
    // other failure leaves -1, which is returned as such below.
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) {
        status = -1;
        break;
      }
    }
  }
  if (log_fd >= 0) {
    char buf[4096];
    diagnostics.clear();
    // The child wrote through a duplicate of this descriptor, which shares its file offset, so
    // reading has to start by going back to the beginning.
    if (lseek(log_fd, 0, SEEK_SET) == 0) {
      ssize_t n;
      // Stops adding once 65536 bytes are held, which bounds the memory a talkative command can
      // take.
      while ((n = read(log_fd, buf, sizeof buf)) > 0 && diagnostics.size() < 65536)
        diagnostics.append(buf, static_cast<size_t>(n));
    }
    close(log_fd);
  }
  if (spawned != 0) return -1;
  // An exit code of 3 returns 3. A command that could not be started or was ended by a signal
  // returns -1, so zero always means a normal, successful exit.
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// mkdtemp replaces the six X characters in tmpl with a unique ending and creates the folder for
// this user alone (mode 0700).
Result<fs::path> make_temp_dir(const fs::path& parent, const char* prefix) {
  std::string tmpl = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) {
    // errno is saved before the message is built, since the calls for that could change it.
    const std::error_code ec(errno, std::generic_category());
    return make_error(
        is_permission_error(ec) ? ErrorCode::refused : ErrorCode::io,
        "could not create a temporary folder in " + ticked(parent) + ": " + ec.message());
  }
  return fs::path(tmpl);
}

// The last non-empty line of a diagnostic text.
std::string last_line(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  // The trailing line ends are already gone, so "a\nb\n\n" gives "b". Text without a line break is
  // returned whole.
  const size_t nl = text.rfind('\n');
  return std::string(nl == std::string_view::npos ? text : text.substr(nl + 1));
}

// The limit is tested before memory is reserved; a file of exactly limit bytes passes.
Result<std::string> read_small_file(const fs::path& path, std::uint64_t limit, const char* what) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec)
    return make_error(ErrorCode::io, std::string("cannot read the ") + what + " " + ticked(path) +
                                         ": " + ec.message());
  if (size > limit)
    return make_error(ErrorCode::refused, std::string("the ") + what + " " + ticked(path) +
                                              " is larger than " + std::to_string(limit) +
                                              " bytes");
  std::ifstream in(path, std::ios::binary);
  std::string data;
  data.resize(static_cast<size_t>(size));
  // The file must still have the measured size: a shorter one fails the read, and a longer one
  // leaves a byte for peek to find.
  if (!in.read(data.data(), static_cast<std::streamsize>(size)) || in.peek() != EOF)
    return make_error(ErrorCode::io,
                      std::string("cannot read the ") + what + " " + ticked(path) + " whole");
  return data;
}

}  // namespace install_detail

using namespace install_detail;

// Looks things up relative to opened folders, so the checks on the executable and the marker
// concern the same folder even if its path is renamed meanwhile. Every refusal goes through
// refuse, whose wording read_bundle relies on.
Result<BundleInfo> read_bundle_at(int parent, std::string_view name) {
  const std::string shown = ticked(std::string(name));
  const auto refuse = [&](const std::string& why) {
    return make_error(ErrorCode::refused, shown + " is not a Quorlan bundle: " + why);
  };
  auto dir = open_dir_at(parent, name);
  if (!dir) return refuse("not a folder");
  struct stat st {};
  // The entry itself must be a regular file with its owner's execute bit; a symbolic link is not
  // followed and does not count.
  if (fstatat(dir->get(), kExecutableName, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      (st.st_mode & S_IXUSR) == 0)
    return refuse("it holds no " + ticked(kExecutableName) + " executable");
  // O_NOFOLLOW makes the open fail on a symbolic link. Type and size are then taken from the
  // descriptor, so they belong to the very file that is read.
  UniqueFd marker(openat(dir->get(), kBundleMarker, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (marker.get() < 0 || fstat(marker.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return refuse("it holds no " + ticked(kBundleMarker));
  if (st.st_size > 64 * 1024) return refuse(ticked(kBundleMarker) + " is too large");
  std::string text(static_cast<size_t>(st.st_size), '\0');
  // An empty marker passes this test with zero bytes read and is then refused as not being JSON.
  if (read(marker.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    return refuse("cannot read " + ticked(kBundleMarker));
  // With exceptions turned off, invalid JSON yields a discarded value, which is_object rejects.
  const auto j = nlohmann::json::parse(text, nullptr, false);
  const auto bad = [&](const std::string& why) {
    return refuse(ticked(kBundleMarker) + " " + why);
  };
  if (!j.is_object()) return bad("is not a JSON object");
  const auto name_field = j.find("name");
  const auto version = j.find("version");
  if (name_field == j.end() || !name_field->is_string() || *name_field != kBundleName)
    return bad("does not name \"" + std::string(kBundleName) + "\"");
  if (version == j.end() || !version->is_string()) return bad("has no version");
  // Parsed just as a check; the version is returned as the text in the marker.
  if (auto v = parse_version(version->get<std::string>()); !v)
    return bad("has an invalid version: " + v.error().message);
  BundleInfo info{name_field->get<std::string>(), version->get<std::string>(), {}};
  // Optional: when it is missing or not a string, info.package stays empty and the bundle is still
  // accepted.
  if (const auto package = j.find("package"); package != j.end() && package->is_string())
    info.package = package->get<std::string>();
  return info;
}

namespace {

// The folder holding `path`, opened; `path` must name an entry in it.
Result<UniqueFd> open_parent(const fs::path& path) {
  // A path ending in a slash has an empty file name and is refused here, as are "." and "..". A
  // bare name such as "bundle" has an empty parent and is looked up in the working folder.
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..")
    return make_error(ErrorCode::invalid_argument, "invalid bundle path " + ticked(path));
  const fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  UniqueFd fd(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0)
    return make_error(ErrorCode::io, "cannot open " + ticked(parent) + ": " + errno_text());
  return fd;
}

}  // namespace

Result<BundleInfo> read_bundle(const fs::path& dir) {
  auto parent = open_parent(dir);
  if (!parent)
    return make_error(ErrorCode::refused, ticked(dir) + " is not a Quorlan bundle: not a folder");
  auto info = read_bundle_at(parent->get(), dir.filename().string());
  if (!info) {
    // The same reason, naming the whole path.
    const std::string& m = info.error().message;
    // Cuts off the short name before the fixed phrase and puts the full path there. This text must
    // stay in step with refuse in read_bundle_at: if the phrase were not found, substr would
    // throw.
    return make_error(ErrorCode::refused, ticked(dir) + m.substr(m.find(" is not a Quorlan")));
  }
  return info;
}

// Works on the path alone: /usr/lib/quorlan/ plus kBundleName gives /usr/libexec/quorlan/ plus
// kRootHelperName. Any other layout gives an empty path, which install_elevated takes as having no
// helper.
fs::path root_helper_for_bundle(const fs::path& bundle) {
  const fs::path lib = bundle.parent_path();
  if (bundle.filename() != kBundleName || lib.filename() != "quorlan" ||
      lib.parent_path().filename() != "lib")
    return {};
  return lib.parent_path().parent_path() / "libexec" / "quorlan" / kRootHelperName;
}

// The reverse of root_helper_for_bundle, so both must change together if the installed layout
// does. The prefix before libexec is carried over, and the disk is not consulted.
fs::path bundle_for_root_helper(const fs::path& helper) {
  const fs::path dir = helper.parent_path();
  if (helper.filename() != kRootHelperName || dir.filename() != "quorlan" ||
      dir.parent_path().filename() != "libexec")
    return {};
  return dir.parent_path().parent_path() / "lib" / "quorlan" / kBundleName;
}

// Sets just the command runner. The other members keep the defaults of InstallEnv, and code here
// tests for empty ones before falling back to its own choice.
InstallEnv default_install_env() {
  InstallEnv env;
  env.run = run_command;
  return env;
}

namespace {

// Hands the archive and its signature to the installer for administrators in
// files of a new folder, and runs it through the elevation command.
Status install_elevated(std::span<const std::uint8_t> archive, std::string_view signature_file,
                        const fs::path& bundle, const InstallEnv& env) {
  // A helper set in env takes precedence over the place derived from the bundle.
  const fs::path helper = env.helper.empty() ? root_helper_for_bundle(bundle) : env.helper;
  std::error_code ec;
  if (helper.empty() || !fs::is_regular_file(helper, ec))
    return make_error(ErrorCode::refused,
                      std::string(kMoveIntoPlaceFailed) + ": the app's folder " +
                          ticked(bundle.parent_path()) +
                          " cannot be written, and no installer for administrators is installed" +
                          (helper.empty() ? std::string() : " at " + ticked(helper)));
  const fs::path parent = env.temp_parent.empty() ? fs::temp_directory_path(ec) : env.temp_parent;
  auto hand_over = make_temp_dir(parent, "quorlan-elevated-");
  if (!hand_over) return hand_over.error();
  // Stays in scope until env.run has returned, so it covers the whole time the command uses the
  // folder.
  TempTree guard(*hand_over);
  const fs::path archive_file = *hand_over / "update.tar.gz";
  const fs::path signature_path = *hand_over / "update.tar.gz.minisig";
  {
    std::ofstream a(archive_file, std::ios::binary);
    a.write(reinterpret_cast<const char*>(archive.data()),
            static_cast<std::streamsize>(archive.size()));
    std::ofstream s(signature_path, std::ios::binary);
    s << signature_file;
    // Flushing brings a write error, such as a full disk, to light before the helper starts. The
    // end of this block then closes both files.
    if (!a.flush() || !s.flush())
      return make_error(ErrorCode::io,
                        "could not hand the update to the installer in " + ticked(*hand_over));
  }
  // mkdtemp left the folder closed to others; 0755 lets a helper under another account enter and
  // read it, while writing stays with the owner.
  fs::permissions(*hand_over, fs::perms(0755), ec);
  std::vector<std::string> argv = env.elevation;
  // The elevation words come first, then the helper and its two arguments, archive before
  // signature. With an empty elevation the helper is run directly.
  argv.insert(argv.end(), {helper.string(), archive_file.string(), signature_path.string()});
  std::string diagnostics;
  const int status = env.run(argv, diagnostics);
  if (status == 0) return ok_status();
  // The helper's last line on standard error becomes the reason shown to the user; with no output
  // the general message stands alone.
  const std::string why = last_line(diagnostics);
  return make_error(ErrorCode::refused, why.empty()
                                            ? std::string(kMoveIntoPlaceFailed)
                                            : std::string(kMoveIntoPlaceFailed) + ": " + why);
}

}  // namespace

Status install_bundle(std::span<const std::uint8_t> archive, std::string_view signature_file,
                      const fs::path& bundle_in, const InstallEnv& env) {
  std::error_code ec;
  // Made absolute and freed of "." and ".." parts first, because the layout test in
  // root_helper_for_bundle compares folder names. A trailing slash leaves an empty file name and
  // is refused.
  const fs::path bundle = fs::absolute(bundle_in, ec).lexically_normal();
  if (ec || bundle.filename().empty())
    return make_error(ErrorCode::invalid_argument, "invalid bundle path " + ticked(bundle_in));
  auto parent = open_parent(bundle);
  if (!parent) return parent.error();
  const std::string name = bundle.filename().string();
  // Only ever over a bundle of ours; nothing is touched otherwise.
  if (auto installed = read_bundle(bundle); !installed)
    return make_error(ErrorCode::refused,
                      "Refusing to install the update: " + installed.error().message);

  // A bundle this user cannot replace goes through the installer for administrators.
  bool may_replace = false;
  // A hook in env decides if set. Otherwise the bundle entry must belong to the effective user and
  // its parent folder must allow writing and searching, since replacing an entry changes the
  // parent.
  if (env.user_may_replace) {
    may_replace = env.user_may_replace(bundle);
  } else {
    struct stat st {};
    may_replace = fstatat(parent->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                  st.st_uid == geteuid() &&
                  faccessat(parent->get(), ".", W_OK | X_OK, AT_EACCESS) == 0;
  }
  if (!may_replace) return install_elevated(archive, signature_file, bundle, env);
  SwapOptions options;
  options.at_step = env.at_step;
  // Goes through the handle opened at the start, so the swap happens in that folder even if its
  // path has come to mean another one.
  return replace_bundle_at(parent->get(), name, archive, options);
}

// The marker's own package field answers first, without running anything. Otherwise dpkg-query is
// asked who owns the executable: it exits with 0 when a package does. Where dpkg-query is missing,
// the run gives a nonzero status and the answer is false.
bool bundle_is_packaged(const fs::path& bundle, const InstallEnv& env) {
  if (auto info = read_bundle(bundle); info && !info->package.empty()) return true;
  if (!env.run) return false;
  std::string diagnostics;
  return env.run({"dpkg-query", "--search", (bundle / kExecutableName).string()}, diagnostics) == 0;
}

// Opens just the parent folder and does not call read_bundle first, so a bundle that is absent or
// incomplete does not stop it before recover_swap. The path is not normalised here, so one with a
// trailing slash is refused by open_parent.
Result<std::string> recover_bundle(const fs::path& bundle) {
  auto parent = open_parent(bundle);
  if (!parent) return parent.error();
  return recover_swap(parent->get(), bundle.filename().string());
}

}  // namespace quorlan::updater
