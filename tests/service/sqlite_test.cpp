// The SQL layer under the store: a failure names the statement that failed in
// a form a person can read, never the values bound to it, and a parameter that
// cannot be bound stops the statement instead of running it without one.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sqlite.h"

namespace quorlan::service::sql {
namespace {

// Runs statements against a small in-memory database and inspects the errors that come back.
// fixture() builds one table with one row, and run_query() prepares, binds and runs in one go. The
// secret is bound in the failing cases, so finding it in a message would show that values leak
// into errors. The later tests cover reusing a statement after a failed bind and the shortening of
// long SQL.
const char* const kSecret = "s3cret-refresh-token";

// Each call opens a separate database that vanishes when closed, so no case sees another's rows.
// The row 'kept' is there for a second insert of that primary key to collide with.
std::unique_ptr<Database> fixture() {
  auto db = Database::open(":memory:");
  EXPECT_TRUE(db.ok());
  EXPECT_TRUE(
      (*db)->exec("CREATE TABLE tokens (name TEXT PRIMARY KEY, digest TEXT NOT NULL);"
                  "INSERT INTO tokens VALUES ('kept', 'x');"));
  return std::move(*db);
}

Status run_query(Database& db, std::string_view sql, const std::vector<Value>& values) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::move(stmt).error();
  // SQLite numbers parameters from 1. The bind results are not looked at here: a failed bind is
  // remembered by the statement and returned by run().
  int i = 1;
  for (const auto& v : values) stmt->bind_one(i++, v);
  return stmt->run();
}

TEST(Sql, FailuresNameTheStatementAndNeverItsValues) {
  struct Case {
    const char* name;
    std::function<Status(Database&)> work;
    std::string names;
  } cases[] = {
      {"a statement that does not compile", [](Database& db) { return db.exec("SELEC 1"); },
       "(in \"SELEC 1\")"},
      {"a constraint fails for a bound secret",
       [](Database& db) {
         // The line break and indentation must come out as a single space in the message, and
         // 'kept' makes the primary key fail after the secret has been bound.
         return run_query(db, "INSERT INTO tokens (name, digest)\n    VALUES (?1, ?2)",
                          {std::string("kept"), std::string(kSecret)});
       },
       "(in \"INSERT INTO tokens (name, digest) VALUES (?1, ?2)\")"},
      {"the second statement of a script",
       [](Database& db) {
         // The UPDATE succeeds, so the error has to name the INSERT alone and not the whole
         // script.
         return db.exec("UPDATE tokens SET digest = 'y';\nINSERT INTO nowhere VALUES (1);");
       },
       "(in \"INSERT INTO nowhere VALUES (1)\")"},
      {"a parameter the statement lacks",
       [](Database& db) {
         // Three values for two parameters: the third index is out of range.
         return run_query(db, "INSERT INTO tokens VALUES (?1, ?2)",
                          {std::string("new"), std::string("x"), std::string(kSecret)});
       },
       "cannot bind parameter 3: column index out of range (in \"INSERT INTO tokens VALUES (?1, "
       "?2)\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = fixture();
    Status s = c.work(*db);
    ASSERT_FALSE(s.ok());
    const std::string& message = s.error().message;
    // rfind with position 0 matches only at the very start, so this is a prefix check.
    EXPECT_EQ(message.rfind("the store: ", 0), 0u) << message;
    EXPECT_NE(message.find(c.names), std::string::npos) << message;
    EXPECT_EQ(message.find(kSecret), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
}

TEST(Sql, AFailedBindRunsNothingAndAResetStatementRunsAgain) {
  auto db = fixture();
  auto insert = db->prepare("INSERT INTO tokens VALUES (?1, ?2)");
  ASSERT_TRUE(insert.ok());
  insert->bind(std::string("new"), std::string("x"));
  // Both real parameters are bound by now, so without the remembered failure run() would insert
  // the row and the count below would be 1.
  insert->bind_one(3, std::string("extra"));
  EXPECT_FALSE(insert->run().ok());
  EXPECT_EQ(*db->scalar("SELECT count(*) FROM tokens WHERE name = 'new'"), 0);

  // reset() clears the failed bind as well; the values are bound again before the second run.
  insert->reset();
  insert->bind(std::string("new"), std::string("x"));
  EXPECT_TRUE(insert->run().ok());
  EXPECT_EQ(*db->scalar("SELECT count(*) FROM tokens WHERE name = 'new'"), 1);
}

TEST(Sql, ALongStatementIsShortenedOnOneLine) {
  std::string columns;
  // On one line the 40 columns make the statement about 200 characters long, well over the limit
  // of 100.
  for (int i = 0; i < 40; ++i) columns += (i ? ",\n  c" : "c") + std::to_string(i);
  std::string described = describe_sql("SELECT " + columns + "\nFROM wide;");
  EXPECT_EQ(described.rfind("SELECT c0, c1, c2,", 0), 0u) << described;
  EXPECT_LE(described.size(), 100u);
  EXPECT_EQ(described.substr(described.size() - 3), "...");
  EXPECT_EQ(describe_sql("  COMMIT ;"), "COMMIT");
}

}  // namespace
}  // namespace quorlan::service::sql
