#pragma once
// A small RAII layer over SQLite's C API: a connection, prepared statements
// with bound parameters (no SQL is ever built from values) and transactions.
// Every failure names the statement that failed, as written in the code (never
// the values bound to it, which may be secrets).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quorlan::service::sql {

class Database;

using Value = std::variant<std::nullptr_t, std::int64_t, std::string>;

class Statement {
 public:
  // With an owner, the statement goes back to the owner's cache when done.
  Statement(sqlite3* db, sqlite3_stmt* stmt, Database* owner = nullptr)
      : db_(db), stmt_(stmt), owner_(owner) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  // Binds parameters ?1, ?2, ... in order.
  template <class... Args>
  Statement& bind(Args&&... args) {
    int i = 1;
    (bind_one(i++, Value(std::forward<Args>(args))), ...);
    return *this;
  }
  // Binds parameter ?index. A failed bind (no such parameter, a value too big)
  // is kept, and the next step() or run() reports it instead of running.
  Statement& bind_one(int index, const Value& value);
  // Advances: true with a row to read, false when done.
  Result<bool> step();
  // Runs to completion.
  Status run();
  // Steps through every row, calling `each` with the statement on the row.
  Status each_row(const std::function<void(Statement&)>& each);
  // Makes the statement ready to bind and run again.
  void reset();
  // The statement's SQL on one line, shortened, for messages.
  std::string describe() const;

  bool is_null(int column) const;
  std::int64_t integer(int column) const;
  std::string text(int column) const;
  std::optional<std::string> optional_text(int column) const;

 private:
  Error failure(const std::string& what) const;

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  Database* owner_;
  std::optional<std::string> bind_failure_;
};

// SQL on one line with runs of blanks as one space, cut at a readable length.
std::string describe_sql(std::string_view sql);

class Database {
 public:
  // Opens (creating when missing) the file, with a busy timeout so that
  // another process's write makes this one wait rather than fail.
  static Result<std::unique_ptr<Database>> open(const std::string& path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // A statement of this SQL: compiled once, then taken from a cache of idle
  // ones (each request runs the same few queries).
  Result<Statement> prepare(std::string_view sql);
  // Runs statements without parameters (schema, pragmas).
  Status exec(std::string_view sql);
  // The value of a pragma or query that gives one whole number.
  Result<std::int64_t> scalar(std::string_view sql);
  // Copies the whole database, as one consistent snapshot, into the SQLite
  // file at `path` (SQLite's online backup: writers elsewhere go on meanwhile).
  Status backup_into(const std::string& path);
  std::int64_t last_insert_id() const;
  int changes() const;
  std::string error_text() const;

 private:
  friend class Statement;
  explicit Database(sqlite3* db) : db_(db) {}
  // Takes a finished statement back, reset and with its bindings cleared.
  void give_back(sqlite3_stmt* stmt);
  sqlite3* db_;
  std::mutex idle_mutex_;
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>> idle_;
};

// BEGIN IMMEDIATE ... COMMIT; rolls back when left without commit().
class Transaction {
 public:
  static Result<Transaction> begin(Database& db);
  Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Status commit();

 private:
  explicit Transaction(Database* db) : db_(db) {}
  Database* db_;
};

}  // namespace quorlan::service::sql
