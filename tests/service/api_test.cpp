// The team records of the built-in seed, for the signed-in person's workspaces only.
#include "harness.h"

namespace quorlan::service::testing {
namespace {

using namespace std::chrono_literals;

// Checks the service's read endpoints over HTTP as two signed-in people and compares the returned
// JSON with known records of the seed. SetUp starts the service and signs in twice, first with the
// default code and then with a code issued for account 2, so a test can ask as maya_ or as arjun_.
// What one of them may see and the other may not is how the workspace rules are tested. Expected
// dates rest on a test clock standing at 2026-03-01, which the DST test alone moves forward.
class ApiTest : public ServiceTest {
 protected:
  // start() has to come first: both sign-ins are requests to the running service, and service_ is
  // used directly to issue the second code.
  void SetUp() override {
    start();
    maya_ = sign_in()["access_token"];
    arjun_ = sign_in(service_->auth().issue_code(2).value().code)["access_token"];
  }
  // Looks for the display name or the full name, because a record may carry an empty display_name,
  // as Hana Sato's does, and is then found by name. The first match wins. The pointer leads into
  // users, so that value has to outlive it. With no match the test is marked failed and nullptr
  // comes back.
  const Json* user_named(const Json& users, const std::string& name) {
    for (const auto& u : users)
      if (u.value("display_name", "") == name || u.value("name", "") == name) return &u;
    ADD_FAILURE() << "no user " << name;
    return nullptr;
  }
  std::string maya_, arjun_;
};

// Each pattern holds one %s, which path_for fills in by text replacement, not by printf
// formatting.
const char* kWorkspacePaths[] = {"/api/workspace/%s/users/", "/api/holidays/%s/",
                                 "/api/dst/%s/transitions/", "/api/working-hours/%s/timezones/",
                                 "/api/working-hours/%s/users/"};

// Replaces the first %s, so "/api/holidays/%s/" with "303" becomes "/api/holidays/303/". The id
// goes in as it is, without escaping, which lets a test send percent escapes of its own. A pattern
// without %s would make replace throw std::out_of_range.
std::string path_for(const char* pattern, const std::string& id) {
  std::string p = pattern;
  return p.replace(p.find("%s"), 2, id);
}

TEST_F(ApiTest, CurrentUserListsOnlyTheirOwnWorkspacesWithIdsInTheirJsonType) {
  auto me = get("/api/users/me/", maya_);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.json["id"], 1);
  EXPECT_EQ(me.json["username"], "maya");
  EXPECT_EQ(me.json["email"], "maya.okafor@quorlan.test");
  // JSON equality is strict about types here: 101 has to arrive as a number and "design-guild" as
  // text. A service that turned ids into strings would fail this comparison.
  EXPECT_EQ(me.json["workspaces"],
            Json::parse(R"([{"workspace_id":101,"workspace_name":"Quorlan Core"},
                            {"workspace_id":"design-guild","workspace_name":"Design Guild"}])"));
  auto other = get("/api/users/me/", arjun_);
  EXPECT_EQ(other.json["id"], 2);
  // Workspace 303 is Arjun's and not Maya's, which the not-found test below relies on.
  EXPECT_EQ(other.json["workspaces"][1]["workspace_id"], 303);
}

TEST_F(ApiTest, WorkspaceOfOtherPeopleOrUnknownIsNotFoundOnEveryEndpoint) {
  for (const char* pattern : kWorkspacePaths) {
    // Covers another person's workspace, an unknown number, a name differing only in letter case,
    // a number written as a decimal and an id with percent escapes. The id has to match exactly,
    // without case folding or numeric conversion.
    for (std::string id : {"303", "999", "Design-Guild", "101.0", "%31%30%31x"}) {
      auto r = get(path_for(pattern, id), maya_);
      EXPECT_EQ(r.status, 404) << path_for(pattern, id);
      // The same text answers for a workspace that exists and one that does not, so the reply does
      // not tell the two apart.
      EXPECT_EQ(r.json["error"], "Workspace not found");
    }
    // The counterpart: the path refused to Maya works for Arjun, so the 404 above comes from
    // membership and not from a wrong path. The next line swaps the roles with a workspace that is
    // Maya's alone.
    EXPECT_EQ(get(path_for(pattern, "303"), arjun_).status, 200) << pattern;
    EXPECT_EQ(get(path_for(pattern, "design-guild"), arjun_).status, 404) << pattern;
  }
}

TEST_F(ApiTest, WorkspaceUsersKeepIdTypesFavouritesAndTheCurrentUser) {
  struct Case {
    std::string workspace;
    // Kept as Json so that one table can hold the number 1 and the text "dg-maya" and compare them
    // with their type.
    Json first_id, current, favourites;
    size_t count;
  } cases[] = {
      {"101", 1, 1, Json::parse("[2,6]"), 14},
      {"design-guild", "dg-maya", "dg-maya", Json::parse(R"(["dg-chloe"])"), 6},
  };
  for (const auto& c : cases) {
    auto r = get("/api/workspace/" + c.workspace + "/users/", maya_);
    ASSERT_EQ(r.status, 200) << c.workspace;
    ASSERT_EQ(r.json["users"].size(), c.count);
    EXPECT_EQ(r.json["users"][0]["id"], c.first_id);
    EXPECT_EQ(r.json["current_user_id"], c.current);
    EXPECT_EQ(r.json["favorited_user_ids"], c.favourites);
    // Ids of one workspace must all share the type of the first. For 101 that means is_string() is
    // false and is_number_integer() true on each record, and for design-guild the other way round.
    for (const auto& u : r.json["users"]) {
      EXPECT_EQ(u["id"].is_string(), c.first_id.is_string()) << u;
      EXPECT_EQ(u["id"].is_number_integer(), c.first_id.is_number_integer()) << u;
    }
  }
}

TEST_F(ApiTest, UserRecordsCarryTheHardCasesOfTheSeed) {
  auto users = get("/api/workspace/101/users/", maya_).json["users"];
  const std::string origin = service_->origin();
  const Json* priya = user_named(users, "Priya Nair");
  const Json* hana = user_named(users, "Hana Sato");
  const Json* noah = user_named(users, "Noah Fischer");
  const Json* maya = user_named(users, "Maya Okafor");
  // Has to stop the test here, since the lines below dereference all four pointers.
  ASSERT_TRUE(priya && hana && noah && maya);
  // Two kinds of missing value are kept apart: Priya's unknown timezone is left out of the record,
  // while Hana's empty texts are present as "".
  EXPECT_FALSE(priya->contains("timezone"));
  EXPECT_EQ((*hana)["display_name"], "");
  EXPECT_EQ((*hana)["avatar_url"], "");
  // Pictures live under a sealed address: /avatars/<seal>/<name>.
  auto sealed = [&](const Json& url, const std::string& file) {
    // Checks the start, the end and the total length, which together leave exactly 32 characters
    // for the seal. For "hana.svg" that is the origin plus 9 for "/avatars/", 32, 1 for the slash
    // and 8 for the name, so 50 more than the origin.
    std::string u = url.get<std::string>();
    return u.rfind(origin + "/avatars/", 0) == 0 && u.ends_with("/" + file) &&
           u.size() == origin.size() + 9 + 32 + 1 + file.size();
  };
  EXPECT_TRUE(sealed((*hana)["image_32"], "hana.svg")) << (*hana)["image_32"];
  // Without a picture of his own, Noah gets the default image in image_32 and no avatar_url key at
  // all.
  EXPECT_NE((*noah)["image_32"].get<std::string>().find("default-avatar"), std::string::npos);
  EXPECT_FALSE(noah->contains("avatar_url"));
  EXPECT_TRUE(sealed((*maya)["avatar_url"], "maya.svg")) << (*maya)["avatar_url"];
  EXPECT_EQ((*maya)["country"], "United Kingdom");
  EXPECT_EQ((*maya)["admin1code"], "ENG");
  // The avatar addresses are served by the service itself.
  auto avatar = get((*maya)["avatar_url"].get<std::string>().substr(origin.size()));
  // The origin was cut off because get takes a path. No access token is passed, so pictures have
  // to load without one.
  EXPECT_EQ(avatar.status, 200);
  EXPECT_EQ(avatar.header("Content-Type"), "image/svg+xml");
  EXPECT_NE(avatar.body.find(">MO</text>"), std::string::npos);
  EXPECT_EQ(get("/avatars/default-avatar.svg").status, 200);
  EXPECT_EQ(get("/avatars/missing-jonas.png").status, 404);
}

TEST_F(ApiTest, JoinDatesAndBirthdaysFollowToday) {
  // Today is 2026-03-01 in the test clock.
  auto users = get("/api/workspace/101/users/", maya_).json["users"];
  // The values are what the service sends after working out dates relative to today. Birthdays
  // travel as day and month numbers, so 29 February stays 29 and 2 even though 2026 has no such
  // day.
  struct Case {
    const char* name;
    Json join_date, birthday_day, birthday_month;
  } cases[] = {
      {"Maya Okafor", "2023-03-01", 14, 6},   // third anniversary today
      {"Arjun Mehta", "2021-08-02", 1, 3},    // birthday today
      {"Liam Walker", "2025-03-04", 2, 3},    // birthday tomorrow
      {"Sita Gurung", "2022-11-15", 29, 2},   // 29 February
      {"Emily Carter", "2026-03-01", 2, 12},  // first day today
      {"Noah Fischer", "2026-03-21", 18, 4},  // future starter
      {"Ewan MacLeod", "2017-10-30", 28, 2},  // birthday yesterday
      {"Megan Price", "2024-02-29", 31, 3},
  };
  for (const auto& c : cases) {
    const Json* u = user_named(users, c.name);
    ASSERT_TRUE(u);
    EXPECT_EQ((*u)["join_date"], c.join_date) << c.name;
    EXPECT_EQ((*u)["birthday_day"], c.birthday_day) << c.name;
    EXPECT_EQ((*u)["birthday_month"], c.birthday_month) << c.name;
  }
  // With no join date the key is absent.
  EXPECT_FALSE(user_named(users, "Priya Nair")->contains("join_date"));
}

TEST_F(ApiTest, HolidaysAreCountryGroupsOfTheWorkspacesPeopleForThisYearAndNext) {
  auto r = get("/api/holidays/design-guild/", maya_);
  ASSERT_EQ(r.status, 200);
  ASSERT_TRUE(r.json.is_array());
  std::vector<std::string> codes;
  for (const auto& g : r.json) codes.push_back(g["country_code"]);
  // Calendar order; Nepal has none, Germany and Brazil have nobody in this workspace.
  EXPECT_EQ(codes, (std::vector<std::string>{"GB", "US", "IN", "JP", "AU"}));

  auto all = get("/api/holidays/101/", maya_).json;
  ASSERT_EQ(all.size(), 7u);
  for (const auto& g : all) {
    const auto& list = g["holidays"];
    // An empty list has to end the test, because front() and back() below need at least one entry.
    ASSERT_FALSE(list.empty()) << g["country"];
    // Dates are year-month-day text of fixed width, so comparing them as text gives calendar
    // order. Equal dates are allowed, as with Easter Monday for ENG and NIR.
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(),
                               [](const Json& a, const Json& b) { return a["date"] < b["date"]; }));
    // As the list is sorted, a first entry in 2026 and a last one in 2027 put all the others
    // within these two years.
    EXPECT_EQ(list.front()["date"].get<std::string>().substr(0, 4), "2026");
    EXPECT_EQ(list.back()["date"].get<std::string>().substr(0, 4), "2027");
  }
  // Looks for one holiday by country, date, name and subdivision. An entry without a subdivision
  // counts as "", which is how the calls below ask for a holiday of the whole country.
  auto find = [&](const std::string& code, const std::string& date, const std::string& name,
                  const std::string& sub) {
    for (const auto& g : all)
      if (g["country_code"] == code)
        for (const auto& h : g["holidays"])
          if (h["date"] == date && h["name"] == name && h.value("subdivision", "") == sub)
            return true;
    return false;
  };
  // One holiday can apply to some parts of a country only: England and Northern Ireland have an
  // entry for this day and Scotland has none.
  EXPECT_TRUE(find("GB", "2026-04-06", "Easter Monday", "ENG"));
  EXPECT_TRUE(find("GB", "2026-04-06", "Easter Monday", "NIR"));
  EXPECT_FALSE(find("GB", "2026-04-06", "Easter Monday", "SCT"));
  EXPECT_TRUE(find("GB", "2026-11-30", "Saint Andrew's Day", "SCT"));
  EXPECT_TRUE(find("GB", "2027-12-25", "Christmas Day", ""));
  // Corpus Christi moves with Easter: 60 days after 2026-04-05 is 2026-06-04.
  EXPECT_TRUE(find("DE", "2026-06-04", "Corpus Christi", "BY"));
  EXPECT_TRUE(find("US", "2026-11-26", "Thanksgiving", ""));
  EXPECT_TRUE(find("BR", "2026-02-17", "Carnival", ""));
  EXPECT_TRUE(find("AU", "2026-10-05", "Labour Day", "NSW"));
  for (const auto& h : all[0]["holidays"]) {
    if (h.value("subdivision", "") == "SCT") {
      EXPECT_EQ(h["subdivision_alias"], "Scotland");
    }
  }
}

