// The store's smaller records: usage events, holidays by year and settings,
// and the SQL helpers the store's files share.
#include "store.h"

#include <set>

#include "store_sql.h"

namespace quorlan::service {

namespace store_sql {

// The addition happens within SQL, so no value is read first and written back stale.
Status bump_team_revision(sql::Database& db) {
  auto stmt = db.prepare("UPDATE meta SET value = value + 1 WHERE name = 'team_revision'");
  if (!stmt) return std::move(stmt).error();
  return stmt->run();
}

// Binds the values in order, the first one to ?1, and drops any rows the query yields.
Status run(sql::Database& db, std::string_view query, std::initializer_list<sql::Value> values) {
  auto stmt = db.prepare(query);
  if (!stmt) return std::move(stmt).error();
  int i = 1;
  for (const auto& v : values) stmt->bind_one(i++, v);
  return stmt->run();
}

// A missing row is an error here, whereas Store::setting() treats it as an ordinary empty answer.
Result<std::int64_t> meta_value(sql::Database& db, const char* name) {
  auto stmt = db.prepare("SELECT value FROM meta WHERE name = ?1");
  if (!stmt) return std::move(stmt).error();
  stmt->bind(std::string(name));
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return make_error(ErrorCode::io, std::string("the store lacks its ") + name);
  return stmt->integer(0);
}

}  // namespace store_sql

namespace {
using store_sql::bump_team_revision;
using store_sql::run;
}  // namespace

// Takes the lock itself and does not go through write(); the team revision stays as it is.
Status Store::add_usage_event(std::int64_t account, const std::string& name, TimePoint at) {
  std::lock_guard lock(mutex_);
  auto stmt = db_->prepare("INSERT INTO usage_events (account, name, at) VALUES (?1, ?2, ?3)");
  if (!stmt) return std::move(stmt).error();
  stmt->bind(account, name, to_store_time(at));
  return stmt->run();
}

// Only people count. A store that already holds holidays or settings is still empty in this sense,
// and Service::create() will seed it.
Result<bool> Store::empty() {
  std::lock_guard lock(mutex_);
  auto n = db_->scalar("SELECT count(*) FROM people");
  if (!n) return std::move(n).error();
  return *n == 0;
}

// Reads the list of imported years, not the holidays themselves, so a year imported without a
// single holiday still counts as present.
Result<std::vector<int>> Store::holiday_years() {
  std::lock_guard lock(mutex_);
  auto stmt = db_->prepare("SELECT year FROM holiday_years ORDER BY year");
  if (!stmt) return std::move(stmt).error();
  std::vector<int> years;
  if (auto s = stmt->each_row(
          [&](sql::Statement& r) { years.push_back(static_cast<int>(r.integer(0))); });
      !s)
    return s.error();
  return years;
}

// Replaces the given years as a whole. Records are checked against the years before write()
// starts, so a stray date is refused with nothing changed.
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
      // For 2025 this removes 2025-01-01 to 2025-12-31, both included. It does not look at the
      // country, so the records must cover every country that is to keep its holidays in that
      // year.
      if (auto s = run(db, "DELETE FROM holidays WHERE date BETWEEN ?1 AND ?2",
                       {y + "-01-01", y + "-12-31"});
          !s)
        return s;
      // Importing a year again keeps its existing row. The year is noted even when it has no
      // records.
      if (auto s = run(db, "INSERT OR IGNORE INTO holiday_years VALUES (?1)", {year}); !s) return s;
    }
    // Prepared once and reused for each record. IGNORE skips a record that breaks a uniqueness
    // rule of the table instead of failing the import.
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
    // Done in the same write() as the rows, and only after each of them went in.
    return bump_team_revision(db);
  });
}

// Matches the country column, not country_code. The result is grouped by country in the set's
// order and sorted by date only within each group; no countries give an empty list.
Result<std::vector<HolidayRecord>> Store::holiday_records(const std::set<std::string>& countries) {
  std::lock_guard lock(mutex_);
  auto stmt = db_->prepare(
      "SELECT country_code, country, subdivision, subdivision_name, date, name, type "
      "FROM holidays WHERE country = ?1 ORDER BY date, name, subdivision");
  if (!stmt) return std::move(stmt).error();
  std::vector<HolidayRecord> out;
  for (const auto& country : countries) {
    // SQLite refuses to bind a statement that has been stepped and not reset, so this is needed
    // from the second country on.
    stmt->reset();
    stmt->bind(country);
    while (true) {
      auto row = stmt->step();
      if (!row) return std::move(row).error();
      if (!*row) break;
      auto day = parse_day(stmt->text(4));
      // One unreadable date fails the whole call; no partial list is returned.
      if (!day) return make_error(ErrorCode::io, "a stored holiday has the date " + stmt->text(4));
      out.push_back(HolidayRecord{stmt->text(0), stmt->text(1), stmt->text(2), stmt->text(3), *day,
                                  stmt->text(5), stmt->text(6)});
    }
  }
  return out;
}

// There are three outcomes: an error when the query fails, an empty optional when the name is not
// stored, and otherwise the value, which may be an empty string.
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

// Overwriting an earlier value depends on the table keeping names unique, as REPLACE acts only on
// such a conflict. Service::bind() relies on that to store its origin at each start.
Status Store::set_setting(const std::string& name, const std::string& value) {
  return write([&](sql::Database& db) {
    return run(db, "INSERT OR REPLACE INTO settings VALUES (?1, ?2)", {name, value});
  });
}

}  // namespace quorlan::service
