#include "store.h"

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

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
constexpr std::int64_t kMigrationCount = sizeof kMigrations / sizeof *kMigrations;
static_assert(kMigrationCount == Store::kSchemaVersion);

}  // namespace

std::int64_t to_store_time(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

TimePoint from_store_time(std::int64_t ns) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(ns)));
}

std::string Store::default_path() {
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : ".") + "/.local/share";
  }
  return base + "/quorlan-service/quorlan.db";
}

Result<std::unique_ptr<Store>> Store::open(const std::string& path) {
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
  if (*version > kSchemaVersion)
    return make_error(ErrorCode::refused,
                      path + " was written by a newer quorlan-service (schema version " +
                          std::to_string(*version) + ", this one knows up to " +
                          std::to_string(kSchemaVersion) + "); use that version or a backup");
  auto wal = store->db_->exec("PRAGMA journal_mode=WAL");
  if (!wal) return make_error(ErrorCode::io, path + ": " + wal.error().message);
  if (auto s = store->db_->exec("PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL"); !s)
    return std::move(s).error();
  if (auto s = store->migrate(); !s)
    return make_error(ErrorCode::io, path + ": " + s.error().message);
  // SQLite gives new -wal and -shm files the database's mode; these may predate it.
  auto again = secure_store_files(path);
  if (!again) return std::move(again).error();
  store->narrowed_.insert(store->narrowed_.end(), again->begin(), again->end());
  return store;
}

Status Store::migrate() {
  std::lock_guard lock(mutex_);
  auto tx = sql::Transaction::begin(*db_);
  if (!tx) return std::move(tx).error();
  // Read again inside the transaction: another process may have migrated.
  auto version = db_->scalar("PRAGMA user_version");
  if (!version) return std::move(version).error();
  for (std::int64_t v = *version; v < kMigrationCount; ++v)
    if (auto s = db_->exec(kMigrations[v]); !s) return std::move(s).error();
  if (*version < kMigrationCount)
    if (auto s = db_->exec("PRAGMA user_version=" + std::to_string(kMigrationCount)); !s)
      return std::move(s).error();
  return tx->commit();
}

Status Store::write(const std::function<Status(sql::Database&)>& work) {
  std::lock_guard lock(mutex_);
  auto tx = sql::Transaction::begin(*db_);
  if (!tx) return std::move(tx).error();
  if (auto s = work(*db_); !s) return s;
  return tx->commit();
}

Status Store::add_usage_event(std::int64_t account, const std::string& name, TimePoint at) {
  std::lock_guard lock(mutex_);
  auto stmt = db_->prepare("INSERT INTO usage_events (account, name, at) VALUES (?1, ?2, ?3)");
  if (!stmt) return std::move(stmt).error();
  stmt->bind(account, name, to_store_time(at));
  return stmt->run();
}

Result<bool> Store::empty() {
  std::lock_guard lock(mutex_);
  auto n = db_->scalar("SELECT count(*) FROM people");
  if (!n) return std::move(n).error();
  return *n == 0;
}

namespace {

// Marks the team as changed so that every process rebuilds its snapshot.
Status bump_team_revision(sql::Database& db) {
  auto stmt = db.prepare("UPDATE meta SET value = value + 1 WHERE name = 'team_revision'");
  if (!stmt) return std::move(stmt).error();
  return stmt->run();
}

Status run(sql::Database& db, std::string_view query, std::initializer_list<sql::Value> values) {
  auto stmt = db.prepare(query);
  if (!stmt) return std::move(stmt).error();
  int i = 1;
  for (const auto& v : values) stmt->bind_one(i++, v);
  return stmt->run();
}

}  // namespace

Result<std::vector<int>> Store::holiday_years() {
  std::lock_guard lock(mutex_);
  auto stmt = db_->prepare("SELECT year FROM holiday_years ORDER BY year");
  if (!stmt) return std::move(stmt).error();
  std::vector<int> years;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    years.push_back(static_cast<int>(stmt->integer(0)));
  }
  return years;
}

