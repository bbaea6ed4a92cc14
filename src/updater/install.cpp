#include "updater/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>

extern char** environ;

namespace quorlan::updater {

namespace {

std::string ticked(const fs::path& p) { return "`" + p.string() + "`"; }

// ---------------------------------------------------------------------------
// Entry paths

// The components of an archive path without "" and "."; nullopt when it has "..".
std::optional<std::vector<std::string>> components(std::string_view path) {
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
  if (!raw) return Error{std::string("refusing an archive ") + what + " whose name cannot be read"};
  const std::string_view path(raw);
  if (path.starts_with('/'))
    return Error{std::string("refusing archive ") + what +
                 " with an absolute path: " + ticked(raw)};
  auto parts = components(path);
  if (!parts)
    return Error{std::string("refusing archive ") + what +
                 " with `..` in its path: " + ticked(raw)};
  if (!parts->empty()) parts->erase(parts->begin());
  return std::move(*parts);
}

// Resolves a symbolic link's target against the link's folder without leaving
// the bundle and without passing through another link of the archive.
Status check_symlink_target(const std::vector<std::string>& link, const char* raw_target,
                            const std::set<std::string>& symlinks) {
  const std::string shown = join(link);
  if (!raw_target || !*raw_target)
    return Error{"refusing symbolic link " + ticked(shown) + " without a target"};
  const std::string_view target(raw_target);
  if (target.starts_with('/'))
    return Error{"refusing symbolic link " + ticked(shown) +
                 " to an absolute path: " + ticked(raw_target)};
  std::vector<std::string> at(link.begin(), link.end() - 1);
  size_t start = 0;
  while (start <= target.size()) {
    const size_t slash = target.find('/', start);
    const std::string_view c =
        target.substr(start, slash == std::string_view::npos ? target.npos : slash - start);
    if (c == "..") {
      if (at.empty())
        return Error{"refusing symbolic link " + ticked(shown) +
                     " leading outside the bundle: " + ticked(raw_target)};
      at.pop_back();
    } else if (!c.empty() && c != ".") {
      at.emplace_back(c);
      if (slash != std::string_view::npos && symlinks.count(join(at)))
        return Error{"refusing symbolic link " + ticked(shown) +
                     " through another link: " + ticked(raw_target)};
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return ok_status();
}

bool inside(const fs::path& root, const fs::path& p) {
  auto r = root.begin(), q = p.begin();
  for (; r != root.end(); ++r, ++q)
    if (q == p.end() || *r != *q) return false;
  return true;
}

// After extraction: every link, resolved on disk, stays inside the folder.
Status check_links_on_disk(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    const fs::path resolved = fs::weakly_canonical(it->path(), ec);
    if (ec || !inside(root, resolved))
      return Error{"refusing symbolic link " + ticked(fs::relative(it->path(), root)) +
                   " leading outside the bundle"};
  }
  if (ec) return Error{"could not check the extracted bundle: " + ec.message()};
  return ok_status();
}

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

std::string archive_message(archive* a, const char* fallback) {
  const char* s = archive_error_string(a);
  return s && *s ? s : fallback;
}

}  // namespace

// ---------------------------------------------------------------------------
// Extraction

Status extract_bundle_archive(std::span<const std::uint8_t> data, const fs::path& destination) {
  std::error_code ec;
  const fs::path root = fs::canonical(destination, ec);  // no links in the prefix we write below
  if (ec)
    return Error{"could not open the extraction folder " + ticked(destination) + ": " +
                 ec.message()};

  ArchivePtr in(archive_read_new());
  ArchivePtr out(archive_write_disk_new());
  if (!in || !out) return Error{"could not create an archive reader"};
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_memory(in.get(), data.data(), data.size()) != ARCHIVE_OK)
    return Error{"could not read the update archive: " +
                 archive_message(in.get(), "not a gzip'd tar archive")};

  std::set<std::string> symlinks, files;
  std::optional<mode_t> top_mode;
  size_t written = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN)
      return Error{"could not read the update archive: " +
                   archive_message(in.get(), "damaged archive")};
    if (archive_filter_code(in.get(), 0) != ARCHIVE_FILTER_GZIP)
      return Error{"could not read the update archive: it is not gzip-compressed"};

