#include "updater/install.h"
#include "updater/install_detail.h"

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

fs::path current_executable() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

fs::path bundle_path_for_executable(const fs::path& executable) {
  const fs::path dir = executable.parent_path();
  if (dir.string().find("Contents/MacOS") != std::string::npos)
    return dir.parent_path().parent_path();
  return dir;
}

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
  const size_t open = plist.find("<string>", k + key.size());
  const size_t close = open == std::string::npos ? open : plist.find("</string>", open);
  if (close == std::string::npos) return executable;
  const std::string name = plist.substr(open + 8, close - open - 8);
  if (name.empty() || name.find('/') != std::string::npos || name == "..") return executable;
  return dir / name;
}

// ---------------------------------------------------------------------------
// Installation

namespace install_detail {

std::string ticked(const fs::path& p) { return "`" + p.string() + "`"; }

std::string errno_text() { return std::error_code(errno, std::generic_category()).message(); }

bool is_permission_error(const std::error_code& ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
         ec == std::errc::read_only_file_system;
}

std::error_code rename_path(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

std::error_code copy_tree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  return ec;
}

// Runs argv and waits; its standard error is kept in `diagnostics`.
int run_command(const std::vector<std::string>& argv, std::string& diagnostics) {
  if (argv.empty()) return -1;
  char log_template[] = "/tmp/quorlan-elevated-log-XXXXXX";
  const int log_fd = mkstemp(log_template);
  if (log_fd >= 0) unlink(log_template);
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
    if (lseek(log_fd, 0, SEEK_SET) == 0) {
      ssize_t n;
      while ((n = read(log_fd, buf, sizeof buf)) > 0 && diagnostics.size() < 65536)
        diagnostics.append(buf, static_cast<size_t>(n));
    }
    close(log_fd);
  }
  if (spawned != 0) return -1;
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Result<fs::path> make_temp_dir(const fs::path& parent, const char* prefix) {
  std::string tmpl = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) {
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
  const size_t nl = text.rfind('\n');
  return std::string(nl == std::string_view::npos ? text : text.substr(nl + 1));
}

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
  if (!in.read(data.data(), static_cast<std::streamsize>(size)) || in.peek() != EOF)
    return make_error(ErrorCode::io,
                      std::string("cannot read the ") + what + " " + ticked(path) + " whole");
  return data;
}

}  // namespace install_detail

using namespace install_detail;

Result<BundleInfo> read_bundle(const fs::path& dir) {
  std::error_code ec;
  const auto status = fs::symlink_status(dir, ec);
  if (ec || status.type() != fs::file_type::directory)
    return make_error(ErrorCode::refused, ticked(dir) + " is not a Quorlan bundle: not a folder");
  const auto exe = fs::symlink_status(dir / kExecutableName, ec);
  if (ec || exe.type() != fs::file_type::regular ||
      (exe.permissions() & fs::perms::owner_exec) == fs::perms::none)
    return make_error(ErrorCode::refused, ticked(dir) + " is not a Quorlan bundle: it holds no " +
                                              ticked(kExecutableName) + " executable");
  const fs::path marker = dir / kBundleMarker;
  if (fs::symlink_status(marker, ec).type() != fs::file_type::regular)
    return make_error(ErrorCode::refused, ticked(dir) + " is not a Quorlan bundle: it holds no " +
                                              ticked(kBundleMarker));
  auto text = read_small_file(marker, 64 * 1024, "bundle marker");
  if (!text)
    return make_error(ErrorCode::refused,
                      ticked(dir) + " is not a Quorlan bundle: " + text.error().message);
  const auto j = nlohmann::json::parse(*text, nullptr, false);
  const auto bad = [&](const std::string& why) {
    return make_error(ErrorCode::refused, ticked(dir) + " is not a Quorlan bundle: " +
                                              ticked(kBundleMarker) + " " + why);
  };
  if (!j.is_object()) return bad("is not a JSON object");
  const auto name = j.find("name");
  const auto version = j.find("version");
  if (name == j.end() || !name->is_string() || *name != kBundleName)
    return bad("does not name \"" + std::string(kBundleName) + "\"");
  if (version == j.end() || !version->is_string()) return bad("has no version");
  if (auto v = parse_version(version->get<std::string>()); !v)
    return bad("has an invalid version: " + v.error().message);
  return BundleInfo{name->get<std::string>(), version->get<std::string>()};
}

Status secure_tree(const fs::path& root) {
  const bool as_root = geteuid() == 0;
  std::error_code ec;
  auto fix = [&](const fs::path& p) -> Status {
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0)
      return make_error(ErrorCode::io, "cannot inspect " + ticked(p) + ": " + errno_text());
    if (as_root && lchown(p.c_str(), 0, 0) != 0)
      return make_error(ErrorCode::io, "cannot give " + ticked(p) + " to root: " + errno_text());
    if (!S_ISLNK(st.st_mode) &&
        chmod(p.c_str(), st.st_mode & 0755 & ~mode_t(S_ISUID | S_ISGID)) != 0)
      return make_error(ErrorCode::io, "cannot restrict " + ticked(p) + ": " + errno_text());
    return ok_status();
  };
  if (auto st = fix(root); !st) return st;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (auto st = fix(it->path()); !st) return st;
  if (ec) return make_error(ErrorCode::io, "cannot walk " + ticked(root) + ": " + ec.message());
  return ok_status();
}

InstallEnv default_install_env() {
  InstallEnv env;
  env.move = rename_path;
  env.copy_tree = copy_tree;
  env.run = run_command;
  return env;
}

