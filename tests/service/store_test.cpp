// The store under the service: restarts and SIGKILL lose nothing committed,
// newer schemas are refused, the admin command works on the live store, and
// mailed sign-in answers every address alike.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>

#include "admin.h"
#include "harness.h"
#include "store.h"

namespace quorlan::service::testing {
namespace {

class StoreTest : public ServiceTest {};

TEST_F(StoreTest, RestartKeepsTeamSessionsAndCodes) {
  Options o = base_options();
  start(o);
  Json tokens = sign_in();
  auto code = service_->auth().issue_code(3).value();
  service_->stop();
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
    ASSERT_TRUE((*store)->import_team(seed));
  }
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    // Rewrites the whole team over and over until killed.
    auto store = Store::open(path);
    if (!store) _exit(3);
    for (int i = 0;; ++i) {
      if (!(*store)->import_team(seed)) _exit(4);
      if (i == 20) (void)!write(ready[1], "x", 1);
    }
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  close(ready[0]);
  close(ready[1]);

  auto store = Store::open(path);
  ASSERT_TRUE(store.ok()) << store.error().message;
  auto check = (*store)->locked([](sql::Database& db) -> std::string {
    auto stmt = db.prepare("PRAGMA integrity_check");
    return stmt && stmt->step().ok() ? stmt->text(0) : "failed";
  });
  EXPECT_EQ(check, "ok");
  auto team = (*store)->team();
  ASSERT_TRUE(team.ok()) << team.error().message;
  EXPECT_EQ((*team)->people().size(), Team::parse(seed)->people().size());
}

TEST_F(StoreTest, AdminErrorsExitTwoAndWriteNothing) {
  Options o = base_options();
  start(o);
  std::string before = admin(o.data, {"export"}).out;
  std::string bad_seed = ::testing::TempDir() + "/admin-bad-seed.json";
  std::ofstream(bad_seed)
      << R"({"people": [{"key": "a", "account_id": 1, "timezone": "Nowhere/X"}]})";
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"add-person", "--email", "z@x.test", "--name", "Z", "--zone", "Mars/Base"},
       "--zone: unknown zone \"Mars/Base\""},
      {{"add-person", "--email", "z@x.test", "--name", "Z", "--zone", "UTC", "--join-date",
        "2024-02-30"},
       "--join-date: \"2024-02-30\" is not a date"},
      {{"add-person", "--email", "MAYA.OKAFOR@QUORLAN.TEST", "--name", "Z", "--zone", "UTC"},
       "\"MAYA.OKAFOR@QUORLAN.TEST\" is already a person's email"},
      {{"add-person", "--name", "Z", "--zone", "UTC"}, "--email is required"},
      {{"issue-code", "nobody@x.test"}, "unknown person: email \"nobody@x.test\""},
      {{"remove-person", "nobody@x.test"}, "unknown person: email \"nobody@x.test\""},
      {{"import", bad_seed}, "must be a zone of the time-zone database"},
      {{"frobnicate"}, "unknown command \"frobnicate\""},
  };
  for (const auto& c : cases) {
    auto run = admin(o.data, c.args);
    EXPECT_EQ(run.status, 2) << c.args[0] << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args[0] << ": " << run.err;
  }
  EXPECT_EQ(admin(o.data, {"export"}).out, before);
}

TEST_F(StoreTest, AdminChangesReachTheRunningServiceAtOnce) {
  Options o = base_options();
  start(o);
  std::string email = Team::parse(embedded_seed())->people()[0].email;
  auto added = admin(o.data, {"add-person", "--email", "new@x.test", "--name", "New Person",
                              "--zone", "Europe/Berlin", "--country", "Germany"});
  ASSERT_EQ(added.status, 0) << added.err;
  auto people = admin(o.data, {"people"});
  EXPECT_EQ(people.out.rfind("EMAIL", 0), 0u);
  EXPECT_NE(people.out.find("new@x.test"), std::string::npos);
  // Columns line up: every row has NAME where the header has it.
  size_t name_at = people.out.find("NAME");
  std::istringstream lines(people.out);
  for (std::string line; std::getline(lines, line);) EXPECT_NE(line[name_at - 1], 'x') << line;

  auto code = admin(o.data, {"issue-code", "new@x.test"});
  ASSERT_EQ(code.status, 0) << code.err;
  std::string six = code.out.substr(0, 6);
  Json tokens = sign_in(six);
  EXPECT_EQ(get("/api/users/me/", tokens["access_token"]).json["email"], "new@x.test");
  EXPECT_EQ(admin(o.data, {"remove-person", "new@x.test"}).status, 0);
  EXPECT_EQ(get("/api/users/me/", tokens["access_token"]).status, 401);
  (void)email;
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
  std::ofstream(file) << kHolidayFixture;
  Options o = base_options();
  o.holidays_file = file;
  start(o);
  std::string access = sign_in()["access_token"];
  auto group_of = [&](const std::string& country) {
    auto r = get("/api/holidays/101/", access);
    EXPECT_EQ(r.status, 200) << r.body;
    for (const auto& g : r.json)
      if (g["country"] == country) return g;
    return Json();
  };
  Json nepal = group_of("Nepal");
  EXPECT_EQ(nepal["country_code"], "NP");
  EXPECT_EQ(nepal["holidays"], Json::parse(R"([
    {"date": "2026-04-14", "name": "Nepali New Year"},
    {"date": "2026-10-21", "name": "Dashain", "subdivision": "BA", "subdivision_alias": "Bagmati"},
    {"date": "2027-04-14", "name": "Nepali New Year"}])"));
  Json germany = group_of("Germany");
  ASSERT_FALSE(germany.is_null());
  for (const auto& h : germany["holidays"]) EXPECT_NE(h["name"], "Not a German holiday");

  // A second start imports nothing: the store has both years.
  service_->stop();
  service_.reset();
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
  EXPECT_EQ(group_of("Nepal")["holidays"].size(), 2u);
}

