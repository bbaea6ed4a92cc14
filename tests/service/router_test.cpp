// The router on its own, without TLS: path matching, the 404 / 405 / preflight
// answers, the bearer check of authenticated routes and CORS headers.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "router.h"

namespace quorlan::service {
namespace {

// Drives a Router directly, with no socket or server in between. The constructor registers three
// public routes and one authenticated one, each ending in a handler that echoes its name, the
// captured path parameters and the caller's account. Tests send requests through call(), which
// runs dispatch() and hands back the filled response. calls_ counts handler runs, so a test can
// also prove that a refused request reached no handler; it starts at 0 each time because
// googletest builds a fresh fixture per test.
class RouterTest : public ::testing::Test {
 protected:
  RouterTest()
      : router_({"https://allowed.example"}, [](std::string_view token) -> std::optional<Caller> {
          // One token is known and maps to account 42; nullopt stands for a token that was given
          // but is not accepted, which must end in a 401.
          if (token == "good") return Caller{42, 3};
          return std::nullopt;
        }) {
    auto echo = [this](const std::string& name) {
      // The name is captured by value because the handler outlives both the argument and this
      // constructor; `this` is needed for the counter.
      return [this, name](Ctx& c) {
        std::string params;
        for (const auto& p : c.params) params += "[" + p + "]";
        c.res.set_content(name + params + " account=" + std::to_string(c.caller.account),
                          "text/plain");
        ++calls_;
      };
    };
    router_.add("GET", "/api/items/", echo("list"));
    router_.add("POST", "/api/items/", echo("create"));
    router_.add("GET", "/api/items/:id/parts/:part", echo("part"));
    router_.add_authenticated("GET", "/api/me/", echo("me"));
  }

  httplib::Response call(const std::string& method, const std::string& path,
                         httplib::Headers headers = {}) {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.headers = std::move(headers);
    httplib::Response res;
    // The handlers set no status of their own, so the 200 has to be in place before dispatch; an
    // error answer then overwrites it.
    res.status = 200;
    router_.dispatch(req, res);
    return res;
  }

  Router router_;
  int calls_ = 0;
};

// Empty path segments are dropped, so "//api//items//7/parts/x/" gives the parameters 7 and x. A
// pattern must cover the whole path: one segment too few or too many is a 404. HEAD runs the GET
// handler.
TEST_F(RouterTest, MatchesPathsAndParameters) {
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* body;  // empty: only the status counts
  } cases[] = {
      {"GET", "/api/items/", 200, "list account=0"},
      {"GET", "/api/items", 200, "list account=0"},  // trailing slash does not matter
      {"HEAD", "/api/items/", 200, "list account=0"},
      {"POST", "/api/items/", 200, "create account=0"},
      {"GET", "/api/items/7/parts/wheel", 200, "part[7][wheel] account=0"},
      {"GET", "//api//items//7/parts/x/", 200, "part[7][x] account=0"},
      {"GET", "/api/items/7/parts", 404, ""},
      {"GET", "/api/items/7/parts/x/y", 404, ""},
      {"GET", "/", 404, ""},
      {"GET", "/api/other/", 404, ""},
  };
  for (const auto& c : cases) {
    auto res = call(c.method, c.path);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.path;
    if (*c.body) {
      EXPECT_EQ(res.body, c.body) << c.method << " " << c.path;
    }
  }
}

// A path that matches under another method is a 405 listing the registered methods; a path that
// matches nothing is a 404. Neither may run a handler.
TEST_F(RouterTest, WrongMethodGets405WithAllow) {
  auto res = call("DELETE", "/api/items/");
  EXPECT_EQ(res.status, 405);
  EXPECT_EQ(res.get_header_value("Allow"), "GET, POST");
  EXPECT_EQ(nlohmann::json::parse(res.body)["error"], "Method not allowed");
  auto missing = call("GET", "/nowhere");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(nlohmann::json::parse(missing.body)["error"], "Not found");
  EXPECT_EQ(calls_, 0);
}

// The router answers a preflight itself, from the methods registered for the path plus OPTIONS.
TEST_F(RouterTest, PreflightOnlyForAllowedOrigins) {
  auto ok = call("OPTIONS", "/api/items/", {{"Origin", "https://allowed.example"}});
  EXPECT_EQ(ok.status, 204);
  EXPECT_EQ(ok.get_header_value("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
  EXPECT_EQ(ok.get_header_value("Access-Control-Allow-Origin"), "https://allowed.example");
  EXPECT_EQ(ok.get_header_value("Access-Control-Allow-Headers"),
            "Authorization, Content-Type, X-Sentry-Auth");

  auto foreign = call("OPTIONS", "/api/items/", {{"Origin", "https://evil.example"}});
  EXPECT_EQ(foreign.status, 403);
  EXPECT_FALSE(foreign.has_header("Access-Control-Allow-Origin"));
  // An allowed origin does not help an unknown path: there is nothing to grant, so it stays a 404.
  EXPECT_EQ(call("OPTIONS", "/nowhere", {{"Origin", "https://allowed.example"}}).status, 404);
  EXPECT_EQ(calls_, 0);
}

TEST_F(RouterTest, CorsHeaderOnAnswersToAllowedOriginsOnly) {
  auto ok = call("GET", "/api/items/", {{"Origin", "https://allowed.example"}});
  EXPECT_EQ(ok.get_header_value("Access-Control-Allow-Origin"), "https://allowed.example");
  // The answer differs by origin, so caches must be told to keep one copy per Origin value.
  EXPECT_EQ(ok.get_header_value("Vary"), "Origin");
  auto other = call("GET", "/api/items/", {{"Origin", "https://evil.example"}});
  EXPECT_FALSE(other.has_header("Access-Control-Allow-Origin"));
  // Errors need the header too, otherwise a browser would hide the 404 and its message from the
  // calling page.
  auto error = call("GET", "/nowhere", {{"Origin", "https://allowed.example"}});
  EXPECT_EQ(error.get_header_value("Access-Control-Allow-Origin"), "https://allowed.example");
}

// A missing header, another scheme and a scheme without a token all count as no credentials; only
// a token that the check rejects is called invalid. The scheme name ignores case and may be
// followed by several spaces.
TEST_F(RouterTest, BearerCheckOfAuthenticatedRoutes) {
  struct Case {
    const char* authorization;  // nullptr: no header
    int status;
    const char* error;
  } cases[] = {
      {nullptr, 401, "Authentication credentials were not provided"},
      {"Basic abc", 401, "Authentication credentials were not provided"},
      {"Bearer", 401, "Authentication credentials were not provided"},
      {"Bearer bad", 401, "Invalid or expired access token"},
      {"Bearer good", 200, nullptr},
      {"bearer   good", 200, nullptr},
  };
  for (const auto& c : cases) {
    httplib::Headers headers;
    // Leaving the header out is a different case from sending an empty one, hence the nullptr.
    if (c.authorization) headers.emplace("Authorization", c.authorization);
    auto res = call("GET", "/api/me/", headers);
    const char* label = c.authorization ? c.authorization : "(none)";
    EXPECT_EQ(res.status, c.status) << label;
    if (c.error) {
      EXPECT_EQ(nlohmann::json::parse(res.body)["error"], c.error) << label;
      EXPECT_EQ(res.get_header_value("WWW-Authenticate"), "Bearer") << label;
    } else {
      EXPECT_EQ(res.body, "me account=42") << label;
    }
  }
  // Just the two accepted rows may reach the handler; the four 401 answers must come before it.
  EXPECT_EQ(calls_, 2);
}

}  // namespace
}  // namespace quorlan::service
