// The store's file, schema and locking: opening (and securing) the file,
// migrations from any older schema, and the write transaction under the lock.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "store.h"

namespace quorlan::service {
namespace {

// Migration N brings the schema from version N-1 to N. Never edit a shipped
// one; add the next.
const char* const kMigrations[] = {
    // 1: the team, sign-in and usage events.
    R"sql(
CREATE TABLE meta (name TEXT PRIMARY KEY, value INTEGER NOT NULL);
INSERT INTO meta VALUES ('team_revision', 0);
CREATE TABLE people (
  id INTEGER PRIMARY KEY,
  key TEXT NOT NULL UNIQUE,
  account_id INTEGER UNIQUE,
  email TEXT COLLATE NOCASE,
  record TEXT NOT NULL);
CREATE INDEX people_email ON people(email);
CREATE TABLE workspaces (
  id INTEGER PRIMARY KEY,
  workspace_id TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL);
CREATE TABLE members (
  workspace INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  person INTEGER NOT NULL REFERENCES people(id) ON DELETE CASCADE,
  member_id TEXT NOT NULL,
  position INTEGER NOT NULL,
  PRIMARY KEY (workspace, person));
CREATE TABLE favourites (
  workspace INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  person INTEGER NOT NULL REFERENCES people(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  PRIMARY KEY (workspace, person));
CREATE TABLE zone_hours (
  workspace INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  timezone TEXT NOT NULL,
  hours TEXT NOT NULL,
  position INTEGER NOT NULL,
  PRIMARY KEY (workspace, timezone));
CREATE TABLE person_hours (
  workspace INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  person INTEGER NOT NULL REFERENCES people(id) ON DELETE CASCADE,
  hours TEXT NOT NULL,
  position INTEGER NOT NULL,
  PRIMARY KEY (workspace, person));
CREATE TABLE holiday_calendars (
  country_code TEXT PRIMARY KEY,
  country TEXT NOT NULL,
  rules TEXT NOT NULL,
  position INTEGER NOT NULL);
CREATE TABLE holidays (
  country_code TEXT NOT NULL,
  subdivision TEXT NOT NULL DEFAULT '',
  date TEXT NOT NULL,
  name TEXT NOT NULL,
  PRIMARY KEY (country_code, subdivision, date, name));
CREATE TABLE approval_codes (
  digest BLOB PRIMARY KEY,
  account INTEGER NOT NULL,
  expires_at INTEGER NOT NULL);
CREATE TABLE sessions (
  id INTEGER PRIMARY KEY,
  account INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  refresh_digest BLOB NOT NULL UNIQUE);
CREATE TABLE access_tokens (
  digest BLOB PRIMARY KEY,
  session INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL);
CREATE TABLE usage_events (
  id INTEGER PRIMARY KEY,
  account INTEGER NOT NULL,
  name TEXT NOT NULL,
  at INTEGER NOT NULL);
)sql",
    // 2: dated public holidays from the holiday data, and the years the store has.
    R"sql(
ALTER TABLE holidays ADD COLUMN country TEXT NOT NULL DEFAULT '';
ALTER TABLE holidays ADD COLUMN subdivision_name TEXT NOT NULL DEFAULT '';
ALTER TABLE holidays ADD COLUMN type TEXT NOT NULL DEFAULT 'public';
CREATE INDEX holidays_country ON holidays(country, date);
CREATE TABLE holiday_years (year INTEGER PRIMARY KEY);
)sql",
    // 3: keyed digests, one live code per account with a failure budget, refresh
    // tokens with a grace period and reuse detection, account ids that are never
    // reused, sign-in links and browser sessions.
    R"sql(
DROP TABLE approval_codes;
CREATE TABLE approval_codes (
  digest BLOB PRIMARY KEY,
  account INTEGER NOT NULL UNIQUE,
  expires_at INTEGER NOT NULL,
  failures_at_issue INTEGER NOT NULL);
INSERT INTO meta VALUES ('failed_codes', 0);
INSERT INTO meta SELECT 'next_account', coalesce(max(account_id), 0) + 1 FROM people;
DELETE FROM access_tokens;
DELETE FROM sessions;
ALTER TABLE sessions ADD COLUMN previous_refresh_digest BLOB;
ALTER TABLE sessions ADD COLUMN rotated_at INTEGER;
CREATE TABLE spent_refresh_tokens (
  digest BLOB PRIMARY KEY,
  session INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE);
CREATE TABLE sign_in_links (
  digest BLOB PRIMARY KEY,
  account INTEGER NOT NULL,
  next TEXT NOT NULL,
  expires_at INTEGER NOT NULL);
CREATE TABLE web_sessions (
  digest BLOB PRIMARY KEY,
  account INTEGER NOT NULL,
  expires_at INTEGER NOT NULL);
CREATE TABLE settings (name TEXT PRIMARY KEY, value TEXT NOT NULL);
)sql",
};
// Entry v takes a store from schema version v to v+1, so the array's length is also the version it
// ends at. The assert below ties it to Store::kSchemaVersion, and a migration added without
// raising that constant does not compile.
constexpr std::int64_t kMigrationCount = sizeof kMigrations / sizeof *kMigrations;
static_assert(kMigrationCount == Store::kSchemaVersion);

}  // namespace