TEST_F(ApiTest, DstTransitionsCoverEachZoneOfThePeopleFromLastWeekToNextYear) {
  // The fresh sign-in on the next line is needed because the tokens from SetUp are now nine days
  // old.
  clock_.advance(24h * 9);  // 2026-03-10: New York changed two days ago
  auto r = get("/api/dst/101/transitions/", sign_in()["access_token"]);
  ASSERT_EQ(r.status, 200);
  const Json& zones = r.json["timezone_transitions"];
  std::vector<std::string> names;
  for (const auto& [zone, list] : zones.items()) names.push_back(zone);
  // The order matters in this comparison. It is not alphabetical, so it also shows that the JSON
  // object keeps its keys in the order they were written.
  EXPECT_EQ(names,
            (std::vector<std::string>{"Europe/London", "Asia/Kolkata", "Asia/Kathmandu",
                                      "Australia/Sydney", "Australia/Lord_Howe", "Europe/Berlin",
                                      "America/New_York", "America/Sao_Paulo", "Asia/Tokyo",
                                      "America/Los_Angeles", "America/Chicago"}));
  // A zone without clock changes is still listed, with an empty list.
  EXPECT_TRUE(zones["Asia/Kolkata"].empty());
  EXPECT_TRUE(zones["Asia/Kathmandu"].empty());
  EXPECT_EQ(zones["America/New_York"][0],
            Json::parse(R"({"date":"2026-03-08","transition_time":"2026-03-08T07:00:00Z",
                            "is_dst_start":true,"hour_change":1,"hourChange":1})"));
  EXPECT_EQ(zones["America/New_York"].size(),
            2u);  // 2026-03-08 and 2026-11-01; 2027-03-14 is over a year away
  // date is the local day and transition_time the UTC moment: 02:00 on 5 April at UTC+11 is 15:00
  // on 4 April in UTC. hour_change carries the size of the step, 0.5, while hourChange carries its
  // sign too, -0.5.
  EXPECT_EQ(zones["Australia/Lord_Howe"][0],
            Json::parse(R"({"date":"2026-04-05","transition_time":"2026-04-04T15:00:00Z",
                            "is_dst_start":false,"hour_change":0.5,"hourChange":-0.5})"));
}

