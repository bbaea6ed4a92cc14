// `quorlan-service admin` on the live store: each command changes what it
// names and the running service serves it at once; bad input of any command
// gets exit status 2, a message naming the field and the value, and no change.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "harness.h"
#include "seed.h"
#include "store.h"

namespace quorlan::service::testing {
namespace {

// Drives the admin commands against the store file a running service has open, and judges them by
// exit status, by the text they print and by what export or the HTTP API shows afterwards. The
// fixture tests take base_options(), call start(), and then pass o.data to admin(), so tool and
// service meet in the same file. Tests of refused commands export the team before and after a
// table of cases and compare the two texts. The last test stands apart from the fixture: it opens
// a store itself and runs the executable on a copy under a read-only mount.
class AdminTest : public ServiceTest {};

TEST_F(AdminTest, ErrorsExitTwoAndWriteNothing) {
  Options o = base_options();
  start(o);
  // Exported once the service is up and before the first bad command, so any later difference
  // comes from the cases. The comparison is of text, which needs export to print an unchanged
  // store the same way each time.
  std::string before = admin(o.data, {"export"}).out;
  // A seed that parses as JSON but names a zone that does not exist, so import has to fail on the
  // content and not on the syntax.
  std::string bad_seed = ::testing::TempDir() + "/admin-bad-seed.json";
  std::ofstream(bad_seed)
      << R"({"people": [{"key": "a", "account_id": 1, "timezone": "Nowhere/X"}]})";
  struct Case {
    std::vector<std::string> args;
    // Only a fragment of the expected error: the check searches stderr for it, so other text may
    // stand around it.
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
      // Every command's line goes through the same parser.
      {{"add-person", "--email", "z@x.test", "--name", "Z", "--zone", "UTC", "--colour", "red"},
       "add-person: unknown argument \"--colour\""},
      {{"remove-person"}, "remove-person needs an EMAIL"},
      {{"remove-workspace", "101", "extra"}, "remove-workspace: unexpected argument \"extra\""},
      {{"add-member", "101", "--id"}, "--id needs a value"},
  };
  // EXPECT rather than ASSERT, since the cases are independent and one failure should not hide the
  // rest.
  for (const auto& c : cases) {
    auto run = admin(o.data, c.args);
    EXPECT_EQ(run.status, 2) << c.args[0] << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args[0] << ": " << run.err;
  }
  // One comparison covers the whole table. If it fails, some case wrote to the store although it
  // reported an error; run the cases singly to find which.
  EXPECT_EQ(admin(o.data, {"export"}).out, before);
}

TEST_F(AdminTest, ChangesReachTheRunningServiceAtOnce) {
  Options o = base_options();
  start(o);
  std::string email = Team::parse(embedded_seed())->people()[0].email;
  auto added = admin(o.data, {"add-person", "--email", "new@x.test", "--name", "New Person",
                              "--zone", "Europe/Berlin", "--country", "Germany"});
  ASSERT_EQ(added.status, 0) << added.err;
  // Listed while the service still runs. The next check, rfind with position 0, is a starts-with
  // test: it yields 0 only if the header is the very first thing printed.
  auto people = admin(o.data, {"people"});
  EXPECT_EQ(people.out.rfind("EMAIL", 0), 0u);
  EXPECT_NE(people.out.find("new@x.test"), std::string::npos);
  // Columns line up: every row has NAME where the header has it.
  size_t name_at = people.out.find("NAME");
  // name_at was counted from the start of the whole text, but the header is the first line, so the
  // same number serves as a column in each row.
  std::istringstream lines(people.out);
  for (std::string line; std::getline(lines, line);) EXPECT_NE(line[name_at - 1], 'x') << line;

  auto code = admin(o.data, {"issue-code", "new@x.test"});
  ASSERT_EQ(code.status, 0) << code.err;
  // issue-code prints the code first, so the leading six characters are what a user would type in;
  // whatever follows them is ignored.
  std::string six = code.out.substr(0, 6);
  Json tokens = sign_in(six);
  // The token has to work here first. Otherwise the 401 after the removal could come from a bad
  // sign-in rather than from the removal.
  EXPECT_EQ(get("/api/users/me/", tokens["access_token"]).json["email"], "new@x.test");
  EXPECT_EQ(admin(o.data, {"remove-person", "new@x.test"}).status, 0);
  // The same token as before: removing the person has to end a session that is already open,
  // without a restart of the service.
  EXPECT_EQ(get("/api/users/me/", tokens["access_token"]).status, 401);
  (void)email;
}

// Each command, then what the export shows of it.
TEST_F(AdminTest, TeamCommandsChangeWhatTheyName) {
  Options o = base_options();
  start(o);
  // Exports anew on each call, so the checks below see the store as the latest command left it.
  auto doc = [&] { return Json::parse(admin(o.data, {"export"}).out); };
  // Looks a person up by the key of the export, not by email, because the cases change the email.
  // The match is returned as a copy, since the document it came from ends with the call.
  auto person = [&](const std::string& key) {
    Json d = doc();
    for (const auto& p : d["people"])
      if (p["key"] == key) return p;
    return Json();
  };
  // Takes the id as Json so that the comparison is between JSON values, in which a string and a
  // number differ.
  auto workspace = [&](const Json& id) {
    Json d = doc();
    for (const auto& w : d["workspaces"])
      if (w["workspace_id"] == id) return w;
    // Null stands for "no such workspace"; the remove-workspace case expects exactly this value.
    return Json();
  };
  // The hours that the short form "mon-thu 09:00-17:00; fri 09:00-12:00 13:00-15:00" must turn
  // into. Another case passes this same document as JSON, so both spellings are held to one
  // result. Saturday and Sunday have no entry, so days without hours are left out.
  const Json mon_fri = Json::parse(R"({
    "monday": [{"start": "09:00", "end": "17:00"}], "tuesday": [{"start": "09:00", "end": "17:00"}],
    "wednesday": [{"start": "09:00", "end": "17:00"}], "thursday": [{"start": "09:00", "end": "17:00"}],
    "friday": [{"start": "09:00", "end": "12:00"}, {"start": "13:00", "end": "15:00"}]})");
  // The cases run in order and build on each other: guild-2 has to exist before it gets members,
  // and the add-member case uses the email that the second set-person has just given. Moving or
  // removing a case can break those after it.
  struct Case {
    std::vector<std::string> args;
    // A function rather than a value, because it must read the store after the command has run;
    // the table is built before any of them does.
    std::function<Json()> what;
    Json expected;
  } cases[] = {
      {{"set-person", "maya.okafor@quorlan.test", "--zone", "Asia/Tokyo", "--name", "Maya O.",
        "--birthday", "02-29"},
       [&] {
         // Json braces around plain values make an array, so three fields are compared at once
         // with the array in the expected column.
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
         // Removing a member has to clear what refers to that member too: members go from two to
         // one, favorites from ["sita"] to empty, and the personal hours from one entry to none.
         Json w = workspace("guild-2");
         return Json{w["members"].size(), w["favorites"], w["user_working_hours"]};
       },
       Json{1, Json::array(), Json::array()}},
      {{"remove-workspace", "guild-2"}, [&] { return workspace("guild-2"); }, Json()},
  };
  for (const auto& c : cases) {
    auto run = admin(o.data, c.args);
    // ASSERT here, unlike in the error tables: once a command fails, the cases that build on it
    // would only add noise.
    ASSERT_EQ(run.status, 0) << c.args[0] << ": " << run.err;
    EXPECT_EQ(c.what(), c.expected) << c.args[0] << " " << c.args[1];
  }
  // The running service serves the changes.
  EXPECT_EQ(get("/api/users/me/", sign_in()["access_token"]).json["email"], "maya@quorlan.test");