    const char* raw = archive_entry_pathname(entry);
    auto rel = inside_path(raw, "entry");
    if (!rel) return Error{rel.error()};
    const mode_t type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);

    if (rel->empty()) {
      if (type != AE_IFDIR || hardlink)
        return Error{"refusing archive entry outside the bundle folder: " + ticked(raw ? raw : "")};
      top_mode = archive_entry_perm(entry);
      continue;
    }
    const std::string rel_text = join(*rel);
    for (size_t i = 1; i < rel->size(); ++i)
      if (symlinks.count(join(*rel, 0, i)))
        return Error{"refusing archive entry through a symbolic link: " + ticked(raw)};

    if (hardlink) {
      auto target = inside_path(hardlink, "hard link");
      if (!target) return Error{target.error()};
      if (!files.count(join(*target)))
        return Error{"refusing hard link " + ticked(rel_text) +
                     " to a file outside the bundle: " + ticked(hardlink)};
      archive_entry_set_hardlink(entry, (root / join(*target)).c_str());
    } else if (type == AE_IFLNK) {
      if (auto st = check_symlink_target(*rel, archive_entry_symlink(entry), symlinks); !st)
        return st;
      symlinks.insert(rel_text);
    } else if (type == AE_IFREG) {
      files.insert(rel_text);
    } else if (type != AE_IFDIR) {
      return Error{"refusing archive entry " + ticked(raw) +
                   ": devices, pipes and sockets are not allowed"};
    }
    // A later entry of the same name must not leave an older kind behind.
    if (type != AE_IFLNK) symlinks.erase(rel_text);

    // No set-id or sticky bits; folders stay usable by their owner.
    mode_t perm = archive_entry_perm(entry) & 0777;
    if (type == AE_IFDIR) perm |= 0700;
    archive_entry_set_perm(entry, perm);
    archive_entry_set_pathname(entry, (root / rel_text).c_str());

    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
      return Error{"could not unpack " + ticked(rel_text) + ": " +
                   archive_message(out.get(), "write failed")};
    if (!hardlink && type == AE_IFREG && archive_entry_size(entry) > 0) {
      const void* buf;
      size_t size;
      la_int64_t offset;
      int r;
      while ((r = archive_read_data_block(in.get(), &buf, &size, &offset)) == ARCHIVE_OK) {
        if (archive_write_data_block(out.get(), buf, size, offset) < ARCHIVE_WARN)
          return Error{"could not unpack " + ticked(rel_text) + ": " +
                       archive_message(out.get(), "write failed")};
      }
      if (r != ARCHIVE_EOF)
        return Error{"could not read the update archive: " +
                     archive_message(in.get(), "damaged archive")};
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
      return Error{"could not unpack " + ticked(rel_text) + ": " +
                   archive_message(out.get(), "write failed")};
    ++written;
  }
  if (archive_write_close(out.get()) < ARCHIVE_WARN)
    return Error{"could not unpack the update: " + archive_message(out.get(), "write failed")};
  if (written == 0) return Error{"the update archive holds no files"};
  if (auto st = check_links_on_disk(root); !st) return st;
  fs::permissions(root, static_cast<fs::perms>((top_mode.value_or(0755) & 0777) | 0700), ec);
  return ok_status();
}

// ---------------------------------------------------------------------------
// Paths of the running program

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

namespace {

std::error_code move_path(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec != std::errc::cross_device_link) return ec;
  ec.clear();
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove_all(to, ignored);
    return ec;
  }
  fs::remove_all(from, ec);
  return ec;
}