// Each command, then what the export shows of it.
TEST_F(StoreTest, AdminTeamCommandsChangeWhatTheyName) {
  Options o = base_options();
  start(o);
  auto doc = [&] { return Json::parse(admin(o.data, {"export"}).out); };
  auto person = [&](const std::string& key) {
    Json d = doc();
    for (const auto& p : d["people"])
      if (p["key"] == key) return p;
    return Json();
  };
  auto workspace = [&](const Json& id) {
    Json d = doc();
    for (const auto& w : d["workspaces"])
      if (w["workspace_id"] == id) return w;
    return Json();
  };
  const Json mon_fri = Json::parse(R"({
    "monday": [{"start": "09:00", "end": "17:00"}], "tuesday": [{"start": "09:00", "end": "17:00"}],
    "wednesday": [{"start": "09:00", "end": "17:00"}], "thursday": [{"start": "09:00", "end": "17:00"}],
    "friday": [{"start": "09:00", "end": "12:00"}, {"start": "13:00", "end": "15:00"}]})");
  struct Case {
    std::vector<std::string> args;
    std::function<Json()> what;
    Json expected;
  } cases[] = {
      {{"set-person", "maya.okafor@quorlan.test", "--zone", "Asia/Tokyo", "--name", "Maya O.",
        "--birthday", "02-29"},
       [&] {
         Json p = person("maya");
         return Json{p["timezone"], p["display_name"], p["birthday"]};
       },
       Json{"Asia/Tokyo", "Maya O.", "02-29"}},
      {{"set-person", "MAYA.OKAFOR@quorlan.test", "--email", "maya@quorlan.test"},
       [&] { return person("maya")["email"]; },
       "maya@quorlan.test"},
      {{"add-workspace", "guild-2", "--name", "Second Guild"},
       [&] {
         return Json{workspace("guild-2")["workspace_name"], workspace("guild-2")["members"]};
       },
       Json{"Second Guild", Json::array()}},
      {{"add-member", "guild-2", "maya@quorlan.test"},
       [&] { return workspace("guild-2")["members"]; },
       Json::parse(R"([{"person": "maya", "id": 1}])")},
      {{"add-member", "guild-2", "sita.gurung@quorlan.test", "--id", "s-1"},
       [&] { return workspace("guild-2")["members"][1]; },
       Json::parse(R"({"person": "sita", "id": "s-1"})")},
      {{"set-favourites", "guild-2", "sita.gurung@quorlan.test"},
       [&] { return workspace("guild-2")["favorites"]; },
       Json{"sita"}},
      {{"set-hours", "guild-2", "--person", "sita.gurung@quorlan.test",
        "mon-thu 09:00-17:00; fri 09:00-12:00 13:00-15:00"},
       [&] { return workspace("guild-2")["user_working_hours"][0]["working_hours"]; },
       mon_fri},
      {{"set-hours", "guild-2", "--zone", "Europe/London", mon_fri.dump()},
       [&] { return workspace("guild-2")["timezone_working_hours"]; },
       Json::array({{{"timezone", "Europe/London"}, {"working_hours", mon_fri}}})},
      {{"set-hours", "guild-2", "--zone", "Europe/London", "none"},
       [&] { return workspace("guild-2")["timezone_working_hours"]; },
       Json::array()},
      {{"remove-member", "guild-2", "sita.gurung@quorlan.test"},
       [&] {
         Json w = workspace("guild-2");
         return Json{w["members"].size(), w["favorites"], w["user_working_hours"]};
       },
       Json{1, Json::array(), Json::array()}},
      {{"remove-workspace", "guild-2"}, [&] { return workspace("guild-2"); }, Json()},
  };
  for (const auto& c : cases) {
    auto run = admin(o.data, c.args);
    ASSERT_EQ(run.status, 0) << c.args[0] << ": " << run.err;
    EXPECT_EQ(c.what(), c.expected) << c.args[0] << " " << c.args[1];
  }
  // The running service serves the changes.
  EXPECT_EQ(get("/api/users/me/", sign_in()["access_token"]).json["email"], "maya@quorlan.test");

  // Lists: aligned columns, or JSON.
  auto listed = admin(o.data, {"workspaces"});
  EXPECT_EQ(listed.out.rfind("ID ", 0), 0u) << listed.out;
  auto row = listed.out.find("\ndesign-guild ");
  ASSERT_NE(row, std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("Design Guild", row) - row - 1, listed.out.find("NAME")) << listed.out;
  auto members = admin(o.data, {"--json", "members", "design-guild"});
  Json list = Json::parse(members.out);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0]["email"], "maya@quorlan.test");
  EXPECT_EQ(Json::parse(admin(o.data, {"--json", "workspaces"}).out).size(),
            doc()["workspaces"].size());
}

