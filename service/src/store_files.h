#pragma once
// The files of a store on disk: its folder is 0700 and the database, its -wal
// and -shm files and the server key are 0600, whatever the umask. A store
// found with wider modes is tightened when it is opened, and each change is
// reported. The server key (32 random bytes, made on first use, kept beside the
// store as FILE.key) keys the digests of every secret the store keeps: codes,
// tokens, sign-in links and browser sessions.

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quorlan::service {

// Creates the folder and the database file when missing and narrows the modes
// of what exists. Returns one line per path whose mode was narrowed. A shared
// folder the service does not own alone (not ours, or sticky like /tmp) is
// left as it is.
Result<std::vector<std::string>> secure_store_files(const std::string& db_path);

class ServerKey {
 public:
  // Reads FILE.key beside the store, or makes it (atomically, so two processes
  // starting at once agree on one key).
  static Result<ServerKey> load_or_create(const std::string& db_path);
  // A key given directly (tests of digests).
  explicit ServerKey(std::string key) : key_(std::move(key)) {}

  // HMAC-SHA-256 of `secret` for one `purpose` ("code", "access", ...), in hex.
  // Different purposes give unrelated digests of the same text.
  std::string digest(std::string_view purpose, std::string_view secret) const;
  // The same MAC as URL-safe base64 of 256 bits: a secret derived from another.
  std::string derive(std::string_view purpose, std::string_view secret) const;

 private:
  std::string key_;
};

}  // namespace quorlan::service