// Counts nanoseconds from the clock's epoch, so a time 1.5 seconds after it becomes 1500000000. A
// signed 64-bit count reaches about 292 years to either side.
std::int64_t to_store_time(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The reverse of to_store_time(). If TimePoint ticks are coarser than a nanosecond, the cast drops
// the remainder: with microsecond ticks, 1999 ns comes back as 1 µs.
TimePoint from_store_time(std::int64_t ns) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(ns)));
}

// With XDG_DATA_HOME=/data the result is /data/quorlan-service/quorlan.db. Without it,
// HOME=/home/u gives /home/u/.local/share/quorlan-service/quorlan.db, and an unset or empty HOME
// falls back to the working directory.
std::string Store::default_path() {
  std::string base;
  // A relative value is ignored, since it would make the store's place depend on the directory the
  // process was started in.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : ".") + "/.local/share";
  }
  return base + "/quorlan-service/quorlan.db";
}

// Returns the reason an existing store cannot be written, or nullopt when none is found. A path
// that is not there yet also gives nullopt, which lets open() go on and create it.
std::optional<std::string> Store::read_only_reason(const std::string& path) {
  if (::access(path.c_str(), F_OK) != 0) return std::nullopt;
  // Reads errno at the time of the call, so it has to be used straight after the access() that
  // failed.
  auto why = [](const std::string& what) -> std::string {
    return errno == EROFS ? "its file system is mounted read-only"
                          : "no write permission on " + what;
  };
  if (::access(path.c_str(), W_OK) != 0) return why("the file");
  // The folder is the text before the last slash: "/srv/q.db" gives "/srv", "/q.db" gives "/"
  // rather than an empty string, and a bare "q.db" gives ".".
  const auto slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  // SQLite writes its journal files beside the store.
  if (::access(folder.c_str(), W_OK) != 0) return why("its folder " + folder);
  return std::nullopt;
}