int run_pkexec(const std::vector<std::string>& argv) {
  std::vector<std::string> args = argv;
  std::vector<char*> c_argv;
  for (auto& a : args) c_argv.push_back(a.data());
  c_argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, c_argv[0], nullptr, nullptr, c_argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Result<fs::path> make_temp_dir(const fs::path& parent, const char* prefix) {
  std::string tmpl = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (!mkdtemp(tmpl.data()))
    return Error{std::error_code(errno, std::generic_category()).message()};
  return fs::path(tmpl);
}

std::string random_suffix() {
  std::random_device rd;
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s;
  for (int i = 0; i < 12; ++i) s += kChars[rd() % 36];
  return s;
}

bool is_permission_error(const std::error_code& ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

// Removes the temporary folders on every way out, unless told to keep one.
struct TempFolders {
  fs::path backup, extract;
  bool keep_backup = false;
  ~TempFolders() {
    std::error_code ec;
    if (!extract.empty()) fs::remove_all(extract, ec);
    if (!backup.empty() && !keep_backup) fs::remove_all(backup, ec);
  }
};

}  // namespace

InstallEnv default_install_env() {
  InstallEnv env;
  env.move = move_path;
  env.run_elevated = run_pkexec;
  return env;
}

std::vector<std::string> elevated_replace_argv(const fs::path& bundle, const fs::path& replacement,
                                               const fs::path& aside) {
  // $1 bundle, $2 replacement, $3 aside: only ever expanded inside double quotes.
  static constexpr const char* kScript =
      "mv -T -- \"$1\" \"$3\" || exit 1\n"
      "if mv -T -- \"$2\" \"$1\"; then rm -rf -- \"$3\"; exit 0; fi\n"
      "mv -T -- \"$3\" \"$1\"\n"
      "exit 1\n";
  return {"pkexec",
          "/bin/sh",
          "-c",
          kScript,
          "quorlan-update",
          bundle.string(),
          replacement.string(),
          aside.string()};
}

Status install_bundle(std::span<const std::uint8_t> archive, const fs::path& bundle_in,
                      const InstallEnv& env) {
  std::error_code ec;
  const fs::path bundle = fs::absolute(bundle_in, ec).lexically_normal();
  if (ec || bundle.filename().empty()) return Error{"invalid bundle path " + ticked(bundle_in)};

  // 1. Two temporary folders, beside the bundle when possible so that the moves
  //    below are renames on one file system.
  TempFolders temp;
  std::vector<fs::path> parents;
  if (!env.temp_parent.empty())
    parents.push_back(env.temp_parent);
  else
    parents = {bundle.parent_path(), fs::temp_directory_path(ec)};
  std::string why;
  for (const auto& parent : parents) {
    if (parent.empty()) continue;
    auto backup = make_temp_dir(parent, ".quorlan-backup-");
    if (!backup) {
      why = backup.error();
      continue;
    }
    auto extract = make_temp_dir(parent, ".quorlan-update-");
    if (!extract) {
      why = extract.error();
      fs::remove_all(*backup, ec);
      continue;
    }
    temp.backup = *backup;
    temp.extract = *extract;
    break;
  }
  if (temp.extract.empty()) return Error{"could not create a temporary folder: " + why};

  // 2. Unpack; nothing of the installed bundle has changed yet.
  if (auto st = extract_bundle_archive(archive, temp.extract); !st) return st;

  // 3. Move the current bundle aside.
  const fs::path aside = temp.backup / "current_app";
  if (const std::error_code moved = env.move(bundle, aside)) {
    if (!is_permission_error(moved))
      return Error{"could not move the current app " + ticked(bundle) +
                   " aside: " + moved.message()};
    // 4. Not ours to change: replace it with administrator rights.
    const fs::path elevated_aside =
        bundle.parent_path() / (bundle.filename().string() + ".old-" + random_suffix());
    const int status =
        env.run_elevated(elevated_replace_argv(bundle, temp.extract, elevated_aside));
    if (status != 0) return Error{kMoveIntoPlaceFailed};
    temp.extract.clear();  // it is the bundle now
    fs::last_write_time(bundle, fs::file_time_type::clock::now(), ec);
    return ok_status();
  }

  // 6. Move the new bundle in; on failure put the old one back.
  if (fs::exists(fs::symlink_status(bundle, ec))) fs::remove_all(bundle, ec);
  if (const std::error_code moved = env.move(temp.extract, bundle)) {
    std::error_code cleared;
    if (fs::exists(fs::symlink_status(bundle, cleared))) fs::remove_all(bundle, cleared);
    if (const std::error_code restored = env.move(aside, bundle)) {
      temp.keep_backup = true;
      return Error{std::string(kMoveIntoPlaceFailed) + ": " + moved.message() +
                   "; the previous version could not be put back and is kept at " + ticked(aside) +
                   " (" + restored.message() + ")"};
    }
    return Error{std::string(kMoveIntoPlaceFailed) + ": " + moved.message()};
  }
  temp.extract.clear();

  // 7. Touch the bundle so that whoever watches it notices the change.
  fs::last_write_time(bundle, fs::file_time_type::clock::now(), ec);
  // 8. The destructor removes the temporary folders, the old bundle with them.
  return ok_status();
}

}  // namespace quorlan::updater