TEST_F(ApiTest, WorkingHoursComeAsListsWithSchedulesOrNull) {
  auto zones = get("/api/working-hours/101/timezones/", maya_).json;
  ASSERT_TRUE(zones.is_array());
  ASSERT_EQ(zones.size(), 4u);
  EXPECT_EQ(zones[0]["timezone"], "Asia/Kolkata");
  EXPECT_EQ(zones[0]["working_hours"]["monday"][0],
            Json::parse(R"({"start":"10:00","end":"18:30"})"));
  // An entry without a schedule keeps its place in the list with null.
  EXPECT_TRUE(zones[3]["working_hours"].is_null());

  auto users = get("/api/working-hours/101/users/", maya_).json;
  ASSERT_TRUE(users.is_array());
  EXPECT_EQ(users[0]["workspace_user"], 8);
  // The end lies before the start because the shift runs past midnight. It stays one entry under
  // the day it begins and is not split at midnight.
  EXPECT_EQ(users[0]["working_hours"]["friday"][0],
            Json::parse(R"({"start":"22:00","end":"06:00"})"));
  EXPECT_EQ(users[1]["workspace_user"], 14);
  EXPECT_TRUE(users[1]["working_hours"].is_null());

  auto text_ids = get("/api/working-hours/design-guild/users/", maya_).json;
  EXPECT_EQ(text_ids[0]["workspace_user"], "dg-hana");
  // An empty object is passed on as it is and not turned into null, so a client can meet both
  // forms.
  EXPECT_EQ(text_ids[1]["working_hours"], Json::object());
}

}  // namespace
}  // namespace quorlan::service::testing