Result<std::unique_ptr<Store>> Store::open(const std::string& path, Access access) {
  if (access == Access::read_only) return open_read_only(path);
  // Asked before anything is changed on disk, so the caller gets the cause in words instead of a
  // failure from a later step.
  if (auto why = read_only_reason(path))
    return make_error(ErrorCode::refused, "the store " + path + " is read-only: " + *why);
  auto narrowed = secure_store_files(path);
  if (!narrowed) return std::move(narrowed).error();
  auto key = ServerKey::load_or_create(path);
  if (!key) return std::move(key).error();
  auto db = sql::Database::open(path);
  if (!db) return std::move(db).error();
  std::unique_ptr<Store> store(new Store(std::move(*db), path, std::move(*key)));
  store->narrowed_ = std::move(*narrowed);
  // A file that is not a database fails on the first read.
  auto version = store->db_->scalar("PRAGMA user_version");
  if (!version)
    return make_error(ErrorCode::io,
                      path + " is not a Quorlan store (" + version.error().message + ")");
  // A new database has user_version 0, passes this test and gets its tables from migrate(). A
  // higher version than this build knows is refused here, ahead of the WAL switch and the
  // migrations that would write to the file.
  if (*version > kSchemaVersion)
    return make_error(ErrorCode::refused,
                      path + " was written by a newer quorlan-service (schema version " +
                          std::to_string(*version) + ", this one knows up to " +
                          std::to_string(kSchemaVersion) + "); use that version or a backup");
  // SQLite cannot switch to WAL inside a transaction, so this comes before migrate() begins one.
  auto wal = store->db_->exec("PRAGMA journal_mode=WAL");
  if (!wal) return make_error(ErrorCode::io, path + ": " + wal.error().message);
  // Foreign keys are a per-connection setting that SQLite ignores inside a transaction, so they
  // are also set before migrate(). The ON DELETE CASCADE clauses depend on them. With WAL,
  // synchronous=NORMAL can lose the latest commits on a power cut but does not corrupt the
  // database.
  if (auto s = store->db_->exec("PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL"); !s)
    return std::move(s).error();
  if (auto s = store->migrate(); !s)
    return make_error(ErrorCode::io, path + ": " + s.error().message);
  // SQLite gives new -wal and -shm files the database's mode; these may predate it.
  auto again = secure_store_files(path);
  if (!again) return std::move(again).error();
  // Keeps the lines of the first pass and adds those of the second, so narrowed_ reports both.
  store->narrowed_.insert(store->narrowed_.end(), again->begin(), again->end());
  return store;
}

// Skips the steps of open() that narrow modes, switch the journal mode or migrate, so the schema
// has to fit as it is.
Result<std::unique_ptr<Store>> Store::open_read_only(const std::string& path) {
  auto key = ServerKey::load_or_create(path);
  if (!key) return std::move(key).error();
  auto db = sql::Database::open_read_only(path);
  if (!db) return std::move(db).error();
  std::unique_ptr<Store> store(new Store(std::move(*db), path, std::move(*key)));
  auto version = store->db_->scalar("PRAGMA user_version");
  if (!version)
    return make_error(ErrorCode::io,
                      path + " is not a Quorlan store (" + version.error().message + ")");
  // An older schema is refused as well as a newer one, because it cannot be migrated without
  // writing: with kSchemaVersion 3, both 2 and 4 fail here.
  if (*version != kSchemaVersion)
    return make_error(ErrorCode::refused,
                      "the store " + path + " has schema version " + std::to_string(*version) +
                          " and this quorlan-service reads only version " +
                          std::to_string(kSchemaVersion) +
                          " without writing; open a writable copy once to upgrade it");
  return store;
}

// Runs the missing migrations and the version update in one transaction. SQLite's schema changes
// and user_version are transactional, so a failure part way never leaves a new version number on
// an old schema.
Status Store::migrate() {
  std::lock_guard lock(mutex_);
  auto tx = sql::Transaction::begin(*db_);
  if (!tx) return std::move(tx).error();
  // Read again inside the transaction: another process may have migrated.
  auto version = db_->scalar("PRAGMA user_version");
  if (!version) return std::move(version).error();
  // A store at version 1 runs entries 1 and 2, which are migrations 2 and 3; one already at the
  // latest version runs none.
  for (std::int64_t v = *version; v < kMigrationCount; ++v)
    if (auto s = db_->exec(kMigrations[v]); !s) return std::move(s).error();
  if (*version < kMigrationCount)
    if (auto s = db_->exec("PRAGMA user_version=" + std::to_string(kMigrationCount)); !s)
      return std::move(s).error();
  return tx->commit();
}

// Runs `work` with mutex_ held and commits only if it succeeds; its error is returned without a
// commit. The mutex orders the threads sharing this Store, the transaction covers other processes.
// `work` should use the database it is handed, not methods that lock mutex_ themselves, such as
// export_team().
Status Store::write(const std::function<Status(sql::Database&)>& work) {
  std::lock_guard lock(mutex_);
  auto tx = sql::Transaction::begin(*db_);
  if (!tx) return std::move(tx).error();
  if (auto s = work(*db_); !s) return s;
  return tx->commit();
}

}  // namespace quorlan::service
