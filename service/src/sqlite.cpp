/*
 * Runs SQL over one SQLite connection. prepare() hands out a compiled statement, from a cache of
 * idle ones when it can; the caller binds and steps it, and its destructor gives it back for the
 * next caller. The cache has its own mutex, and a statement with an owner must be destroyed before
 * that owner. Scripts and transaction control go through exec(), which bypasses the cache.
 * Failures come back as results, and a failed bind waits in the statement until it is stepped.
 */
#include "sqlite.h"

#include <sqlite3.h>

#include <limits>

namespace quorlan::service::sql {

// Blanks are held back until the next other character, so leading and trailing ones vanish. For
// example, "SELECT  1 ;" becomes "SELECT 1 ;", then loses the semicolon and the blank before it,
// ending as "SELECT 1".
std::string describe_sql(std::string_view sql) {
  constexpr size_t kReadable = 100;
  std::string out;
  bool blank = false;
  for (char c : sql) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  while (!out.empty() && (out.back() == ';' || out.back() == ' ')) out.pop_back();
  if (out.size() > kReadable) out = out.substr(0, kReadable - 3) + "...";
  return out;
}

namespace {

Error store_error(const std::string& what, std::string_view sql) {
  return make_error(ErrorCode::io, "the store: " + what + " (in \"" + describe_sql(sql) + "\")");
}

// The first statement of a script, for a statement that did not even compile.
std::string_view first_statement(std::string_view sql) { return sql.substr(0, sql.find(';')); }

}  // namespace

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_),
      stmt_(other.stmt_),
      owner_(other.owner_),
      bind_failure_(std::move(other.bind_failure_)) {
  // The destructor decides by stmt_ alone, so clearing it leaves the moved-from object with
  // nothing to give back or finalize.
  other.stmt_ = nullptr;
}

Statement::~Statement() {
  if (!stmt_) return;
  if (owner_)
    owner_->give_back(stmt_);
  else
    sqlite3_finalize(stmt_);
}

Statement& Statement::bind_one(int index, const Value& value) {
  int rc = SQLITE_OK;
  if (std::holds_alternative<std::nullptr_t>(value)) {
    rc = sqlite3_bind_null(stmt_, index);
  } else if (const auto* n = std::get_if<std::int64_t>(&value)) {
    rc = sqlite3_bind_int64(stmt_, index, *n);
  } else {
    const auto& s = std::get<std::string>(value);
    // Past the int maximum the cast would give a wrong length, so the size is checked first.
    // SQLITE_TRANSIENT makes SQLite copy the bytes, since the Value that bind() builds is gone
    // before step() runs.
    rc = s.size() > static_cast<size_t>(std::numeric_limits<int>::max())
             ? SQLITE_TOOBIG
             : sqlite3_bind_text(stmt_, index, s.data(), static_cast<int>(s.size()),
                                 SQLITE_TRANSIENT);
  }
  // The first failure is kept. The text comes from the code itself, as SQLITE_TOOBIG may have been
  // chosen above without calling SQLite.
  if (rc != SQLITE_OK && !bind_failure_)
    bind_failure_ = "cannot bind parameter " + std::to_string(index) + ": " + sqlite3_errstr(rc);
  return *this;
}

Error Statement::failure(const std::string& what) const {
  return store_error(what, sqlite3_sql(stmt_));
}

std::string Statement::describe() const { return describe_sql(sqlite3_sql(stmt_)); }

Result<bool> Statement::step() {
  if (bind_failure_) return failure(*bind_failure_);
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return failure(sqlite3_errmsg(db_));
}

Status Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::move(r).error();
    if (!*r) break;
  }
  // This clears the bindings too, so a further run needs its parameters bound again.
  reset();
  return {};
}

