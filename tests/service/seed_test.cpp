// Reading seed teams: the built-in one, and clear errors for broken ones.
#include <gtest/gtest.h>

#include "seed.h"

namespace quorlan::service {
namespace {

// Parses seed teams with Team::parse and looks at either the team or the error that comes back.
// The first test checks that the built-in seed holds the variety other code has to cope with: both
// kinds of ids and awkward time zones. The second feeds in small seeds, each meant to fail for one
// reason, and looks for a telling part of the message. with_person() builds the seeds whose fault
// lies in a single field of a person.
TEST(Seed, BuiltInTeamCoversTheHardCases) {
  auto team = Team::parse(embedded_seed());
  ASSERT_TRUE(team.ok()) << team.error().message;
  EXPECT_EQ(team->people().size(), 14u);
  // accounts() holds indexes into people(), so the first account is looked up there to get its
  // key.
  EXPECT_EQ(team->people()[team->accounts().front()].key, "maya");
  bool numeric = false, text = false;
  for (const auto& ws : team->workspaces()) {
    // A workspace counts only if its own id and its first member's id are of the same kind; one
    // that mixes them sets neither flag. The two kinds may come from different workspaces.
    numeric |= ws.workspace_id.is_number() && ws.members.front().id.is_number();
    text |= ws.workspace_id.is_string() && ws.members.front().id.is_string();
  }
  EXPECT_TRUE(numeric && text);
  auto zones = team->zones(team->workspaces().front());
  // These include offsets that are not whole hours (India +5:30, Nepal +5:45), a daylight saving
  // shift of half an hour (Lord Howe) and both hemispheres, where the clocks change in opposite
  // directions.
  for (const char* z : {"Asia/Kolkata", "Asia/Kathmandu", "Australia/Sydney", "Australia/Lord_Howe",
                        "America/New_York", "Europe/Berlin"})
    EXPECT_NE(std::find(zones.begin(), zones.end(), z), zones.end()) << z;
}

// The argument is pasted right after the account id, so it must begin with a comma. The rest of
// the seed is valid, which leaves the added field as the cause of an error.
std::string with_person(const std::string& person_members) {
  return R"({"people":[{"key":"a","account_id":1)" + person_members + R"(}],"workspaces":[]})";
}

// The duplicate key and duplicate account seeds also lack "workspaces", yet must be reported as
// "used twice": people are checked before the workspace list. The birthday 02-30 has the right
// form but names a day that does not exist.
TEST(Seed, BrokenSeedsAreRejectedWithWhatIsWrong) {
  struct Case {
    const char* name;
    std::string seed;
    const char* message;
  } cases[] = {
      {"not JSON", "{", "not valid JSON"},
      {"not an object", "[]", "must be a JSON object"},
      {"no people", R"({"people":[],"workspaces":[]})", "\"people\" must be a non-empty list"},
      {"no account", R"({"people":[{"key":"a"}],"workspaces":[]})", "needs an \"account_id\""},
      {"duplicate key", R"({"people":[{"key":"a","account_id":1},{"key":"a","account_id":2}]})",
       "used twice"},
      {"duplicate account", R"({"people":[{"key":"a","account_id":1},{"key":"b","account_id":1}]})",
       "used twice"},
      {"unknown zone", with_person(R"(,"timezone":"Europe/Atlantis")"), "\"timezone\""},
      {"number name", with_person(R"(,"display_name":5)"), "\"display_name\" must be a text"},
      {"bad join date", with_person(R"(,"join_date":"yesterday")"), "not a date"},
      {"bad birthday", with_person(R"(,"birthday":"02-30")"), "bad birthday"},
      {"workspaces missing", R"({"people":[{"key":"a","account_id":1}]})",
       "\"workspaces\" must be a list"},
      {"unknown member",
       R"({"people":[{"key":"a","account_id":1}],"workspaces":[{"workspace_id":1,"members":[{"person":"b","id":1}]}]})",
       "names no known person"},
      {"slash in workspace id",
       R"({"people":[{"key":"a","account_id":1}],"workspaces":[{"workspace_id":"a/b","members":[]}]})",
       "usable in a path"},
      {"duplicate member id",
       R"({"people":[{"key":"a","account_id":1},{"key":"b","account_id":2}],"workspaces":[{"workspace_id":1,
           "members":[{"person":"a","id":1},{"person":"b","id":1}]}]})",
       "listed twice"},
      {"favourite not a member",
       R"({"people":[{"key":"a","account_id":1},{"key":"b","account_id":2}],"workspaces":[{"workspace_id":1,
           "members":[{"person":"a","id":1}],"favorites":["b"]}]})",
       "is not a member"},
      {"bad hours",
       R"({"people":[{"key":"a","account_id":1}],"workspaces":[{"workspace_id":1,"members":[{"person":"a","id":1}],
           "user_working_hours":[{"person":"a","working_hours":{"monday":[{"start":"25:00","end":"26:00"}]}}]}]})",
       "start and end as HH:MM"},
      {"bad day",
       R"({"people":[{"key":"a","account_id":1}],"workspaces":[{"workspace_id":1,"members":[{"person":"a","id":1}],
           "timezone_working_hours":[{"timezone":"UTC","working_hours":{"funday":[]}}]}]})",
       "not a day name"},
      {"bad holiday rule",
       R"({"people":[{"key":"a","account_id":1}],"workspaces":[],"holiday_calendars":[{"country":"X","country_code":"XX",
           "holidays":[{"name":"H","rule":"every monday"}]}]})",
       "bad holiday rule"},
  };
  for (const auto& c : cases) {
    auto team = Team::parse(c.seed);
    // error() has a meaning only after a failed parse, so a seed that is accepted ends the test
    // here.
    ASSERT_FALSE(team.ok()) << c.name;
    // Only a part of the message is compared, which leaves its wording free around the words that
    // matter.
    EXPECT_NE(team.error().message.find(c.message), std::string::npos)
        << c.name << ": " << team.error().message;
  }
}

}  // namespace
}  // namespace quorlan::service
