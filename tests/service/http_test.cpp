// CORS, bad input, concurrency and the error-report sink.
#include <thread>

#include "envelope.h"
#include "harness.h"

namespace quorlan::service::testing {
namespace {

// The error-sink test sends this as sentry_key, in the query or in a header; another value, or
// none, is answered with 401.
const std::string kKey = "6f1c2a9e4b7d40c8a3e5f2b1d0c9e8a7";

class HttpTest : public ServiceTest {};

TEST_F(HttpTest, PreflightAllowsTheAppOriginsWithAuthorizationAndContentType) {
  Options o = base_options();
  // Appending keeps the origins base_options already lists, so the loop covers those and the added
  // one together. The options must be complete before start takes them.
  o.allow_origins.push_back("https://extra.test");
  start(o);
  for (const char* origin :
       {"quorlan://app", "http://127.0.0.1:4173", "http://localhost:1420", "https://extra.test"}) {
    auto r = send("OPTIONS", "/api/users/me/", "",
                  {{"Origin", origin},
                   {"Access-Control-Request-Method", "GET"},
                   {"Access-Control-Request-Headers", "authorization,content-type"}});
    EXPECT_EQ(r.status, 204) << origin;
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), origin);
    // The list is fixed, not an echo of the request: only authorization and content-type were
    // asked for, yet X-Sentry-Auth is named too.
    EXPECT_EQ(r.header("Access-Control-Allow-Headers"),
              "Authorization, Content-Type, X-Sentry-Auth");
    EXPECT_NE(r.header("Access-Control-Allow-Methods").find("GET"), std::string::npos);
  }
  auto post_preflight =
      send("OPTIONS", "/api/auth/device-approval/verify/", "",
           {{"Origin", "quorlan://app"}, {"Access-Control-Request-Method", "POST"}});
  EXPECT_NE(post_preflight.header("Access-Control-Allow-Methods").find("POST"), std::string::npos);

  // A foreign origin is refused outright, and the answer names no allowed origin either.
  auto foreign = send("OPTIONS", "/api/users/me/", "",
                      {{"Origin", "https://evil.test"}, {"Access-Control-Request-Method", "GET"}});
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.header("Access-Control-Allow-Origin"), "");
}

TEST_F(HttpTest, AnswersIncludingErrorsCarryCorsForAllowedOriginsOnly) {
  start();
  // One allowed origin is sent with a good request, a missing token, an unknown path and broken
  // JSON. A browser hides an answer without this header from the page, so the app could not read
  // its errors.
  httplib::Headers app = {{"Origin", "quorlan://app"}};
  std::string token = sign_in()["access_token"];
  EXPECT_EQ(get("/api/users/me/", token, app).header("Access-Control-Allow-Origin"),
            "quorlan://app");
  EXPECT_EQ(get("/api/users/me/", "", app).header("Access-Control-Allow-Origin"),
            "quorlan://app");  // 401
  EXPECT_EQ(get("/nowhere", "", app).header("Access-Control-Allow-Origin"), "quorlan://app");
  EXPECT_EQ(post("/api/auth/token/refresh/", "{", "", app).header("Access-Control-Allow-Origin"),
            "quorlan://app");
  // The token is valid here, so the origin alone decides that the header is left out.
  EXPECT_EQ(get("/api/users/me/", token, {{"Origin", "https://evil.test"}})
                .header("Access-Control-Allow-Origin"),
            "");
  EXPECT_EQ(get("/api/users/me/", token).header("Access-Control-Allow-Origin"), "");
}