Status Statement::each_row(const std::function<void(Statement&)>& each) {
  for (;;) {
    auto row = step();
    if (!row) return std::move(row).error();
    if (!*row) return {};
    each(*this);
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bind_failure_.reset();
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::text(int column) const {
  // The text call must come before sqlite3_column_bytes(), which then counts the UTF-8 form it
  // produced. Using that length keeps embedded zero bytes. NULL gives an empty string here;
  // optional_text() tells the two apart.
  const auto* p = sqlite3_column_text(stmt_, column);
  return p ? std::string(reinterpret_cast<const char*>(p),
                         static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
           : std::string();
}

std::optional<std::string> Statement::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

Result<std::unique_ptr<Database>> Database::open(const std::string& path) {
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return make_error(ErrorCode::io, "cannot open the store " + path + ": " + message);
  }
  sqlite3_busy_timeout(db, 10000);
  sqlite3_extended_result_codes(db, 1);
  return std::unique_ptr<Database>(new Database(db));
}

Status Database::backup_into(const std::string& path) {
  sqlite3* dest = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = dest ? sqlite3_errmsg(dest) : sqlite3_errstr(rc);
    sqlite3_close(dest);
    return make_error(ErrorCode::io, "cannot open the backup " + path + ": " + message);
  }
  sqlite3_backup* backup = sqlite3_backup_init(dest, "main", db_, "main");
  if (backup == nullptr) {
    std::string message = sqlite3_errmsg(dest);
    sqlite3_close(dest);
    return make_error(ErrorCode::io, "cannot start the backup into " + path + ": " + message);
  }
  // All pages in one step: a consistent snapshot. Another process holding the
  // write lock only delays it (a few seconds at most before giving up).
  for (int attempt = 0;; ++attempt) {
    rc = sqlite3_backup_step(backup, -1);
    // Two hundred pauses of 50 ms add up to about ten seconds of sleep; the 201st try is the last.
    if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || attempt >= 200) break;
    sqlite3_sleep(50);
  }
  sqlite3_backup_finish(backup);
  std::string message = rc == SQLITE_DONE ? "" : sqlite3_errstr(rc);
  // Finishing can fail even after SQLITE_DONE. That error is left on dest, so it must be read
  // before dest is closed.
  if (rc == SQLITE_DONE && sqlite3_errcode(dest) != SQLITE_OK) message = sqlite3_errmsg(dest);
  sqlite3_close(dest);
  if (!message.empty())
    return make_error(ErrorCode::io, "the backup into " + path + " failed: " + message);
  return Status();
}

Database::~Database() {
  for (auto& [sql, list] : idle_)
    for (auto* stmt : list) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

Result<Statement> Database::prepare(std::string_view sql) {
  {
    // The lock covers the lookup only; compiling happens outside it. Popping the statement gives
    // it to one caller, so two users of the same SQL at once get separate statements.
    std::lock_guard lock(idle_mutex_);
    auto it = idle_.find(std::string(sql));
    if (it != idle_.end() && !it->second.empty()) {
      sqlite3_stmt* stmt = it->second.back();
      it->second.pop_back();
      return Statement(db_, stmt, this);
    }
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &stmt, nullptr) != SQLITE_OK)
    return store_error(error_text(), sql);
  if (!stmt) return Statement(db_, stmt);  // nothing but blanks or a comment
  return Statement(db_, stmt, this);
}

void Database::give_back(sqlite3_stmt* stmt) {
  sqlite3_reset(stmt);  // ends its read, so the cache holds no lock on the file
  sqlite3_clear_bindings(stmt);
  constexpr size_t kIdlePerQuery = 8;
  std::lock_guard lock(idle_mutex_);
  auto& list = idle_[sqlite3_sql(stmt)];
  // When ten statements of one query come back to an empty list, eight stay idle and two are
  // finalized.
  if (list.size() < kIdlePerQuery)
    list.push_back(stmt);
  else
    sqlite3_finalize(stmt);
}

Status Database::exec(std::string_view sql) {
  // One statement at a time, so that a failure names the one that failed.
  while (!sql.empty()) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail) !=
        SQLITE_OK)
      return store_error(error_text(), first_statement(sql));
    sql.remove_prefix(static_cast<size_t>(tail - sql.data()));
    if (!stmt) break;  // only blanks or comments were left
    // The temporary has no owner, so it is finalized before the next statement is compiled. A
    // failure ends the script, and what ran before it is not undone here.
    if (auto s = Statement(db_, stmt).run(); !s) return s;
  }
  return {};
}

Result<std::int64_t> Database::scalar(std::string_view sql) {
  auto stmt = prepare(sql);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  // No row and a NULL value both come out as 0.
  return *row ? stmt->integer(0) : 0;
}

std::int64_t Database::last_insert_id() const { return sqlite3_last_insert_rowid(db_); }
int Database::changes() const { return sqlite3_changes(db_); }
std::string Database::error_text() const { return sqlite3_errmsg(db_); }

Result<Transaction> Transaction::begin(Database& db) {
  // IMMEDIATE asks for the write lock now, so a competing writer is met here rather than at a
  // later write.
  if (auto s = db.exec("BEGIN IMMEDIATE"); !s) return std::move(s).error();
  return Transaction(&db);
}

Transaction::~Transaction() {
  if (db_) (void)db_->exec("ROLLBACK");
}

Status Transaction::commit() {
  Database* db = db_;
  // Cleared first so that the destructor sends no ROLLBACK; commit() may therefore be called only
  // once.
  db_ = nullptr;
  return db->exec("COMMIT");
}

}  // namespace quorlan::service::sql