  // Lists: aligned columns, or JSON.
  auto listed = admin(o.data, {"workspaces"});
  EXPECT_EQ(listed.out.rfind("ID ", 0), 0u) << listed.out;
  // The newline before and the space after pin the match to a whole id in the first column.
  auto row = listed.out.find("\ndesign-guild ");
  ASSERT_NE(row, std::string::npos) << listed.out;
  // row is the position of the newline, so the row's text starts at row + 1. With the newline at
  // 30 and the name at 45, the name is in column 45 - 30 - 1 = 14, which must equal the position
  // of NAME in the header, the first line.
  EXPECT_EQ(listed.out.find("Design Guild", row) - row - 1, listed.out.find("NAME")) << listed.out;
  auto members = admin(o.data, {"--json", "members", "design-guild"});
  Json list = Json::parse(members.out);
  ASSERT_FALSE(list.empty());
  // The listing shows the address set earlier in this test, not the one from the seed.
  EXPECT_EQ(list[0]["email"], "maya@quorlan.test");
  EXPECT_EQ(Json::parse(admin(o.data, {"--json", "workspaces"}).out).size(),
            doc()["workspaces"].size());
}

TEST_F(AdminTest, TeamCommandErrorsNameTheFieldAndWriteNothing) {
  Options o = base_options();
  start(o);
  std::string before = admin(o.data, {"export"}).out;
  // The address from the seed. It stays good for the whole table only because each set-person
  // below is refused.
  const std::string maya = "maya.okafor@quorlan.test";
  // Messages start with the option at fault, such as --zone, or with the placeholder of a
  // positional argument, such as EMAIL or WORKSPACE. Some cases put a good part before the bad
  // one: "--zone UTC --name" has a usable zone, and set-favourites gets a member before a
  // non-member. set-hours takes exactly one of --person and --zone, so giving both gets the same
  // message as giving neither.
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
      {{"set-hours", "101", "mon 09:00-17:00"}, "set-hours needs --person EMAIL or --zone ZONE"},
      {{"set-hours", "101", "--person", maya, "--zone", "UTC", "mon 09:00-17:00"},
       "set-hours needs --person EMAIL or --zone ZONE"},
  };
  for (const auto& c : cases) {
    auto run = admin(o.data, c.args);
    // Many cases share a command name, so the last argument is printed as well to tell them apart.
    EXPECT_EQ(run.status, 2) << c.args[0] << " " << c.args.back() << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos)
        << c.args[0] << " " << c.args.back() << ": " << run.err;
  }
  // Also shows that a command with a good part and a bad part applied neither.
  EXPECT_EQ(admin(o.data, {"export"}).out, before);
}

