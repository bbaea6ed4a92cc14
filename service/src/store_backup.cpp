// Backups of a live store: SQLite's online backup into a file of the owner's
// alone, and a copy of the server key beside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "store.h"

namespace quorlan::service {
namespace {

namespace fs = std::filesystem;

Error io_error(const std::string& what, const std::string& path) {
  return make_error(ErrorCode::io, what + " " + path + ": " + std::strerror(errno));
}

// An empty file of this user's alone beside `dest`, for writing it whole.
Result<std::string> temp_beside(const std::string& dest) {
  std::string name = dest + ".tmp-XXXXXX";
  // mkstemp() fills in the Xs in place, hence name.data(). Sharing the folder of dest keeps the
  // later rename on one file system.
  int fd = ::mkstemp(name.data());
  if (fd < 0) return io_error("cannot create a file beside", dest);
  ::fchmod(fd, 0600);
  ::close(fd);
  return name;
}

Status sync_and_rename(const std::string& temp, const std::string& dest) {
  int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  // The data must reach the disk before the rename, or a crash could leave dest naming an
  // incomplete file.
  bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!synced || ::rename(temp.c_str(), dest.c_str()) != 0) {
    // Built before the unlink, which may change the errno that io_error() reads.
    Error e = io_error("cannot write", dest);
    ::unlink(temp.c_str());
    return e;
  }
  return Status();
}

Status copy_key(const std::string& from, const std::string& dest) {
  std::error_code ec;
  auto temp = temp_beside(dest);
  if (!temp) return std::move(temp).error();
  // The temporary file already exists, so the copy must be allowed to overwrite it.
  fs::copy_file(from, *temp, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    ::unlink(temp->c_str());
    return make_error(ErrorCode::io, "cannot copy the server key " + from + ": " + ec.message());
  }
  return sync_and_rename(*temp, dest);
}

}  // namespace

Status Store::backup(const std::string& dest) {
  std::error_code ec;
  if (dest.empty()) return make_error(ErrorCode::invalid_argument, "the backup needs a file name");
  // equivalent() compares the files themselves, so another spelling of the path or a link to the
  // store is caught. For a dest that does not exist it gives false, and the backup goes on.
  if (fs::equivalent(dest, path_, ec) || fs::equivalent(dest, path_ + ".key", ec))
    return make_error(ErrorCode::invalid_argument,
                      "the backup " + dest + " would replace the store itself");
  auto temp = temp_beside(dest);
  if (!temp) return std::move(temp).error();
  // The database is built under the temporary name, so a failed copy leaves an earlier backup at
  // dest untouched.
  Status copied = locked([&](sql::Database& db) { return db.backup_into(*temp); });
  if (!copied) {
    ::unlink(temp->c_str());
    ::unlink((*temp + "-journal").c_str());
    return copied;
  }
  if (auto s = sync_and_rename(*temp, dest); !s) return s;
  return copy_key(path_ + ".key", dest + ".key");
}

}  // namespace quorlan::service
