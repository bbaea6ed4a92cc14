// The store under the service: restarts and SIGKILL lose nothing committed,
// newer schemas are refused, and imported holidays serve the countries without
// a calendar.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>

#include "harness.h"
#include "store.h"

namespace quorlan::service::testing {
namespace {

// Checks what survives in the store file when the service stops, a process is killed or holidays
// are replaced. Tests that need HTTP answers start the service on a file, stop it and start it
// again on the same one; the others open a Store directly. Whoever had the file open is closed or
// killed before the file is opened again to be judged, so the results come from disk and not from
// memory.
class StoreTest : public ServiceTest {};

TEST_F(StoreTest, RestartKeepsTeamSessionsAndCodes) {
  Options o = base_options();
  start(o);
  Json tokens = sign_in();
  // This code is issued but not used before the restart, to show that pending codes are stored too
  // and not just finished sessions.
  auto code = service_->auth().issue_code(3).value();
  service_->stop();
  // Destroying the service after stopping it releases its store before the next start opens the
  // same file.
  service_.reset();

  start(o);  // the same file; the store is not empty, so the seed is not loaded again
  EXPECT_EQ(get("/api/users/me/", tokens["access_token"]).json["id"], 1);
  EXPECT_EQ(
      post("/api/auth/token/refresh/", Json{{"refresh", tokens["refresh_token"]}}.dump()).status,
      200);
  EXPECT_EQ(sign_in(code.code)["token_type"], "Bearer");
}

TEST(Store, NewerSchemaIsRefusedWithAClearMessage) {
  std::string path = temp_store_path();
  {
    auto store = Store::open(path);
    ASSERT_TRUE(store.ok());
    // user_version is a number SQLite keeps in the file header, and the store reads its schema
    // version from there. The enclosing block closes this store before the file is opened again.
    ASSERT_TRUE(
        (*store)->locked([](sql::Database& db) { return db.exec("PRAGMA user_version=99"); }));
  }
  auto again = Store::open(path);
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error().message.find("written by a newer quorlan-service (schema version 99"),
            std::string::npos)
      << again.error().message;
}

TEST(Store, SigkillMidWriteLeavesAStoreThatOpensWithTheLastCommit) {
  std::string path = temp_store_path();
  std::string seed(embedded_seed());
  {
    auto store = Store::open(path);
    ASSERT_TRUE(store.ok());
    // The first import is committed and the store closed before the fork: an SQLite connection
    // must not be carried into a child process, so the child opens its own.
    ASSERT_TRUE((*store)->import_team(seed));
  }
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    // Rewrites the whole team over and over until killed.
    auto store = Store::open(path);
    // _exit skips the exit handlers and buffers inherited from the test process. The codes 3 and 4
    // would show which step failed.
    if (!store) _exit(3);
    for (int i = 0;; ++i) {
      if (!(*store)->import_team(seed)) _exit(4);
      // The byte goes out once, after 21 complete imports, while the loop carries on; the kill
      // therefore lands during ongoing rewrites.
      if (i == 20) (void)!write(ready[1], "x", 1);
    }
  }
  char c;
  // Blocks until the child has reported, so the signal cannot arrive before it has written
  // anything.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  // Tells a child that was killed from one that gave up by itself with _exit.
  ASSERT_TRUE(WIFSIGNALED(status));
  close(ready[0]);
  close(ready[1]);

  auto store = Store::open(path);
  ASSERT_TRUE(store.ok()) << store.error().message;
  auto check = (*store)->locked([](sql::Database& db) -> std::string {
    // For a sound file integrity_check returns a single row with the text "ok".
    auto stmt = db.prepare("PRAGMA integrity_check");
    return stmt && stmt->step().ok() ? stmt->text(0) : "failed";
  });
  EXPECT_EQ(check, "ok");
  auto team = (*store)->team();
  ASSERT_TRUE(team.ok()) << team.error().message;
  // Each import writes the same seed, so whichever commit was last must hold the full number of
  // people; a smaller number would mean a half-written team.
  EXPECT_EQ((*team)->people().size(), Team::parse(seed)->people().size());
}