Status Store::import_holidays(const std::vector<int>& years,
                              const std::vector<HolidayRecord>& records) {
  std::set<int> wanted(years.begin(), years.end());
  for (const auto& r : records) {
    int year = static_cast<int>(date::year_month_day(r.date).year());
    if (!wanted.count(year))
      return make_error(ErrorCode::invalid_argument, "the holiday " + r.name + " on " +
                                                         format_day(r.date) +
                                                         " is not in the years being imported");
  }
  return write([&](sql::Database& db) -> Status {
    for (int year : wanted) {
      std::string y = std::to_string(year);
      if (auto s = run(db, "DELETE FROM holidays WHERE date BETWEEN ?1 AND ?2",
                       {y + "-01-01", y + "-12-31"});
          !s)
        return s;
      if (auto s = run(db, "INSERT OR IGNORE INTO holiday_years VALUES (?1)", {year}); !s) return s;
    }
    auto insert = db.prepare(
        "INSERT OR IGNORE INTO holidays (country_code, subdivision, date, name, country, "
        "subdivision_name, type) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    if (!insert) return std::move(insert).error();
    for (const auto& r : records) {
      insert->reset();
      insert->bind(r.country_code, r.subdivision, format_day(r.date), r.name, r.country,
                   r.subdivision_name, r.type);
      if (auto s = insert->run(); !s) return s;
    }
    return bump_team_revision(db);
  });
}

Result<std::vector<HolidayRecord>> Store::holiday_records(const std::set<std::string>& countries) {
  std::lock_guard lock(mutex_);
  auto stmt = db_->prepare(
      "SELECT country_code, country, subdivision, subdivision_name, date, name, type "
      "FROM holidays WHERE country = ?1 ORDER BY date, name, subdivision");
  if (!stmt) return std::move(stmt).error();
  std::vector<HolidayRecord> out;
  for (const auto& country : countries) {
    stmt->reset();
    stmt->bind(country);
    while (true) {
      auto row = stmt->step();
      if (!row) return std::move(row).error();
      if (!*row) break;
      auto day = parse_day(stmt->text(4));
      if (!day) return make_error(ErrorCode::io, "a stored holiday has the date " + stmt->text(4));
      out.push_back(HolidayRecord{stmt->text(0), stmt->text(1), stmt->text(2), stmt->text(3), *day,
                                  stmt->text(5), stmt->text(6)});
    }
  }
  return out;
}

namespace {

Result<std::int64_t> meta_value(sql::Database& db, const char* name) {
  auto stmt = db.prepare("SELECT value FROM meta WHERE name = ?1");
  if (!stmt) return std::move(stmt).error();
  stmt->bind(std::string(name));
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return make_error(ErrorCode::io, std::string("the store lacks its ") + name);
  return stmt->integer(0);
}

// People of an imported document keep the accounts of the stored people with
// their email address; other accounts keep the document's id only when no
// account ever had it, and get a fresh one otherwise.
Status keep_accounts_by_email(sql::Database& db, Json& root, std::vector<std::string>& notes) {
  std::map<std::string, std::int64_t> by_email;
  auto stmt = db.prepare(
      "SELECT lower(email), account_id FROM people WHERE account_id IS NOT NULL "
      "AND email IS NOT NULL");
  if (!stmt) return std::move(stmt).error();
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    by_email[stmt->text(0)] = stmt->integer(1);
  }
  auto next = meta_value(db, "next_account");
  if (!next) return std::move(next).error();
  auto lower = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  std::set<std::int64_t> taken;
  std::vector<Json*> unmatched;
  for (auto& p : root["people"]) {
    if (!p.contains("account_id")) continue;
    auto it = by_email.find(lower(p.value("email", "")));
    if (it == by_email.end()) {
      unmatched.push_back(&p);
      continue;
    }
    if (p["account_id"] != it->second)
      notes.push_back(p.value("email", "") + " keeps account " + std::to_string(it->second) +
                      " (the document says " + p["account_id"].dump() + ")");
    p["account_id"] = it->second;
    taken.insert(it->second);
  }
  std::int64_t fresh = *next;
  for (Json* p : unmatched) {
    std::int64_t wanted = (*p)["account_id"].get<std::int64_t>();
    if (wanted >= *next && !taken.count(wanted)) {
      taken.insert(wanted);
      continue;
    }
    while (taken.count(fresh) || fresh < *next) ++fresh;
    notes.push_back(p->value("email", (*p)["key"].get<std::string>()) + " gets account " +
                    std::to_string(fresh) + " (account " + std::to_string(wanted) +
                    " was someone's before)");
    (*p)["account_id"] = fresh;
    taken.insert(fresh);
  }
  return {};
}

// The team in the seed's shape.
Result<Json> read_team(sql::Database& db) {
  Json root;
  root["people"] = Json::array();
  std::map<std::int64_t, std::string> keys;
  {
    auto stmt = db.prepare("SELECT id, key, record FROM people ORDER BY id");
    if (!stmt) return std::move(stmt).error();
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::move(row).error();
      if (!*row) break;
      keys[stmt->integer(0)] = stmt->text(1);
      root["people"].push_back(Json::parse(stmt->text(2)));
    }
  }
  // Rows of a query for one workspace, as (person key or text, JSON text).
  auto rows = [&](const char* query, std::int64_t ws,
                  const std::function<void(sql::Statement&)>& each) -> Status {
    auto stmt = db.prepare(query);
    if (!stmt) return std::move(stmt).error();
    stmt->bind(ws);
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::move(row).error();
      if (!*row) return {};
      each(*stmt);
    }
  };
  root["workspaces"] = Json::array();
  std::vector<std::pair<std::int64_t, Json>> workspaces;
  {
    auto stmt = db.prepare("SELECT id, workspace_id, name FROM workspaces ORDER BY id");
    if (!stmt) return std::move(stmt).error();
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::move(row).error();
      if (!*row) break;
      workspaces.emplace_back(stmt->integer(0), Json{{"workspace_id", Json::parse(stmt->text(1))},
                                                     {"workspace_name", stmt->text(2)}});
    }
  }
  for (auto& [id, w] : workspaces) {
    w["members"] = Json::array();
    w["favorites"] = Json::array();
    w["timezone_working_hours"] = Json::array();
    w["user_working_hours"] = Json::array();
    Status s = rows(
        "SELECT person, member_id FROM members WHERE workspace = ?1 ORDER BY position", id,
        [&](sql::Statement& r) {
          w["members"].push_back({{"person", keys[r.integer(0)]}, {"id", Json::parse(r.text(1))}});
        });
    if (s)
      s = rows("SELECT person FROM favourites WHERE workspace = ?1 ORDER BY position", id,
               [&](sql::Statement& r) { w["favorites"].push_back(keys[r.integer(0)]); });
    if (s)
      s = rows("SELECT timezone, hours FROM zone_hours WHERE workspace = ?1 ORDER BY position", id,
               [&](sql::Statement& r) {
                 w["timezone_working_hours"].push_back(
                     {{"timezone", r.text(0)}, {"working_hours", Json::parse(r.text(1))}});
               });
    if (s)
      s = rows("SELECT person, hours FROM person_hours WHERE workspace = ?1 ORDER BY position", id,
               [&](sql::Statement& r) {
                 w["user_working_hours"].push_back(
                     {{"person", keys[r.integer(0)]}, {"working_hours", Json::parse(r.text(1))}});
               });
    if (!s) return std::move(s).error();
    root["workspaces"].push_back(std::move(w));
  }
  root["holiday_calendars"] = Json::array();
  {
    auto stmt =
        db.prepare("SELECT country, country_code, rules FROM holiday_calendars ORDER BY position");
    if (!stmt) return std::move(stmt).error();
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::move(row).error();
      if (!*row) break;
      root["holiday_calendars"].push_back({{"country", stmt->text(0)},
                                           {"country_code", stmt->text(1)},
                                           {"holidays", Json::parse(stmt->text(2))}});
    }
  }
  return root;
}