// A backup taken while the service serves is a store of its own: the team as it
// stood, and the sessions it held (the server key comes with it).
TEST_F(AdminTest, ABackupWhileServingRestoresTheTeamAndItsSessions) {
  Options o = base_options();
  start(o);
  // Signed in before the backup is taken, so that the session is among the things copied.
  Json tokens = sign_in();
  const std::string before = admin(o.data, {"export"}).out;
  // The process id keeps test processes that run side by side from sharing a file.
  const std::string copy = ::testing::TempDir() + "/backup-" + std::to_string(::getpid()) + ".db";
  // The unnamed stream closes at the end of the statement, so the old content is on disk before
  // the command runs.
  std::ofstream(copy) << "yesterday's backup";  // replaced whole
  auto run = admin(o.data, {"backup", copy});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "backed up the store to " + copy + " and its server key to " + copy + ".key\n");
  for (const std::string& file : {copy, copy + ".key"}) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    // The mask drops the file-type bits and leaves the permissions. 0600 lets only the owner read
    // or write, which matters for a copy that holds sessions and for the key. The file that was
    // there before does not get to pass on wider permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
  // The service goes on with the live store; later changes are not in the copy.
  ASSERT_EQ(
      admin(o.data, {"add-person", "--email", "late@x.test", "--name", "Late", "--zone", "UTC"})
          .status,
      0);
  EXPECT_EQ(admin(copy, {"export"}).out, before);

  // Restored: a service on the copy knows the session signed in before.
  Options restored = base_options();
  restored.data = copy;
  // Without demo seeding, the team that is served has to come from the copy.
  restored.seed_demo = false;
  start(restored);
  // The token was issued by the service on the first store, so accepting it takes both the session
  // and the key from the copy.
  EXPECT_EQ(get(kMe, tokens["access_token"]).status, 200);
  // Starting a service on the copy must leave its team as it was.
  EXPECT_EQ(admin(copy, {"export"}).out, before);
}