// Holiday data in the generated file's shape: Nepal has no calendar in the
// seed, Germany has one (which the data must not override).
const char* kHolidayFixture = R"({
  "format": "quorlan-holidays", "version": 1, "source": "date-holidays test",
  "years": [2026, 2027],
  "countries": [
    {"code": "NP", "name": "Nepal", "subdivisions": [["BA", "Bagmati"]],
     "holidays": [["2026-04-14", "Nepali New Year", "public"],
                  ["2026-10-21", "Dashain", "public", ["BA"]],
                  ["2027-04-14", "Nepali New Year", "public"]]},
    {"code": "DE", "name": "Germany", "subdivisions": [],
     "holidays": [["2026-06-01", "Not a German holiday", "public"]]}
  ]
})";

TEST_F(StoreTest, ImportedHolidaysServeCountriesWithoutACalendarAndAdminReplacesAYear) {
  std::string file = ::testing::TempDir() + "/holidays-fixture.json";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // service reads it.
  std::ofstream(file) << kHolidayFixture;
  Options o = base_options();
  o.holidays_file = file;
  start(o);
  std::string access = sign_in()["access_token"];
  // `access` is captured by reference, so the lambda uses the new token after the later sign-in. A
  // country that is not in the answer yields null.
  auto group_of = [&](const std::string& country) {
    auto r = get("/api/holidays/101/", access);
    EXPECT_EQ(r.status, 200) << r.body;
    for (const auto& g : r.json)
      if (g["country"] == country) return g;
    return Json();
  };
  Json nepal = group_of("Nepal");
  EXPECT_EQ(nepal["country_code"], "NP");
  // The region code BA is answered together with its name from the fixture's subdivision list;
  // holidays without a region carry neither field.
  EXPECT_EQ(nepal["holidays"], Json::parse(R"([
    {"date": "2026-04-14", "name": "Nepali New Year"},
    {"date": "2026-10-21", "name": "Dashain", "subdivision": "BA", "subdivision_alias": "Bagmati"},
    {"date": "2027-04-14", "name": "Nepali New Year"}])"));
  Json germany = group_of("Germany");
  ASSERT_FALSE(germany.is_null());
  // The fixture's German entry must not be mixed into the calendar that the seed already provides.
  for (const auto& h : germany["holidays"]) EXPECT_NE(h["name"], "Not a German holiday");

  // A second start imports nothing: the store has both years.
  service_->stop();
  service_.reset();
  // With the service gone, the file is opened directly to see which years were saved.
  auto years = Store::open(o.data);
  ASSERT_TRUE(years);
  EXPECT_EQ(*(*years)->holiday_years(), (std::vector<int>{2026, 2027}));

  // `admin holidays` replaces one year and leaves the other alone.
  std::ofstream(file) << R"({
    "format": "quorlan-holidays", "version": 1, "source": "date-holidays test",
    "years": [2026],
    "countries": [{"code": "NP", "name": "Nepal", "subdivisions": [],
                   "holidays": [["2026-05-01", "Labour Day", "public"]]}]})";
  auto run = admin(o.data, {"holidays", "--years", "2026", "--file", file});
  ASSERT_EQ(run.status, 0) << run.err;
  start(o);
  access = sign_in()["access_token"];
  // Both of Nepal's 2026 entries are gone, Dashain included, since the new file replaces the year
  // as a whole; 2027 is untouched.
  EXPECT_EQ(group_of("Nepal")["holidays"], Json::parse(R"([
    {"date": "2026-05-01", "name": "Labour Day"},
    {"date": "2027-04-14", "name": "Nepali New Year"}])"));

  // Years the file lacks, or none: an error naming them, nothing written.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"holidays", "--years", "2030", "--file", file},
                                             {"holidays", "--years", "20x6", "--file", file},
                                             {"holidays", "--file", file}}) {
    auto bad = admin(o.data, args);
    EXPECT_EQ(bad.status, 2) << args[2];
    EXPECT_NE(bad.err.find("--years"), std::string::npos) << bad.err;
  }
  // Still one holiday for each of the two years, so the refused commands removed nothing either.
  EXPECT_EQ(group_of("Nepal")["holidays"].size(), 2u);
}

}  // namespace
}  // namespace quorlan::service::testing