// Replaces the team with `root` (checked already). Account ids only grow, and
// whatever belonged to an account that is gone (sessions, codes, sign-in links,
// browser sessions) goes with it.
Status write_team(sql::Database& db, const Json& root) {
  for (const char* table : {"favourites", "members", "zone_hours", "person_hours", "workspaces",
                            "people", "holiday_calendars"})
    if (auto s = db.exec(std::string("DELETE FROM ") + table); !s) return s;
  std::map<std::string, std::int64_t> person_ids;
  for (const auto& p : root["people"]) {
    sql::Value account = nullptr;
    if (p.contains("account_id")) account = p["account_id"].get<std::int64_t>();
    sql::Value email = p.value("email", "").empty() ? sql::Value(nullptr)
                                                    : sql::Value(p["email"].get<std::string>());
    if (auto s = run(db, "INSERT INTO people (key, account_id, email, record) VALUES (?1,?2,?3,?4)",
                     {p["key"].get<std::string>(), account, email, p.dump()});
        !s)
      return s;
    person_ids[p["key"].get<std::string>()] = db.last_insert_id();
  }
  for (const auto& w : root.value("workspaces", Json::array())) {
    if (auto s = run(db, "INSERT INTO workspaces (workspace_id, name) VALUES (?1, ?2)",
                     {w["workspace_id"].dump(), w.value("workspace_name", "")});
        !s)
      return s;
    std::int64_t ws = db.last_insert_id();
    std::int64_t pos = 0;
    for (const auto& m : w.value("members", Json::array()))
      if (auto s = run(db, "INSERT INTO members VALUES (?1, ?2, ?3, ?4)",
                       {ws, person_ids.at(m["person"].get<std::string>()), m["id"].dump(), pos++});
          !s)
        return s;
    pos = 0;
    for (const auto& f : w.value("favorites", Json::array()))
      if (auto s = run(db, "INSERT INTO favourites VALUES (?1, ?2, ?3)",
                       {ws, person_ids.at(f.get<std::string>()), pos++});
          !s)
        return s;
    pos = 0;
    for (const auto& z : w.value("timezone_working_hours", Json::array()))
      if (auto s = run(db, "INSERT INTO zone_hours VALUES (?1, ?2, ?3, ?4)",
                       {ws, z["timezone"].get<std::string>(),
                        z.value("working_hours", Json()).dump(), pos++});
          !s)
        return s;
    pos = 0;
    for (const auto& u : w.value("user_working_hours", Json::array()))
      if (auto s = run(db, "INSERT INTO person_hours VALUES (?1, ?2, ?3, ?4)",
                       {ws, person_ids.at(u["person"].get<std::string>()),
                        u.value("working_hours", Json()).dump(), pos++});
          !s)
        return s;
  }
  std::int64_t pos = 0;
  for (const auto& c : root.value("holiday_calendars", Json::array()))
    if (auto s = run(db, "INSERT INTO holiday_calendars VALUES (?1, ?2, ?3, ?4)",
                     {c["country_code"].get<std::string>(), c["country"].get<std::string>(),
                      c.value("holidays", Json::array()).dump(), pos++});
        !s)
      return s;
  std::int64_t highest = 0;
  for (const auto& p : root["people"])
    if (p.contains("account_id")) highest = std::max(highest, p["account_id"].get<std::int64_t>());
  if (auto s = run(db, "UPDATE meta SET value = max(value, ?1) WHERE name = 'next_account'",
                   {highest + 1});
      !s)
    return s;
  for (const char* table : {"sessions", "approval_codes", "sign_in_links", "web_sessions"})
    if (auto s = db.exec(std::string("DELETE FROM ") + table +
                         " WHERE account NOT IN (SELECT account_id FROM people WHERE account_id "
                         "IS NOT NULL)");
        !s)
      return s;
  return bump_team_revision(db);
}

}  // namespace