TEST_F(HttpTest, BadInputGetsAJsonErrorWithTheRightStatus) {
  Options o = base_options();
  // With this bound the 8192-character code is refused for its size with 413, while the
  // 200-character event name fits and gets its 400 from the content.
  o.max_body = 4096;
  start(o);
  std::string token = sign_in()["access_token"];
  std::string bearer = "Bearer " + token;
  struct Case {
    const char* name;
    std::string method, path, body;
    int status;
    // Rows that set this send the bearer token, so a missing sign-in cannot be the reason for
    // their status.
    bool auth = false;
  } cases[] = {
      {"malformed JSON", "POST", "/api/auth/device-approval/verify/", "{\"approval_code\":", 400},
      {"not an object", "POST", "/api/auth/device-approval/verify/", "[\"123456\"]", 400},
      {"number code", "POST", "/api/auth/device-approval/verify/", "{\"approval_code\":123456}",
       400},
      {"missing code", "POST", "/api/auth/device-approval/verify/", "{}", 400},
      {"empty body without a type", "POST", "/api/auth/token/refresh/", "", 415},
      {"null refresh", "POST", "/api/auth/token/refresh/", "{\"refresh\":null}", 400},
      {"object refresh", "POST", "/api/auth/token/refresh/", "{\"refresh\":{}}", 400},
      {"event list", "POST", "/api/auth/device-approval/track-event/", "{\"event_name\":[]}", 400,
       true},
      {"long event", "POST", "/api/auth/device-approval/track-event/",
       "{\"event_name\":\"" + std::string(200, 'a') + "\"}", 400, true},
      {"invalid UTF-8", "POST", "/api/auth/device-approval/verify/",
       "{\"approval_code\":\"\xff\xfe\"}", 400},
      {"oversized body", "POST", "/api/auth/device-approval/verify/",
       "{\"approval_code\":\"" + std::string(8192, '1') + "\"}", 413},
      {"unknown path", "GET", "/api/unknown/", "", 404},
      {"unknown API version path", "GET", "/api/users/me/extra/", "", 404},
      {"wrong method on GET route", "POST", "/api/users/me/", "{}", 405, true},
      {"wrong method on POST route", "GET", "/api/auth/token/refresh/", "", 405},
      {"DELETE", "DELETE", "/api/workspace/101/users/", "", 405, true},
      {"PUT with body", "PUT", "/api/auth/token/refresh/", "{\"refresh\":\"x\"}", 405},
  };
  for (const auto& c : cases) {
    httplib::Headers h;
    if (c.auth) h.emplace("Authorization", bearer);
    auto r = send(c.method, c.path, c.body, h);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_TRUE(r.json.is_object() && r.json["error"].is_string()) << c.name << ": " << r.body;
  }
  // The table checks just status and body, so this case is sent again to see that a 405 names the
  // method the route does take.
  auto wrong = send("POST", "/api/users/me/", "{}", {{"Authorization", bearer}});
  EXPECT_EQ(wrong.header("Allow"), "GET");
  // Still serving afterwards.
  EXPECT_EQ(get("/api/users/me/", token).status, 200);
}

TEST_F(HttpTest, ConcurrentRequestsAreAllServed) {
  start();
  std::string token = sign_in()["access_token"];
  // Twelve threads add to this at once, hence the atomic. Each makes 5 requests, so full success
  // is 12 * 5 = 60.
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        // A fresh client for each request means no client is shared between threads.
        auto cli = client();
        auto r = cli->Get("/api/workspace/101/users/", {{"Authorization", "Bearer " + token}});
        if (r && r->status == 200) ++ok;
      }
    });
  // The threads hold references to the token and the counter, so they must end before the count is
  // read and before those locals go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 60);
}

// Builds three lines: envelope header, item header and payload. The length counts the payload's
// bytes without the closing newline, so {"message":"native crash"} gives 26.
std::string envelope(const std::string& event_id, const std::string& payload) {
  return "{\"event_id\":\"" + event_id +
         "\",\"sent_at\":\"2026-03-01T12:00:00Z\"}\n"
         "{\"type\":\"event\",\"length\":" +
         std::to_string(payload.size()) + "}\n" + payload + "\n";
}

