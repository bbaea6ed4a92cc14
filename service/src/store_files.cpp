#include "store_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "auth.h"
#include "common/hex.h"

namespace quorlan::service {
namespace {

std::string mode_text(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

Error io_error(const std::string& what, const std::string& path) {
  return make_error(ErrorCode::io, what + " " + path + ": " + std::strerror(errno));
}

// Narrows `path` to `wanted` when it allows more; a line when it did.
Status narrow(const std::string& path, mode_t wanted, std::vector<std::string>& notes) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return io_error("cannot inspect", path);
  }
  if (S_ISLNK(st.st_mode)) return {};  // the target is narrowed through its own name
  // Tests for bits beyond `wanted`, not for equality: 0644 against 0600 leaves 0044 and is
  // narrowed, while 0400 leaves nothing and stays as it is.
  if ((st.st_mode & 0777 & ~wanted) == 0) return {};
  if (::chmod(path.c_str(), wanted) != 0) return io_error("cannot narrow the mode of", path);
  notes.push_back("narrowed " + path + " from " + mode_text(st.st_mode) + " to " +
                  mode_text(wanted));
  return {};
}

}  // namespace

Result<std::vector<std::string>> secure_store_files(const std::string& db_path) {
  std::vector<std::string> notes;
  auto folder = std::filesystem::path(db_path).parent_path();
  if (!folder.empty()) {
    // Missing folders are made private; an existing one only when it is ours alone.
    std::error_code ec;
    if (!std::filesystem::exists(folder, ec)) {
      auto parent = folder.parent_path();
      if (!parent.empty()) std::filesystem::create_directories(parent, ec);
      if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return io_error("cannot create the folder", folder.string());
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return io_error("cannot inspect", folder.string());
    bool shared = st.st_uid != ::geteuid() || (st.st_mode & S_ISVTX);
    if (!shared)
      if (auto s = narrow(folder.string(), 0700, notes); !s) return std::move(s).error();
  }
  // A new store file is made 0600 before SQLite opens it. An existing one is
  // never opened here: closing a descriptor of the file would drop every POSIX
  // lock this process holds on it, the locks of its open SQLite connection
  // among them, and another process would then take itself for the store's
  // last user and remove the write-ahead log still in use.
  int fd = ::open(db_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    ::close(fd);
  } else if (errno != EEXIST) {
    return io_error("cannot open", db_path);
  } else {
    struct stat st {};
    if (::lstat(db_path.c_str(), &st) != 0) return io_error("cannot inspect", db_path);
    if (S_ISLNK(st.st_mode)) {
      errno = ELOOP;
      return io_error("cannot open", db_path);
    }
  }
  for (const char* suffix : {"", "-wal", "-shm", "-journal", ".key"})
    if (auto s = narrow(db_path + suffix, 0600, notes); !s) return std::move(s).error();
  return notes;
}

Result<ServerKey> ServerKey::load_or_create(const std::string& db_path) {
  const std::string path = db_path + ".key";
  // A first pass that finds no key makes one and the second reads it back, so the creator and the
  // loser of a race return by the same path.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      // Larger than the 65 bytes of a key file, so an overlong file fails the length test and is
      // not cut down to a valid-looking key.
      char buf[128];
      ssize_t n = ::read(fd, buf, sizeof buf);
      ::close(fd);
      std::string text(buf, n > 0 ? static_cast<size_t>(n) : 0);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      std::string key;
      if (text.size() == 64)
        for (size_t i = 0; i < 64; i += 2) {
          int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
          if (hi < 0 || lo < 0) break;
          key += static_cast<char>(hi * 16 + lo);
        }
      // A malformed file is an error and is not replaced, because a new key would match none of
      // the digests already stored.
      if (key.size() != 32)
        return make_error(ErrorCode::io, path + " is not a server key (64 hex digits)");
      return ServerKey(std::move(key));
    }
    if (errno != ENOENT) return io_error("cannot read the server key", path);
    // Written whole under a temporary name, then linked into place: a second
    // process either finds the finished key or loses the race and reads it.
    unsigned char raw[32];
    if (RAND_bytes(raw, sizeof raw) != 1) return make_error("the system random generator failed");
    static const char* kHex = "0123456789abcdef";
    std::string text;
    for (unsigned char b : raw) {
      text += kHex[b >> 4];
      text += kHex[b & 15];
    }
    text += "\n";
    std::string temp = path + ".tmp-" + std::to_string(::getpid()) + "-" + random_token(8);
    int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) return io_error("cannot create the server key", temp);
    // fchmod sets the exact mode whatever the umask, and fsync puts the content on disk before the
    // final name points to it.
    bool written = ::fchmod(out, 0600) == 0 &&
                   ::write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                   ::fsync(out) == 0;
    ::close(out);
    if (!written) {
      ::unlink(temp.c_str());
      return io_error("cannot write the server key", temp);
    }
    // link fails with EEXIST where rename would overwrite, so a key another process has already
    // put in place survives.
    int linked = ::link(temp.c_str(), path.c_str());
    // Kept because unlink may change errno before the result is examined.
    int link_errno = errno;
    ::unlink(temp.c_str());
    if (linked != 0 && link_errno != EEXIST) {
      errno = link_errno;
      return io_error("cannot store the server key", path);
    }
  }
  return make_error(ErrorCode::io, "cannot read the server key " + path);
}

std::string ServerKey::digest(std::string_view purpose, std::string_view secret) const {
  std::string message(purpose);
  // The zero byte marks where the purpose ends; without it "ab" + "c" and "a" + "bc" would give
  // the same digest.
  message += '\0';
  message += secret;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &len);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[mac[i] >> 4];
    out += kHex[mac[i] & 15];
  }
  return out;
}

std::string ServerKey::derive(std::string_view purpose, std::string_view secret) const {
  std::string hex = digest(purpose, secret), raw;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    raw += static_cast<char>(hex_value(hex[i]) * 16 + hex_value(hex[i + 1]));
  return url_safe_base64(raw);
}

}  // namespace quorlan::service
