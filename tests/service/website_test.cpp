// The website pages: device approval, dashboard and a zone's DST page.
#include <fstream>
#include <regex>

#include "harness.h"

namespace quorlan::service::testing {
namespace {

// Drives the website over HTTP against a server that each test starts for itself, and judges pages
// by searching their HTML for text that must or must not appear. Two kinds of sign-in are used:
// browser_sign_in yields the cookie that get_page sends for dashboard pages, while sign_in yields
// tokens whose access token goes to the API. start must come before any request, and the last test
// passes it options naming its own seed file.
class WebsiteTest : public ServiceTest {};

TEST_F(WebsiteTest, DemoApprovalPageGivesAFreshCodeThatSignsInThePickedAccount) {
  start();
  auto page = get("/device-approval");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("Arjun Mehta"), std::string::npos);
  EXPECT_NE(page.body.find("name=\"account\" value=\"2\""), std::string::npos);

  std::string codes[2];
  // Two codes are issued in a row for the same account, so the checks below can tell a replaced
  // code from a current one.
  for (auto& code : codes) {
    auto issued =
        post("/device-approval", "account=2", "", {}, "application/x-www-form-urlencoded");
    ASSERT_EQ(issued.status, 200);
    std::smatch m;
    // The pattern needs exactly six digits between the tag's end and the next tag, so a five- or
    // seven-digit code fails. The match points into issued.body, so it is copied out before the
    // iteration ends.
    ASSERT_TRUE(std::regex_search(issued.body, m, std::regex("id=\"approval-code\">([0-9]{6})<")));
    code = m[1];
  }
  EXPECT_NE(codes[0], codes[1]);
  // The second code replaced the first.
  EXPECT_EQ(
      post("/api/auth/device-approval/verify/", Json{{"approval_code", codes[0]}}.dump()).status,
      400);
  // Runs after the stale code was refused, which also shows that the failed attempt did not use up
  // the newer code.
  Json tokens = sign_in(codes[1]);
  EXPECT_EQ(get("/api/users/me/", tokens["access_token"]).json["id"], 2);
  // "2x" must be refused as a whole, not read as account 2.
  for (const char* form : {"account=999", "account=2x", "account=", "nothing=1", ""})
    EXPECT_EQ(post("/device-approval", form, "", {}, "application/x-www-form-urlencoded").status,
              400)
        << form;
}

TEST_F(WebsiteTest, DstPageListsTheZonesTransitionsAndRejectsUnknownOnes) {
  start();
  std::string maya = browser_sign_in(1);
  // Hides the fixture's get so that each later request in this test carries the cookie.
  auto get = [&](const std::string& path) { return get_page(path, maya); };
  auto page = get("/dashboard/101/daylight-savings-time?timezone=Australia%2FLord_Howe");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Australia/Lord_Howe"), std::string::npos);
  EXPECT_NE(page.body.find("2026-04-05"), std::string::npos);
  // Lord Howe shifts its clocks by half an hour, so an offset rounded to whole hours would fail
  // here.
  EXPECT_NE(page.body.find("0.5 hours"), std::string::npos);
  EXPECT_NE(page.body.find("1 person in this zone"), std::string::npos);

  // Here the workspace is given by a name instead of a number, and no timezone is passed.
  auto all = get("/dashboard/design-guild/daylight-savings-time");
  EXPECT_EQ(all.status, 200);
  EXPECT_NE(all.body.find("America/New_York"), std::string::npos);

  auto hostile =
      get("/dashboard/101/daylight-savings-time?timezone=%3Cscript%3Ealert(1)%3C%2Fscript%3E");
  EXPECT_EQ(hostile.status, 400);
  EXPECT_EQ(hostile.body.find("<script>"), std::string::npos);
  // The absence check alone would also pass if the page dropped the value; this one proves it is
  // echoed in escaped form.
  EXPECT_NE(hostile.body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_EQ(get("/dashboard/nope/daylight-savings-time?timezone=UTC").status, 404);
  // A workspace Maya is not in looks like one that does not exist.
  auto other = get("/dashboard/303/daylight-savings-time?timezone=UTC");
  EXPECT_EQ(other.status, 404);
  // Equal bodies matter as well as equal statuses, since a different message would reveal that the
  // workspace exists.
  EXPECT_EQ(other.body, get("/dashboard/nope/daylight-savings-time?timezone=UTC").body);
  EXPECT_EQ(get("/dashboard").status, 200);
}

TEST_F(WebsiteTest, EverythingFromTheSeedIsEscapedInPages) {
  std::string seed = ::testing::TempDir() + "/hostile-seed.json";
  // The temporary stream closes at the end of this statement, so the file is complete before start
  // reads it.
  std::ofstream(seed) << R"({
    "people": [{"key": "x", "account_id": 1, "email": "<b>@x.test", "display_name": "<img src=x onerror=alert(1)>",
                "timezone": "UTC", "country": "A&B"}],
    "workspaces": [{"workspace_id": "w1", "workspace_name": "\"><script>bad()</script>",
                    "members": [{"person": "x", "id": "<u1>"}]}]})";
  Options o = base_options();
  o.seed_demo = false;
  o.seed_file = seed;
  start(o);
  std::string cookie = browser_sign_in(1);
  for (const char* path :
       {"/device-approval", "/dashboard", "/dashboard/w1/daylight-savings-time"}) {
    auto page = get_page(path, cookie);
    ASSERT_EQ(page.status, 200) << path;
    EXPECT_EQ(page.body.find("<img"), std::string::npos) << path;
    EXPECT_EQ(page.body.find("<script>"), std::string::npos) << path;
    EXPECT_EQ(page.body.find("<b>"), std::string::npos) << path;
  }
  // Shows that the name does reach the page, so the absence checks above are not passing on
  // missing content.
  EXPECT_NE(get_page("/dashboard", cookie).body.find("&lt;img src=x onerror=alert(1)&gt;"),
            std::string::npos);
  // The API sends the same names unchanged, as JSON.
  std::string token = sign_in()["access_token"];
  auto users = get("/api/workspace/w1/users/", token).json;
  EXPECT_EQ(users["users"][0]["display_name"], "<img src=x onerror=alert(1)>");
  // This is the member id inside the workspace, not the account id 1.
  EXPECT_EQ(users["current_user_id"], "<u1>");
}

}  // namespace
}  // namespace quorlan::service::testing
