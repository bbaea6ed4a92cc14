// Test fixtures for the updater: temporary folders, tar.gz archives built with
// libarchive's writer, and minisign keys and signatures made by the real
// minisign tool.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"

// POSIX leaves this declaration to the program. run passes it on so that children get the test's
// own environment.
extern char** environ;

namespace quorlan::testing {

// A file that cannot be opened reads as an empty string, which run relies on when nothing was
// started.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates missing parent folders first. The stream is a temporary, closed at the end of its
// statement, so the permissions are set on a finished file and the umask has no say in them.
inline void write_file(const std::filesystem::path& p, const std::string& text,
                       std::filesystem::perms perms = std::filesystem::perms::owner_read |
                                                      std::filesystem::perms::owner_write) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  std::filesystem::permissions(p, perms);
}

// Runs argv without a shell; returns the exit status and standard output.
struct RunResult {
  // Stays -1 when the program could not be started.
  int status = -1;
  std::string out;
};
// Sends standard output to a file in scratch and reads it after the child has ended, so no pipe
// can fill up and block it. Calls that share a scratch folder must not overlap, as the file name
// is fixed. Standard error is left alone and appears with the test's own.
inline RunResult run(std::vector<std::string> argv, const std::filesystem::path& scratch) {
  const std::filesystem::path out_file = scratch / ".run-stdout";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // A program that reads its input gets end of file at once instead of waiting for the terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> c_argv;
  for (auto& a : argv) c_argv.push_back(a.data());
  // posix_spawnp finds the end of the arguments by this null pointer. The others point into argv,
  // which lives until the function returns.
  c_argv.push_back(nullptr);
  pid_t pid = 0;
  RunResult r;
  if (posix_spawnp(&pid, c_argv[0], &actions, nullptr, c_argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A normal exit gives its own status; a death by signal gives 128 plus the signal, so SIGKILL
    // (9) becomes 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  r.out = read_file(out_file);
  std::filesystem::remove(out_file);
  return r;
}

inline std::string base64(const std::string& bytes) {
  // sodium_init returns 1 when the library is already set up, so only a negative result is a
  // failure.
  if (sodium_init() < 0) return {};
  // The computed length includes a terminating NUL: 3 bytes need 4 characters plus 1, and the
  // resize below brings 5 back to 4.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// ---------------------------------------------------------------------------
// Archives

struct Entry {
  enum Kind { File, Dir, Symlink, Hardlink, CharDevice, Fifo } kind = File;
  std::string path;
  std::string content;  // File: data; Symlink/Hardlink: target
  unsigned mode = 0644;
};

// Writes the entries in the given order and with their paths as given, so tests can also build
// archives with odd or hostile contents. With gzip false the result is a plain tar.
inline std::string make_tgz(const std::vector<Entry>& entries, bool gzip = true) {
  archive* a = archive_write_new();
  if (gzip) archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // libarchive writes into this fixed 16 MiB buffer, so the finished archive has to fit in it.
  std::string buffer(16 * 1024 * 1024, '\0');
  size_t used = 0;
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const auto& e : entries) {
    archive_entry* ae = archive_entry_new();
    archive_entry_set_pathname(ae, e.path.c_str());
    archive_entry_set_perm(ae, e.mode);
    // A fixed time keeps the clock out of the entry headers.
    archive_entry_set_mtime(ae, 1700000000, 0);
    switch (e.kind) {
      case Entry::File:
        archive_entry_set_filetype(ae, AE_IFREG);
        // The tar header comes before the data and states its length, so the size must be known
        // before archive_write_header.
        archive_entry_set_size(ae, static_cast<la_int64_t>(e.content.size()));
        break;
      case Entry::Dir:
        archive_entry_set_filetype(ae, AE_IFDIR);
        break;
      case Entry::Symlink:
        archive_entry_set_filetype(ae, AE_IFLNK);
        archive_entry_set_symlink(ae, e.content.c_str());
        break;
      case Entry::Hardlink:
        // A hard link is a regular file with a link target and no data of its own, hence the size
        // 0.
        archive_entry_set_filetype(ae, AE_IFREG);
        archive_entry_set_hardlink(ae, e.content.c_str());
        archive_entry_set_size(ae, 0);
        break;
      case Entry::CharDevice:
        archive_entry_set_filetype(ae, AE_IFCHR);
        archive_entry_set_rdevmajor(ae, 1);
        archive_entry_set_rdevminor(ae, 3);
        break;
      case Entry::Fifo:
        archive_entry_set_filetype(ae, AE_IFIFO);
        break;
    }
    archive_write_header(a, ae);
    if (e.kind == Entry::File && !e.content.empty())
      archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(ae);
  }
  // Closing flushes the compressor and the end of the archive, so used is final only from here on
  // and the resize must come later.
  archive_write_close(a);
  archive_write_free(a);
  buffer.resize(used);
  return buffer;
}

// A view, not a copy: the string must outlive the span and stay unchanged while it is used.
inline std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline std::string marker_json(const std::string& version) {
  return "{\"name\": \"Quorlan\", \"version\": \"" + version + "\"}\n";
}

// A bundle "Quorlan" whose executable script prints its version.
inline std::vector<Entry> bundle_entries(const std::string& version) {
  return {
      {Entry::Dir, "Quorlan/", "", 0755},
      {Entry::File, "Quorlan/quorlan", "#!/bin/sh\necho " + version + "\n", 0755},
      {Entry::File, "Quorlan/quorlan-bundle.json", marker_json(version), 0644},
      {Entry::Dir, "Quorlan/icons/", "", 0755},
      {Entry::File, "Quorlan/icons/tray-icon.png", "PNG " + version, 0644},
      {Entry::Symlink, "Quorlan/current", "quorlan", 0777},
  };
}

// Puts the same three files on disk as bundle_entries packs, but without the current link.
inline void write_bundle(const std::filesystem::path& dir, const std::string& version) {
  write_file(dir / "quorlan", "#!/bin/sh\necho " + version + "\n", std::filesystem::perms(0755));
  write_file(dir / "quorlan-bundle.json", marker_json(version));
  write_file(dir / "icons/tray-icon.png", "PNG " + version);
}

// The version the bundle's executable reports, or "" when it does not run.
inline std::string run_bundle(const std::filesystem::path& bundle,
                              const std::filesystem::path& scratch) {
  const RunResult r = run({(bundle / "quorlan").string()}, scratch);
  // The output keeps echo's line end, so version 0.2.0 comes back as "0.2.0\n".
  return r.status == 0 ? r.out : std::string();
}

// Runs `body` in a child process and answers how it ended: its exit status,
// or 128 + the signal that ended it. A step hook that raises SIGKILL inside
// `body` is a process killed at that step.
inline int in_child(const std::function<int()>& body) {
  const pid_t pid = fork();
  // _exit skips the exit handlers and static destructors the child inherited from the test
  // process. Only the status gets back, so changes body makes to variables are lost to the parent.
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Every entry below `root` with its type, mode, owner and (for files and
// links) content: two equal snapshots mean nothing was changed.
inline std::string snapshot(const std::filesystem::path& root) {
  std::string out;
  std::vector<std::string> lines;
  std::error_code ec;
  // The error code overloads keep a missing root from throwing; it gives an empty snapshot. Links
  // to folders are listed but not entered.
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    // lstat describes a link itself; stat would report its target and the link branch below would
    // not be reached.
    lstat(it->path().c_str(), &st);
    std::string line = it->path().lexically_relative(root).string() + " " +
                       std::to_string(st.st_mode) + " " + std::to_string(st.st_uid);
    if (S_ISLNK(st.st_mode)) line += " -> " + std::filesystem::read_symlink(it->path()).string();
    if (S_ISREG(st.st_mode)) line += " " + read_file(it->path());
    lines.push_back(line);
  }
  // Directory order is unspecified, so unsorted lines could differ between two walks of the same
  // tree.
  std::sort(lines.begin(), lines.end());
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// ---------------------------------------------------------------------------
// minisign

struct MinisignKey {
  std::filesystem::path pub, sec;
  // Encodes the whole public key file, with its comment line, not just the key.
  std::string pub_b64() const { return base64(read_file(pub)); }
};

// -W makes a key without a password, so sign can run with no one to type it, and -f replaces an
// earlier key of the same name.
inline MinisignKey make_key(const std::filesystem::path& dir, const std::string& name) {
  MinisignKey k{dir / (name + ".pub"), dir / (name + ".key")};
  const RunResult r =
      run({"minisign", "-G", "-W", "-f", "-p", k.pub.string(), "-s", k.sec.string()}, dir);
  EXPECT_EQ(r.status, 0) << "minisign -G failed";
  return k;
}

// The trusted comment release signing writes for `version`.
inline std::string comment_for(const std::string& version) {
  return "Quorlan version:" + version + " file:Quorlan-" + version + ".tar.gz";
}

// base64 of the signature file minisign writes for `data`.
inline std::string sign(
    const MinisignKey& key, const std::string& data, const std::filesystem::path& dir,
    bool legacy = false,
    const std::string& trusted_comment = "Quorlan version:0.2.0 file:update.tar.gz") {
  const std::filesystem::path file = dir / "signed-data";
  const std::filesystem::path sig = dir / "signed-data.minisig";
  write_file(file, data);
  std::vector<std::string> argv = {"minisign", "-S",           "-s", key.sec.string(),
                                   "-m",       file.string(),  "-x", sig.string(),
                                   "-t",       trusted_comment};
  // Inserted at index 2, right behind -S, giving minisign -S -l -s and so on; it asks for the
  // older format that signs the data without hashing it first.
  if (legacy) argv.insert(argv.begin() + 2, "-l");
  const RunResult r = run(argv, dir);
  EXPECT_EQ(r.status, 0) << "minisign -S failed";
  const std::string text = read_file(sig);
  std::filesystem::remove(file);
  std::filesystem::remove(sig);
  return base64(text);
}

}  // namespace quorlan::testing
