// Sign-in by approval code, token expiry and rotation, bearer checks, usage events.
#include <fstream>
#include <sstream>

#include "harness.h"
#include "store.h"

namespace quorlan::service::testing {
namespace {

using namespace std::chrono_literals;

// Drives sign-in, token refresh, bearer checks and usage events over HTTP, with a clock the tests
// move by hand so that limits can be hit to the second. A test that needs other lifetimes or
// limits changes base_options() and hands the result to start() before its first request. An
// approval code posted to kVerify yields an access token, which opens the endpoints, and a refresh
// token, which kRefresh exchanges for a new pair. The last test follows one event through the
// debug endpoint, the store and the log.
class AuthTest : public ServiceTest {};

TEST_F(AuthTest, FixedCodeSignsInTheFirstAccountWithRandomTokensAndSessionEnd) {
  Options o = base_options();
  // expires_at reports the end of the session, not of the access token: seven days after the
  // clock's start at noon on 2026-03-01 is 2026-03-08T12:00:00Z.
  o.session_ttl = 7 * 24h;
  start(o);
  Json a = sign_in(), b = sign_in();
  for (const Json* t : {&a, &b}) {
    ASSERT_TRUE((*t)["access_token"].is_string());
    ASSERT_TRUE((*t)["refresh_token"].is_string());
    // A base64 character carries 6 bits, so 43 of them hold 258 bits and 42 would hold only 252.
    EXPECT_GE((*t)["access_token"].get<std::string>().size(), 43u);  // 256 bits in base64
    EXPECT_EQ((*t)["expires_at"], "2026-03-08T12:00:00Z");
  }
  // Two sign-ins to the same account must not share tokens, and the two tokens of one sign-in must
  // differ as well.
  EXPECT_NE(a["access_token"], b["access_token"]);
  EXPECT_NE(a["refresh_token"], b["refresh_token"]);
  EXPECT_NE(a["access_token"], a["refresh_token"]);
  auto me = get(kMe, a["access_token"]);
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(me.json["id"], 1);
}

TEST_F(AuthTest, IssuedCodeSignsInItsAccountOnceAndOnlyWithinItsLifetime) {
  start();
  auto code = service_->auth().issue_code(2).value();
  Json tokens = sign_in(code.code);
  EXPECT_EQ(get(kMe, tokens["access_token"]).json["id"], 2);

  // The same code a second time: its first use consumed it, although its lifetime is not over.
  auto used = post(kVerify, code_body(code.code));
  EXPECT_EQ(used.status, 400);
  EXPECT_EQ(used.json["error"], "Invalid or expired approval code");

  auto late = service_->auth().issue_code(2).value();
  // Exactly the lifetime has passed, and the code is already refused. Together with the 9 min 59 s
  // case below this fixes the limit: valid before ten minutes, expired at ten.
  clock_.advance(10min);
  auto expired = post(kVerify, code_body(late.code));
  EXPECT_EQ(expired.status, 400);
  EXPECT_TRUE(expired.json["error"].is_string());

  // Issued after the clock moved, so its ten minutes count from the new time.
  auto just_in_time = service_->auth().issue_code(3).value();
  clock_.advance(9min + 59s);
  EXPECT_EQ(post(kVerify, code_body(just_in_time.code)).status, 200);
}

TEST_F(AuthTest, WrongCodesAreRejectedWithAnErrorAndDoNotUseUpLiveCodes) {
  start();
  auto code = service_->auth().issue_code(4).value();
  // A wrong number, codes too short and too long, letters, punctuation and no code at all get the
  // same status and text, so the reply does not say what was wrong.
  for (const char* wrong : {"000000", "12345", "1234567", "abcdef", "123-45", ""}) {
    // The issued code is not known in advance and could equal an entry of this list. Posting it
    // would use it up and make the sign-in below fail.
    if (wrong == code.code) continue;
    auto r = post(kVerify, code_body(wrong));
    EXPECT_EQ(r.status, 400) << wrong;
    EXPECT_EQ(r.json["error"], "Invalid or expired approval code") << wrong;
  }
  Json tokens = sign_in(code.code);
  EXPECT_EQ(get(kMe, tokens["access_token"]).json["id"], 4);
}

TEST_F(AuthTest, TooManyFailedCodesBlockEveryCodeForAMinute) {
  Options o = base_options();
  o.max_failed_codes = 3;
  start(o);
  // The three failures allowed by max_failed_codes still answer 400. The block shows on the
  // request after them.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(post(kVerify, code_body("000001")).status, 400);
  // A code that is otherwise accepted is refused too, which shows that the block comes before the
  // code is judged. The last line of the test sends the same code again and gets in.
  auto blocked = post(kVerify, code_body("123456"));
  EXPECT_EQ(blocked.status, 429);
  EXPECT_TRUE(blocked.json["error"].is_string());
  EXPECT_EQ(blocked.header("Retry-After"), "60");
  // One second more than the 60 announced in Retry-After.
  clock_.advance(61s);
  EXPECT_EQ(post(kVerify, code_body("123456")).status, 200);
}

TEST_F(AuthTest, ExpiredAccessTokenGets401AndRefreshRotatesTheTokens) {
  Options o = base_options();
  o.access_ttl = 60s;
  start(o);
  Json tokens = sign_in();
  std::string access = tokens["access_token"], refresh = tokens["refresh_token"];
  EXPECT_EQ(get(kMe, access).status, 200);

  // At exactly access_ttl the token is already dead: it is valid for less than 60 seconds, not up
  // to and including 60.
  clock_.advance(60s);
  auto expired = get(kMe, access);
  EXPECT_EQ(expired.status, 401);
  EXPECT_TRUE(expired.json["error"].is_string());
  EXPECT_EQ(expired.header("WWW-Authenticate"), "Bearer");

  auto refreshed = post(kRefresh, refresh_body(refresh));
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;
  // The refresh reply names its fields access and refresh, while the sign-in reply uses
  // access_token and refresh_token.
  std::string new_access = refreshed.json["access"], new_refresh = refreshed.json["refresh"];
  EXPECT_NE(new_access, access);
  EXPECT_NE(new_refresh, refresh);
  EXPECT_EQ(get(kMe, new_access).status, 200);
  EXPECT_EQ(get(kMe, access).status, 401);
  // The rotated refresh token has to work in its turn, or a session could be renewed just once.
  EXPECT_EQ(post(kRefresh, refresh_body(new_refresh)).status, 200);

  auto unknown = post(kRefresh, refresh_body("not-a-token"));
  EXPECT_EQ(unknown.status, 401);
  EXPECT_EQ(unknown.json["error"], "Invalid or expired refresh token");
}

TEST_F(AuthTest, SessionEndKillsAccessAndRefreshTokens) {
  Options o = base_options();
  // Access tokens would outlive the session by far, so the session end is the limit that takes
  // effect in this test.
  o.access_ttl = 3600s;
  o.session_ttl = 600s;
  start(o);
  Json tokens = sign_in();
  // One second before the session ends a refresh still works. The new access token would by its
  // own lifetime last until second 4199, but has to stop at 600.
  clock_.advance(599s);
  auto refreshed = post(kRefresh, refresh_body(tokens["refresh_token"]));
  ASSERT_EQ(refreshed.status, 200);
  clock_.advance(1s);
  EXPECT_EQ(get(kMe, refreshed.json["access"]).status, 401);  // capped at the session end
  // Refreshing does not extend the session: the new refresh token ends with it as well.
  EXPECT_EQ(post(kRefresh, refresh_body(refreshed.json["refresh"])).status, 401);
}

TEST_F(AuthTest, AuthenticatedEndpointsRejectMissingOrWrongCredentials) {
  start();
  Json tokens = sign_in();
  std::string access = tokens["access_token"];
  // The refresh token is a genuine token of the same session and still no substitute for the
  // access token.
  struct Case {
    const char* name;
    httplib::Headers headers;
  } cases[] = {
      {"no header", {}},
      {"empty bearer", {{"Authorization", "Bearer "}}},
      {"other scheme", {{"Authorization", "Basic " + access}}},
      {"refresh token as access",
       {{"Authorization", "Bearer " + tokens["refresh_token"].get<std::string>()}}},
      {"altered token", {{"Authorization", "Bearer " + access.substr(0, access.size() - 1) + "x"}}},
  };
  for (const auto& c : cases) {
    for (const char* path : {kMe, "/api/workspace/101/users/", "/api/holidays/101/"}) {
      // The token argument stays empty, so the credentials are those of the case's headers.
      auto r = get(path, "", c.headers);
      EXPECT_EQ(r.status, 401) << c.name << " " << path;
      EXPECT_TRUE(r.json["error"].is_string()) << c.name;
    }
    auto event = post("/api/auth/device-approval/track-event/", R"({"event_name":"app_open"})", "",
                      c.headers);
    EXPECT_EQ(event.status, 401) << c.name;
  }
  // The scheme name is matched without regard to case. The unaltered access token passing here
  // also shows that the refusals above were due to the headers.
  EXPECT_EQ(get(kMe, "", {{"Authorization", "bearer " + access}}).status, 200);
}

TEST_F(AuthTest, UsageEventsAreRecordedWithTheirUserAndTokensNeverReachTheLog) {
  std::string log = ::testing::TempDir() + "/auth-events.log";
  // Clears a file left by an earlier run, so that what the searches below find was written by this
  // one.
  std::remove(log.c_str());
  Options o = base_options();
  o.log_path = log;
  start(o);
  Json tokens = sign_in();
  std::string access = tokens["access_token"];
  EXPECT_EQ(get(kMe, access).status, 200);
  auto r = post("/api/auth/device-approval/track-event/", R"({"event_name":"app_open"})", access);
  EXPECT_EQ(r.status, 200);
  // An empty name and, below, a name that is not text are refused. Neither may show up among the
  // events, which is why exactly one is expected later.
  EXPECT_EQ(post("/api/auth/device-approval/track-event/", R"({"event_name":""})", access).status,
            400);
  EXPECT_EQ(post("/api/auth/device-approval/track-event/", R"({"event_name":7})", access).status,
            400);
  // Brings a second pair of tokens into play for the search for secrets at the end.
  auto refreshed = post(kRefresh, refresh_body(tokens["refresh_token"]));

  auto events = get("/debug/events");
  ASSERT_EQ(events.json.size(), 1u);
  EXPECT_EQ(events.json[0]["event_name"], "app_open");
  EXPECT_EQ(events.json[0]["user"], 1);
  // The store keeps the event too, with the service's time, and only the good one.
  service_->store().locked([&](sql::Database& db) {
    // step() returns a result around a bool, so the star unwraps it: true means a row is ready,
    // false that none is left. The second step has to give false, which proves there is a single
    // row.
    auto rows = db.prepare("SELECT account, name, at FROM usage_events ORDER BY id");
    ASSERT_TRUE(rows);
    ASSERT_TRUE(*rows->step());
    EXPECT_EQ(rows->integer(0), 1);
    EXPECT_EQ(rows->text(1), "app_open");
    // The clock has not moved during this test, so the present time equals the time of the event.
    EXPECT_EQ(rows->integer(2), to_store_time(clock_.now()));
    EXPECT_FALSE(*rows->step());
  });

  // Stopping first lets the service finish its log before the file is read.
  service_->stop();
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  // The text breaks off after the comma because more fields follow, so only the start of the line
  // is compared.
  EXPECT_NE(all.find(R"({"kind":"event","event_name":"app_open","user":1,)"), std::string::npos)
      << all;
  EXPECT_NE(all.find(R"({"kind":"request","method":"GET","path":"/api/users/me/")"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find(R"({"kind":"approval","ok":true,"user":1)"), std::string::npos);
  EXPECT_NE(all.find(R"({"kind":"refresh","ok":true,"user":1)"), std::string::npos);
  // Covers the tokens of both pairs and the approval code used to sign in.
  for (const std::string& secret :
       {access, tokens["refresh_token"].get<std::string>(),
        refreshed.json["access"].get<std::string>(), refreshed.json["refresh"].get<std::string>(),
        std::string("123456")})
    EXPECT_EQ(all.find(secret), std::string::npos) << "a secret reached the log";
}

}  // namespace
}  // namespace quorlan::service::testing
