// What the window may show: the trusted page origins, the navigation verdicts
// and new-window requests.
#include "shell/navigation.h"

#include <gtest/gtest.h>

namespace quorlan::testing {
namespace {

using namespace quorlan::shell;

// The origin is what trust is decided on, so a URL whose host could be read in two ways must give
// nothing rather than a guess.
TEST(UrlOrigin, IsSchemeAndAuthorityLowerCasedOrNothing) {
  struct Case {
    const char* url;
    std::optional<std::string> origin;
  };
  for (const auto& c : {
           Case{"quorlan://app/index.html", "quorlan://app"},
           Case{"quorlan://app", "quorlan://app"},
           Case{"QUORLAN://App/x?y#z", "quorlan://app"},
           Case{"http://localhost:1420/src/main.tsx", "http://localhost:1420"},
           Case{"https://127.0.0.1:7499?x", "https://127.0.0.1:7499"},
           Case{"https://[::1]:7443/", "https://[::1]:7443"},
           Case{"https://app@evil.example/", std::nullopt},
           Case{"https:///path", std::nullopt},
           Case{"about:blank", std::nullopt},
           Case{"about:srcdoc", std::nullopt},
           Case{"data:text/html,x", std::nullopt},
           Case{"blob:quorlan://app/1234", std::nullopt},
           Case{"https://evil.example\\@app/", std::nullopt},
           Case{"https://evil .example/", std::nullopt},
           Case{"//app/index.html", std::nullopt},
           Case{"1http://app/", std::nullopt},
           Case{"", std::nullopt},
       }) {
    // Scheme and host are lower-cased and a port is kept, while path, query and fragment are cut
    // off. User information, a backslash, a space, an empty authority or a scheme that starts with
    // a digit gives nullopt. So does a blob URL, even when it wraps the app's own origin.
    EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
  }
}

TEST(TrustedPageOrigins, AreTheAppOriginPlusTheDevServerInDevelopmentBuildsOnly) {
  // An empty dev server URL stands for a release build and must add no entry, not an empty one.
  EXPECT_EQ(trusted_page_origins(""), std::vector<std::string>{"quorlan://app"});
  EXPECT_EQ(trusted_page_origins("http://localhost:1420"),
            (std::vector<std::string>{"quorlan://app", "http://localhost:1420"}));
  EXPECT_EQ(script_allow_list(trusted_page_origins("http://localhost:1420")),
            (std::vector<std::string>{"quorlan://app/*", "http://localhost:1420/*"}));
}

TEST(DecideNavigation, StaysOnTheTrustedOriginsAndSendsOnlyClickedLinksToTheOpener) {
  using V = NavigationVerdict;
  const auto release = trusted_page_origins("");
  const auto dev = trusted_page_origins("http://localhost:1420");
  struct Case {
    const char* what;
    // Held by reference, so the release and dev lists must be named variables that outlive the
    // cases; a temporary list made inside the table would be gone before the loop body ran.
    const std::vector<std::string>& trusted;
    // As the cases use them, the three flags after the URL are: main frame, link click, and
    // started by the user. Flags left out take the defaults of NavigationRequest.
    NavigationRequest request;
    V verdict;
  };
  const char* foreign = "https://127.0.0.1:7499/foreign.html";
  for (const auto& c : {
           Case{"the app's entry page", release, {"quorlan://app/index.html"}, V::allow},
           Case{"a reload or fragment of the app's page",
                release,
                {"quorlan://app/index.html#tab", true, false, false},
                V::allow},
           Case{"a clicked link within the app",
                release,
                {"quorlan://app/other.html", true, true, true},
                V::allow},
           Case{"a frame of the app's own origin",
                release,
                {"quorlan://app/frame.html", false},
                V::allow},
           Case{"the dev server in a development build",
                dev,
                {"http://localhost:1420/index.html"},
                V::allow},
           Case{"the dev server in a release build",
                release,
                {"http://localhost:1420/index.html"},
                V::refuse},
           Case{"a clicked link to another origin",
                release,
                {foreign, true, true, true},
                V::open_in_opener},
           Case{"a clicked mailto link",
                release,
                {"mailto:a@example.com", true, true, true},
                V::open_in_opener},
           Case{"a script assignment to location",
                release,
                {foreign, true, false, false},
                V::refuse},
           Case{"a script assignment during a click",
                release,
                {foreign, true, false, true},
                V::refuse},
           Case{
               "a script's synthetic link click", release, {foreign, true, true, false}, V::refuse},
           Case{"a redirect or drop", release, {foreign}, V::refuse},
           Case{"a clicked link inside a frame", release, {foreign, false, true, true}, V::refuse},
           Case{"a foreign frame", release, {foreign, false}, V::refuse},
           Case{"about:blank", release, {"about:blank"}, V::refuse},
           Case{"a data URL", release, {"data:text/html,<b>x</b>"}, V::refuse},
           Case{"a look-alike host", release, {"quorlan://app.evil/index.html"}, V::refuse},
           Case{"user information before the host", release, {"quorlan://app@evil/"}, V::refuse},
           // The opener's own scheme rules then refuse it.
           Case{"a clicked file link",
                release,
                {"file:///etc/passwd", true, true, true},
                V::open_in_opener},
       }) {
    EXPECT_EQ(decide_navigation(c.request, c.trusted), c.verdict) << c.what;
  }
}

// The verdict depends on the user's action alone, and neither answer is allow: a new window is not
// opened inside the app, even for one of its own pages.
TEST(DecideNewWindow, OnlyARequestTheUserStartedReachesTheOpener) {
  EXPECT_EQ(decide_new_window(true), NavigationVerdict::open_in_opener);
  EXPECT_EQ(decide_new_window(false), NavigationVerdict::refuse);
}

}  // namespace
}  // namespace quorlan::testing