TEST_F(AdminTest, BackupFaultsWriteNothing) {
  Options o = base_options();
  start(o);
  // Status 2 is for a request that is wrong in itself, status 1 for a sound request that the file
  // system refuses. The message is a std::string because one case builds it from the store's path
  // at run time.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"backup"}, 2, "backup needs a FILE"},
      {{"backup", o.data}, 2, "the backup " + o.data + " would replace the store itself"},
      {{"backup", o.data + ".key"}, 2, "would replace the store itself"},
      {{"backup", "/nonexistent/folder/b.db"},
       1,
       "cannot create a file beside /nonexistent/folder/b.db: No such file or directory"},
  };
  const std::string before = admin(o.data, {"export"}).out;
  for (const auto& c : cases) {
    auto run = admin(o.data, c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  // Matters most for the two cases that aim the backup at the store or its key.
  EXPECT_EQ(admin(o.data, {"export"}).out, before);
}

// A copy of a store on a read-only mount (taken while the service had it open,
// so its last changes are still in the WAL file beside it): the listing
// commands read it; a changing command says the store is read-only.
TEST(AdminReadOnly, ListingWorksAndChangesNameTheReadOnlyStore) {
  // Tries out what the test needs: -r maps the user to root inside a new user namespace and -m
  // gives it mounts of its own, which together allow a bind mount without real root rights.
  if (std::system("unshare -rm true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no user and mount namespaces here (unshare -rm failed), so no read-only mount";
  const std::string live = temp_store_path();
  // Kept open until the copy is made. SQLite folds the WAL into the main file and deletes it when
  // the last connection closes, so without this handle the admin command below would leave no WAL
  // to copy.
  auto store = Store::open(live);
  ASSERT_TRUE(store) << store.error().message;
  ASSERT_TRUE((*store)->import_team(embedded_seed()));
  ASSERT_EQ(
      admin(live, {"add-person", "--email", "late@x.test", "--name", "Late Comer", "--zone", "UTC"})
          .status,
      0);
  const std::string people = admin(live, {"people"}).out;
  const std::string workspaces = admin(live, {"workspaces"}).out;
  const std::string exported = admin(live, {"export"}).out;

  const std::string dir = ::testing::TempDir() + "/ro-copy-" + std::to_string(::getpid());
  // Clears what an earlier run with the same process id may have left; copy_file fails when its
  // target exists.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  for (const char* suffix : {"", "-wal", "-shm", ".key"})
    if (std::filesystem::exists(live + suffix))
      std::filesystem::copy_file(live + suffix, dir + "/quorlan.db" + suffix);
  // Closes the store, and only after the copy, since closing may remove the WAL file.
  store->reset();
  // Without a WAL in the copy, the cases below could pass without testing what they are for.
  ASSERT_TRUE(std::filesystem::exists(dir + "/quorlan.db-wal")) << "the copy should carry a WAL";

  // The admin tool inside a mount namespace where the copy's folder is read-only.
  auto admin_ro = [&](const std::string& args) {
    const std::string out = dir + ".out";
    // The single quotes leave $0 and $1 to the inner shell, which receives the folder and the
    // executable as those arguments. The folder is bind-mounted onto itself read-only, and exec
    // makes the tool's exit status the shell's. args is pasted into the quoted script, so it
    // splits at spaces and must not contain a single quote. The mount ends with its namespace,
    // which leaves the folder writable for the clean-up.
    const std::string command = std::string("unshare -rm sh -c '") +
                                "mount --bind -o ro \"$0\" \"$0\" && exec \"$1\" " +
                                "admin --data \"$0/quorlan.db\" " + args + "' '" + dir + "' '" +
                                QUORLAN_SERVICE_EXE + "' >'" + out + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    // A shell ended by a signal gives -1, which no case expects. The text holds stdout and stderr
    // together.
    return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str());
  };
  const std::string read_only =
      "the store " + dir + "/quorlan.db is read-only: its file system is mounted read-only";
  // issue-code counts as a changing command, because a new code has to be stored. Both refusals
  // are status 1: the request is sound, but the store cannot take it.
  struct Case {
    std::string args;
    int status;
    std::string expected;
  } cases[] = {
      {"people", 0, people},
      {"workspaces", 0, workspaces},
      {"export", 0, exported},
      {"add-person --email x@x.test --name X --zone UTC", 1, read_only},
      {"issue-code late@x.test", 1, read_only},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto [status, output] = admin_ro(c.args);
    EXPECT_EQ(status, c.status) << output;
    EXPECT_NE(output.find(c.expected), std::string::npos) << output;
    // A store that cannot be written must not be mistaken for a file that is no store at all.
    EXPECT_EQ(output.find("is not a Quorlan store"), std::string::npos) << output;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quorlan::service::testing