TEST_F(StoreTest, AdminTeamCommandErrorsNameTheFieldAndWriteNothing) {
  Options o = base_options();
  start(o);
  std::string before = admin(o.data, {"export"}).out;
  const std::string maya = "maya.okafor@quorlan.test";
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"set-person", "nobody@x.test", "--zone", "UTC"}, "EMAIL: unknown person \"nobody@x.test\""},
      {{"set-person", maya, "--zone", "Mars/Base"}, "--zone: unknown zone \"Mars/Base\""},
      {{"set-person", maya, "--email", "ARJUN.MEHTA@quorlan.test"},
       "--email: \"ARJUN.MEHTA@quorlan.test\" is already a person's email"},
      {{"set-person", maya, "--join-date", "2024-13-01"}, "--join-date: \"2024-13-01\""},
      {{"set-person", maya, "--birthday", "02-30"}, "--birthday: \"02-30\""},
      {{"set-person", maya, "--colour", "red"}, "unknown argument \"--colour\""},
      {{"set-person", maya, "--zone", "UTC", "--name"}, "--name needs a value"},
      {{"add-workspace", "101", "--name", "Again"}, "ID: workspace \"101\" exists"},
      {{"add-workspace", "a b", "--name", "Spaced"}, "ID: \"a b\" is not a workspace id"},
      {{"add-member", "nowhere", maya}, "WORKSPACE: unknown workspace \"nowhere\""},
      {{"add-member", "101", maya}, "EMAIL: \"maya.okafor@quorlan.test\" is already a member"},
      {{"add-member", "303", maya, "--id", "2"}, "--id: \"2\" is another member's id"},
      {{"remove-member", "303", maya}, "EMAIL: \"maya.okafor@quorlan.test\" is not a member"},
      {{"set-favourites", "303", "arjun.mehta@quorlan.test", maya},
       "EMAIL: \"maya.okafor@quorlan.test\" is not a member"},
      {{"set-hours", "101", "--zone", "Mars/Base", "mon-fri 09:00-17:00"},
       "--zone: unknown zone \"Mars/Base\""},
      {{"set-hours", "101", "--person", "nobody@x.test", "mon 09:00-17:00"},
       "--person: unknown person \"nobody@x.test\""},
      {{"set-hours", "101", "--person", maya, "mon-fri 09:00-25:00"}, "\"25:00\" is not a time"},
      {{"set-hours", "101", "--person", maya, "fri-mon 09:00-17:00"}, "\"fri-mon\" is not a day"},
      {{"set-hours", "101", "--person", maya, "mon-fri"}, "needs days and times"},
      {{"set-hours", "101", "--person", maya, R"({"funday": []})"}, "\"funday\" is not a day"},
      {{"set-hours", "101", "--person", maya, R"({"monday": [{"start": "9"}]})"}, "--hours"},
      {{"set-hours", "101", "--person", maya, "{not json"}, "not a JSON object"},
  };
  for (const auto& c : cases) {
    auto run = admin(o.data, c.args);
    EXPECT_EQ(run.status, 2) << c.args[0] << " " << c.args.back() << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos)
        << c.args[0] << " " << c.args.back() << ": " << run.err;
  }
  EXPECT_EQ(admin(o.data, {"export"}).out, before);
}

}  // namespace
}  // namespace quorlan::service::testing
