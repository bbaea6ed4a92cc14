#pragma once
// The service's store: one SQLite file (WAL) with the team (people,
// workspaces, members, favourites, working hours, holiday calendars and
// holiday dates), approval codes, sessions, sign-in links and browser
// sessions (each secret kept only as a digest keyed with the server key beside
// the file) and usage events. Only its owner may read it (store_files.h). The schema is versioned;
// migrations run at open, and a file written by a newer service is refused. Several processes may
// use the file at once (the service and `quorlan-service admin`); the team snapshot is rebuilt
// whenever anyone has committed a change.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "dates.h"
#include "holiday_data.h"
#include "team.h"
#include "sqlite.h"
#include "store_files.h"

namespace quorlan::service {

class Store {
 public:
  // The schema version this build writes.
  static constexpr std::int64_t kSchemaVersion = 3;

  // Opens or creates the store (and its folder), applying migrations and
  // narrowing the modes of its files (narrowed() says which).
  static Result<std::unique_ptr<Store>> open(const std::string& path);
  // $XDG_DATA_HOME/quorlan-service/quorlan.db, with ~/.local/share when unset.
  static std::string default_path();

  // Whether the store holds no people.
  Result<bool> empty();
  // Replaces all team data with a document in the seed's shape, checked first.
  // People keep the account of the stored person with their email address; an
  // account id that was ever someone else's is replaced with a fresh one. The
  // lines say whose account differs from the document.
  Result<std::vector<std::string>> import_team(std::string_view seed_json);
  // Changes the team document in one immediate transaction: read, `change`,
  // check, write, so that changes made at the same time never undo each other.
  // `new_account` hands out account ids nobody ever had. A failure of
  // `change` writes nothing.
  using TeamChange =
      std::function<Status(Json& doc, const std::function<std::int64_t()>& new_account)>;
  Status update_team(const TeamChange& change);
  // The team data in the seed's shape.
  Result<Json> export_team();
  // The team as it stands; rebuilt only after a change by anyone.
  Result<std::shared_ptr<const Team>> team();

  // The years whose holidays the store holds.
  Result<std::vector<int>> holiday_years();
  // Replaces the holidays of `years` with `records` (all of them in those
  // years) in one transaction.
  Status import_holidays(const std::vector<int>& years, const std::vector<HolidayRecord>& records);
  // The stored holidays of these countries (named as people list them).
  Result<std::vector<HolidayRecord>> holiday_records(const std::set<std::string>& countries);

  // Values the service keeps for the admin commands (e.g. its public origin).
  Result<std::optional<std::string>> setting(const std::string& name);
  Status set_setting(const std::string& name, const std::string& value);

  // Adds a usage event an account's app reported.
  Status add_usage_event(std::int64_t account, const std::string& name, TimePoint at);

  // Runs `work` inside one write transaction under the store's lock; nothing
  // is written unless it succeeds.
  Status write(const std::function<Status(sql::Database&)>& work);
  // Runs `work` under the store's lock without a transaction.
  template <class F>
  auto locked(F&& work) {
    std::lock_guard lock(mutex_);
    return work(*db_);
  }

  // Writes a consistent copy of the store to `dest` and of its server key to
  // `dest`.key, both 0600, each whole or not at all (written beside, then
  // renamed into place), while others go on using the store. A copy opens as a
  // store of its own: restoring is putting both files back.
  Status backup(const std::string& dest);

  const std::string& path() const { return path_; }
  // Keys the digests of the secrets the store keeps.
  const ServerKey& key() const { return key_; }
  // A line per file or folder whose mode open() narrowed.
  const std::vector<std::string>& narrowed() const { return narrowed_; }

 private:
  Store(std::unique_ptr<sql::Database> db, std::string path, ServerKey key)
      : db_(std::move(db)), path_(std::move(path)), key_(std::move(key)) {}
  Status migrate();

  std::unique_ptr<sql::Database> db_;
  std::string path_;
  ServerKey key_;
  std::vector<std::string> narrowed_;
  std::mutex mutex_;
  std::optional<std::int64_t> team_version_;
  std::shared_ptr<const Team> team_;
};

// Nanoseconds since the epoch, as times are kept in the store.
std::int64_t to_store_time(TimePoint t);
TimePoint from_store_time(std::int64_t ns);

}  // namespace quorlan::service