TEST_F(HttpTest, ErrorSinkRecordsEnvelopesWithTheDsnKey) {
  start();
  std::string event =
      R"({"event_id":"e1","level":"fatal","exception":{"values":[{"type":"TypeError","value":"x is undefined"}]}})";
  // The key travels in the query and the type is text/plain, a form browsers can post across
  // origins without a preflight.
  auto by_query = post("/api/1/envelope/?sentry_key=" + kKey, envelope("e1", event), "",
                       {{"Origin", "http://127.0.0.1:4173"}}, "text/plain;charset=UTF-8");
  EXPECT_EQ(by_query.status, 200);
  EXPECT_EQ(by_query.json["id"], "e1");
  EXPECT_EQ(by_query.header("Access-Control-Allow-Origin"), "http://127.0.0.1:4173");

  // The key sits in the middle of the comma-separated list, so it has to be found by name rather
  // than by position.
  auto by_header = post(
      "/api/1/envelope/", envelope("e2", R"({"message":"native crash"})"), "",
      {{"X-Sentry-Auth", "Sentry sentry_version=7, sentry_key=" + kKey + ", sentry_client=q/1"}},
      "application/x-sentry-envelope");
  EXPECT_EQ(by_header.status, 200);

  EXPECT_EQ(post("/api/1/envelope/?sentry_key=0000", envelope("e3", "{}")).status, 401);
  EXPECT_EQ(post("/api/1/envelope/", envelope("e3", "{}")).status, 401);
  // The key is right this time, so the 400 comes from the body.
  EXPECT_EQ(post("/api/1/envelope/?sentry_key=" + kKey, "not an envelope").status, 400);

  // Five envelopes were posted, and the three refused ones must leave no trace. The accepted two
  // are listed in order of arrival.
  auto seen = get("/debug/envelopes").json;
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["event_id"], "e1");
  EXPECT_EQ(seen[0]["project"], "1");
  EXPECT_EQ(seen[0]["level"], "fatal");
  // With no message of its own, the event's message is made from the exception's type and value.
  EXPECT_EQ(seen[0]["message"], "TypeError: x is undefined");
  EXPECT_EQ(seen[1]["event_id"], "e2");
  // The second event gave no level, and "error" is filled in.
  EXPECT_EQ(seen[1]["level"], "error");
  EXPECT_EQ(seen[1]["message"], "native crash");
}

TEST_F(HttpTest, DebugHooksExistOnlyWhenAskedFor) {
  Options o = base_options();
  // With the hooks off the debug paths answer like unknown ones, while the health check still
  // works.
  o.test_hooks = false;
  start(o);
  EXPECT_EQ(get("/debug/envelopes").status, 404);
  EXPECT_EQ(get("/debug/events").status, 404);
  EXPECT_EQ(get("/health").json["status"], "ok");
}

TEST(Envelope, ItemsWithLengthsMayHoldNewlinesAndEventsGiveTheirMessage) {
  // A real newline stands between the two members, while the one inside the string is a JSON
  // escape. Only the declared length keeps the payload whole; splitting at newlines would cut it
  // in two.
  std::string payload = "{\"message\":{\"formatted\":\"two\\nlines\"},\n\"level\":\"warning\"}";
  std::string body =
      "{\"event_id\":\"abc\"}\n"
      "{\"type\":\"session\"}\n{\"sid\":\"1\"}\n"
      "{\"type\":\"event\",\"length\":" +
      std::to_string(payload.size()) + "}\n" + payload;
  auto e = parse_envelope(body);
  ASSERT_TRUE(e.ok()) << e.error().message;
  EXPECT_EQ(e->event_id, "abc");
  EXPECT_EQ(e->level, "warning");
  EXPECT_EQ(e->message, "two\nlines");
  // The session item has no length, so its payload ends at the newline. It is listed by type,
  // though the level and message come from the event.
  EXPECT_EQ(e->item_types, Json::parse(R"(["session","event"])"));

  EXPECT_TRUE(parse_envelope("{\"event_id\":\"only-header\"}").ok());
  // In turn: no header, a header that is not an object, an item header that is not JSON, a length
  // of 99 with 2 bytes left, and an event payload that is a list.
  for (const char* bad :
       {"", "[]", "{}\nnot json\n{}", "{}\n{\"type\":\"event\",\"length\":99}\n{}",
        "{}\n{\"type\":\"event\"}\n[1]"})
    EXPECT_FALSE(parse_envelope(bad).ok()) << bad;

  // The key is found whether it comes first or last, the spaces around " k2 " are trimmed, and a
  // header without one gives an empty string.
  EXPECT_EQ(auth_header_key("Sentry sentry_key=abc, sentry_version=7"), "abc");
  EXPECT_EQ(auth_header_key("Sentry sentry_version=7,sentry_key= k2 "), "k2");
  EXPECT_EQ(auth_header_key("Sentry sentry_version=7"), "");
}

}  // namespace
}  // namespace quorlan::service::testing