Result<std::vector<std::string>> Store::import_team(std::string_view seed_json) {
  auto team = Team::parse(seed_json);
  if (!team) return make_error(ErrorCode::invalid_argument, team.error().message);
  Json root = Json::parse(seed_json);
  std::vector<std::string> notes;
  Status s = write([&](sql::Database& db) -> Status {
    if (auto kept = keep_accounts_by_email(db, root, notes); !kept) return kept;
    return write_team(db, root);
  });
  if (!s) return std::move(s).error();
  return notes;
}

Status Store::update_team(const TeamChange& change) {
  return write([&](sql::Database& db) -> Status {
    auto doc = read_team(db);
    if (!doc) return std::move(doc).error();
    const Json before = *doc;
    auto next = meta_value(db, "next_account");
    if (!next) return std::move(next).error();
    std::int64_t fresh = *next;
    if (auto s = change(*doc, [&fresh] { return fresh++; }); !s) return s;
    if (*doc == before) return {};
    if (auto team = Team::parse(doc->dump()); !team)
      return make_error(ErrorCode::invalid_argument, team.error().message);
    return write_team(db, *doc);
  });
}

Result<Json> Store::export_team() {
  std::lock_guard lock(mutex_);
  return read_team(*db_);
}

Result<std::optional<std::string>> Store::setting(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto stmt = db_->prepare("SELECT value FROM settings WHERE name = ?1");
  if (!stmt) return std::move(stmt).error();
  stmt->bind(name);
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(stmt->text(0));
}

Status Store::set_setting(const std::string& name, const std::string& value) {
  return write([&](sql::Database& db) {
    return run(db, "INSERT OR REPLACE INTO settings VALUES (?1, ?2)", {name, value});
  });
}

Result<std::shared_ptr<const Team>> Store::team() {
  std::int64_t revision = 0;
  {
    std::lock_guard lock(mutex_);
    auto r = db_->scalar("SELECT value FROM meta WHERE name = 'team_revision'");
    if (!r) return std::move(r).error();
    revision = *r;
    if (team_ && team_version_ == revision) return team_;
  }
  auto doc = export_team();
  auto team = doc ? Team::parse(doc->dump(), /*allow_empty=*/true) : Result<Team>(doc.error());
  if (!team) {
    std::lock_guard lock(mutex_);
    // Keep serving the last good team (a write by another process may be half-seen).
    if (team_) return team_;
    return make_error(ErrorCode::io, "the store's team is not usable: " + team.error().message);
  }
  std::set<std::string> countries;
  for (const auto& p : team->people())
    if (!p.country.empty()) countries.insert(p.country);
  auto records = holiday_records(countries);
  if (!records) return std::move(records).error();
  team->set_holiday_records(std::move(*records));
  std::lock_guard lock(mutex_);
  team_ = std::make_shared<const Team>(std::move(*team));
  team_version_ = revision;
  return team_;
}

}  // namespace quorlan::service
