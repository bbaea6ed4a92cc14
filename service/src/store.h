#pragma once
// The service's store: one SQLite file (WAL) with the team (people,
// workspaces, members, favourites, working hours, holiday calendars and
// holiday dates), approval codes, sessions with their token digests and usage
// events. The schema is versioned; migrations run at open, and a file written
// by a newer service is refused. Several processes may use the file at once
// (the service and `quorlan-service admin`); the team snapshot is rebuilt
// whenever anyone has committed a change.

#include <cstdint>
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
#include "seed.h"
#include "sqlite.h"

namespace quorlan::service {

class Store {
 public:
  // The schema version this build writes.
  static constexpr std::int64_t kSchemaVersion = 2;

  // Opens or creates the store (and its folder), applying migrations.
  static Result<std::unique_ptr<Store>> open(const std::string& path);
  // $XDG_DATA_HOME/quorlan-service/quorlan.db, with ~/.local/share when unset.
  static std::string default_path();

  // Whether the store holds no people.
  Result<bool> empty();
  // Replaces all team data with a document in the seed's shape, checked first.
  Status import_team(std::string_view seed_json);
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

  const std::string& path() const { return path_; }

 private:
  Store(std::unique_ptr<sql::Database> db, std::string path)
      : db_(std::move(db)), path_(std::move(path)) {}
  Status migrate();

  std::unique_ptr<sql::Database> db_;
  std::string path_;
  std::mutex mutex_;
  std::optional<std::int64_t> team_version_;
  std::shared_ptr<const Team> team_;
};

// Nanoseconds since the epoch, as times are kept in the store.
std::int64_t to_store_time(TimePoint t);
TimePoint from_store_time(std::int64_t ns);

}  // namespace quorlan::service