Status swap_bundle(const fs::path& bundle, const fs::path& replacement, const InstallEnv& env) {
  auto backup = make_temp_dir(bundle.parent_path(), ".quorlan-backup-");
  if (!backup) return backup.error();
  TempTree backup_guard(*backup);
  const fs::path aside = *backup / "current_app";
  if (const std::error_code moved = env.move(bundle, aside))
    return make_error(
        is_permission_error(moved) ? ErrorCode::refused : ErrorCode::io,
        "could not move the current app " + ticked(bundle) + " aside: " + moved.message());
  if (const std::error_code moved = env.move(replacement, bundle)) {
    if (const std::error_code restored = env.move(aside, bundle)) {
      backup_guard.path.clear();  // the only copy of the old app: keep it
      return make_error(ErrorCode::io,
                        std::string(kMoveIntoPlaceFailed) + ": " + moved.message() +
                            "; the previous version could not be put back and is kept at " +
                            ticked(aside) + " (" + restored.message() + ")");
    }
    return make_error(ErrorCode::io, std::string(kMoveIntoPlaceFailed) + ": " + moved.message());
  }
  std::error_code ec;
  fs::last_write_time(bundle, fs::file_time_type::clock::now(), ec);
  return ok_status();  // the guard removes the old tree, last
}

namespace {

// Moves the unpacked tree beside the bundle: a rename, or across file systems
// a copy into a new folder beside the bundle (removed again when the copy
// fails part-way). The installed bundle is not touched here.
Result<fs::path> stage_beside(const fs::path& tree, const fs::path& bundle, const InstallEnv& env,
                              TempTree& staged) {
  const fs::path parent = bundle.parent_path();
  if (tree.parent_path() == parent) return tree;
  auto slot = make_temp_dir(parent, ".quorlan-new-");
  if (!slot) return slot.error();
  staged.path = *slot;
  const fs::path target = *slot / "app";
  std::error_code ec = env.move(tree, target);
  if (ec == std::errc::cross_device_link) ec = env.copy_tree(tree, target);
  if (ec)
    return make_error(is_permission_error(ec) ? ErrorCode::refused : ErrorCode::io,
                      "could not place the new app beside " + ticked(bundle) + ": " + ec.message());
  return target;
}

Status install_elevated(std::span<const std::uint8_t> archive, std::string_view signature_file,
                        const fs::path& bundle, const InstallEnv& env) {
  std::error_code ec;
  const fs::path parent = env.temp_parent.empty() ? fs::temp_directory_path(ec) : env.temp_parent;
  auto hand_over = make_temp_dir(parent, "quorlan-elevated-");
  if (!hand_over) return hand_over.error();
  TempTree guard(*hand_over);
  const fs::path archive_file = *hand_over / "update.tar.gz";
  const fs::path signature_path = *hand_over / "update.tar.gz.minisig";
  {
    std::ofstream a(archive_file, std::ios::binary);
    a.write(reinterpret_cast<const char*>(archive.data()),
            static_cast<std::streamsize>(archive.size()));
    std::ofstream s(signature_path, std::ios::binary);
    s << signature_file;
    if (!a.flush() || !s.flush())
      return make_error(ErrorCode::io,
                        "could not hand the update to the installer in " + ticked(*hand_over));
  }
  fs::permissions(*hand_over, fs::perms(0755), ec);
  std::vector<std::string> argv = env.elevation;
  const fs::path self = env.self.empty() ? current_executable() : env.self;
  argv.insert(argv.end(), {self.string(), kInstallUpdateFlag, archive_file.string(),
                           signature_path.string(), bundle.string()});
  std::string diagnostics;
  const int status = env.run(argv, diagnostics);
  if (status == 0) return ok_status();
  const std::string why = last_line(diagnostics);
  return make_error(ErrorCode::refused, why.empty()
                                            ? std::string(kMoveIntoPlaceFailed)
                                            : std::string(kMoveIntoPlaceFailed) + ": " + why);
}

}  // namespace

Status install_bundle(std::span<const std::uint8_t> archive, std::string_view signature_file,
                      const fs::path& bundle_in, const InstallEnv& env) {
  std::error_code ec;
  const fs::path bundle = fs::absolute(bundle_in, ec).lexically_normal();
  if (ec || bundle.filename().empty())
    return make_error(ErrorCode::invalid_argument, "invalid bundle path " + ticked(bundle_in));
  // Only ever over a bundle of ours; nothing is touched otherwise.
  if (auto installed = read_bundle(bundle); !installed)
    return make_error(ErrorCode::refused,
                      "Refusing to install the update: " + installed.error().message);

  // Unpack beside the bundle (or where told), so that the swap is a rename.
  const fs::path unpack_parent = env.temp_parent.empty() ? bundle.parent_path() : env.temp_parent;
  auto unpack = make_temp_dir(unpack_parent, ".quorlan-update-");
  if (!unpack) {
    if (unpack.error().code == ErrorCode::refused && env.temp_parent.empty())
      return install_elevated(archive, signature_file, bundle, env);
    return unpack.error();
  }
  TempTree unpacked(*unpack);
  if (auto st = extract_bundle_archive(archive, *unpack); !st) return st;
  if (auto fresh = read_bundle(*unpack); !fresh)
    return make_error(ErrorCode::refused,
                      "The update does not hold a Quorlan bundle: " + fresh.error().message);

  TempTree staged;
  auto ready = stage_beside(*unpack, bundle, env, staged);
  if (!ready) {
    if (ready.error().code == ErrorCode::refused)
      return install_elevated(archive, signature_file, bundle, env);
    return ready.error();
  }
  auto swapped = swap_bundle(bundle, *ready, env);
  if (!swapped && swapped.error().code == ErrorCode::refused) {
    std::error_code removed;
    fs::remove_all(unpacked.path, removed);
    unpacked.path.clear();
    return install_elevated(archive, signature_file, bundle, env);
  }
  return swapped;
}

}  // namespace quorlan::updater
