// Signing in on the website: the mailed one-time link, the session cookie, the
// device-approval page of a signed-in person, sign-out, the admin's link, and
// forms posted from other sites.
#include <regex>
#include <sstream>

#include "admin.h"
#include "harness.h"
#include "store.h"

namespace quorlan::service::testing {
namespace web_sign_in {

using namespace std::chrono_literals;

// Walks through browser sign-in over HTTP, with a fake mailer that collects links and a clock the
// tests can move. The usual path is ask() for a link, wait until the mailer has it, take the token
// out with token_of(), and follow() it to get a session cookie. That cookie then opens pages such
// as the approval page, whose code code_on() reads. Other tests check what must not work: used or
// late links, foreign forms and redirects to other sites.
const char* kForm = "application/x-www-form-urlencoded";

// Takes the characters of URL-safe base64 and stops at the first other one, so a following
// parameter or line break is left out. Without a match it returns an empty string besides failing
// the test.
std::string token_of(const std::string& link) {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(link, m, std::regex("[?&]token=([A-Za-z0-9_-]+)"))) << link;
  return m.empty() ? std::string() : m[1].str();
}

std::string code_on(const std::string& page) {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(page, m, std::regex("id=\"approval-code\">([0-9]{6})<"))) << page;
  return m.empty() ? std::string() : m[1].str();
}

class WebSignInTest : public ServiceTest {
 protected:
  void SetUp() override {
    // Set before the service starts, so that its mail goes to the fake from the first request on.
    mailer_ = mailer;
    Options o = base_options();
    o.demo = false;
    start(o);
  }
  // Asks for a link for `email`; returns the page.
  Reply ask(const std::string& email) {
    // The next path is sent percent-encoded, as a browser's form would send it.
    return post("/sign-in", "email=" + email + "&next=%2Fdevice-approval", "", {}, kForm);
  }
  Reply follow(const std::string& token) {
    return post("/sign-in/link", "token=" + token, "", {}, kForm);
  }
  // Kept here under its own type as well, since tests need the fake's list of sent mail and its
  // hold and release.
  std::shared_ptr<FakeMailer> mailer = std::make_shared<FakeMailer>();
};

TEST_F(WebSignInTest, AMailedLinkSignsInOnceWithinFifteenMinutesWithAHostOnlyCookie) {
  ASSERT_EQ(ask("maya.okafor@quorlan.test").status, 200);
  // The form answers before the mail has gone out, so the list may be read only after this wait.
  ASSERT_TRUE(mailer->wait_sent(1));
  std::string link = mailer->sent[0].second;
  EXPECT_EQ(link.rfind(service_->origin() + "/sign-in/link?token=", 0), 0u) << link;
  std::string token = token_of(link);
  // A character carries 6 bits: 42 of them hold just 252, so 256 bits need 43.
  EXPECT_GE(token.size(), 43u);  // 256 bits

  // Fetching the link (as a mail scanner would) does not use it up.
  auto shown = get(link.substr(service_->origin().size()));
  EXPECT_EQ(shown.status, 200);
  EXPECT_EQ(shown.header("Set-Cookie"), "");
  auto used = follow(token);
  ASSERT_EQ(used.status, 303);
  // Only the token was posted, so the target comes from the `next` given when the link was
  // requested.
  EXPECT_EQ(used.header("Location"), "/device-approval");
  std::string set = used.header("Set-Cookie");
  EXPECT_EQ(set.rfind("__Host-quorlan_session=", 0), 0u) << set;
  for (const char* attribute :
       {"; Path=/", "; Secure", "; HttpOnly", "; SameSite=Lax", "; Max-Age="})
    EXPECT_NE(set.find(attribute), std::string::npos) << attribute << " in " << set;
  // Browsers accept a cookie with the __Host- prefix only with Secure, Path=/ and no Domain.
  EXPECT_EQ(set.find("Domain"), std::string::npos) << set;
  // A browser sends back just name and value, so the attributes from the first semicolon on are
  // cut off.
  std::string cookie = set.substr(0, set.find(';'));
  EXPECT_GE(cookie.size(), std::string("__Host-quorlan_session=").size() + 43);

  EXPECT_EQ(follow(token).status, 400) << "a link works once";
  ASSERT_EQ(ask("maya.okafor@quorlan.test").status, 200);
  ASSERT_TRUE(mailer->wait_sent(2));
  // Exactly 15 minutes is already too late: the limit itself is outside the link's life.
  clock_.advance(15min);
  EXPECT_EQ(follow(token_of(mailer->sent[1].second)).status, 400) << "a link lives 15 minutes";

  EXPECT_EQ(get_page("/dashboard", cookie).status, 200);
  // The session is now 12 hours and 15 minutes old. An ended session is redirected instead of
  // getting an error page.
  clock_.advance(12h);
  EXPECT_EQ(get_page("/dashboard", cookie).status, 303) << "a browser session ends";
}

TEST_F(WebSignInTest, TheFormAnswersKnownAndUnknownAddressesAlikeAndWithoutWaitingForMail) {
  // While mail is held, a form that waited for delivery would not return, so the two calls below
  // also test that.
  mailer->held = true;
  auto known = ask("maya.okafor@quorlan.test");
  auto unknown = ask("nobody@x.test");
  EXPECT_EQ(known.status, 200);
  EXPECT_EQ(unknown.status, 200);
  auto without = [](std::string body, const std::string& address) {
    // Each page repeats the address that was typed in; with that replaced, any difference left
    // would give away which address is known.
    body.replace(body.find(address), address.size(), "ADDRESS");
    return body;
  };
  EXPECT_EQ(without(known.body, "maya.okafor@quorlan.test"),
            without(unknown.body, "nobody@x.test"));
  mailer->release();
  ASSERT_TRUE(mailer->wait_sent(1));
  // The one mail is for the known person; the unknown address gets none.
  EXPECT_EQ(mailer->sent.size(), 1u);
  EXPECT_EQ(mailer->sent[0].first, "maya.okafor@quorlan.test");
}

TEST_F(WebSignInTest, TheApprovalPageGivesTheSignedInPersonTheirOwnCodeWhichReplacesTheLast) {
  std::string arjun = browser_sign_in(2);
  auto first = get_page("/device-approval", arjun);
  ASSERT_EQ(first.status, 200);
  EXPECT_NE(first.body.find("Arjun Mehta"), std::string::npos);
  EXPECT_NE(first.body.find("data-copy=\"approval-code\""), std::string::npos);
  EXPECT_EQ(first.body.find("Maya Okafor"), std::string::npos);
  // Loading the page again issues a new code and cancels the first, which is why the first is
  // refused below and the second signs in.
  auto second = get_page("/device-approval", arjun);
  EXPECT_EQ(
      post("/api/auth/device-approval/verify/", Json{{"approval_code", code_on(first.body)}}.dump())
          .status,
      400);
  Json tokens = sign_in(code_on(second.body));
  EXPECT_EQ(get("/api/users/me/", tokens["access_token"]).json["id"], 2);
  // The copy button's script comes from the service itself (the pages allow no other).
  EXPECT_NE(first.header("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
  EXPECT_EQ(get("/assets/copy.js").status, 200);
}

TEST_F(WebSignInTest, SigningOutEndsTheSession) {
  std::string cookie = browser_sign_in(1);
  ASSERT_EQ(get_page("/device-approval", cookie).status, 200);
  auto out = post("/sign-out", "", "", {{"Cookie", cookie}}, kForm);
  EXPECT_EQ(out.status, 303);
  // Max-Age=0 makes the browser drop its cookie.
  EXPECT_NE(out.header("Set-Cookie").find("Max-Age=0"), std::string::npos);
  // The old cookie is sent once more on purpose: the session must have ended in the service and
  // not merely in the browser.
  EXPECT_EQ(get_page("/device-approval", cookie).status, 303);
}

// A sibling site is refused like any other. A request with neither header is accepted, since
// clients other than browsers do not send them.
TEST_F(WebSignInTest, FormsPostedFromOtherSitesAreRefused) {
  struct Case {
    const char* name;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"another origin", {{"Origin", "https://evil.example"}}, 403},
      {"a cross-site fetch", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"a sibling site", {{"Sec-Fetch-Site", "same-site"}}, 403},
      {"this site", {{"Sec-Fetch-Site", "same-origin"}}, 200},
      {"no browser headers", {}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(post("/sign-in", "email=maya.okafor@quorlan.test", "", c.headers, kForm).status,
              c.status);
  }
  // Someone else's link, posted by their site, would sign the victim in as them.
  auto link = service_->web().issue_link(3, "/dashboard").value();
  EXPECT_EQ(
      post("/sign-in/link", "token=" + link.token, "", {{"Origin", "https://evil.example"}}, kForm)
          .status,
      403);
  // The origin has to be checked before the token is redeemed, or the refused post would have used
  // up the link.
  EXPECT_EQ(follow(link.token).status, 303) << "the refused post did not use the link";
}

TEST_F(WebSignInTest, AnAdminLinkSignsInForTheOriginTheServiceRunsOn) {
  std::ostringstream out, err;
  // The command is given the data path and a person but no origin, yet its link must start with
  // the running service's.
  ASSERT_EQ(
      run_admin({"--data", service_->options().data, "sign-in-link", "Sita.Gurung@quorlan.test"},
                out, err),
      0)
      << err.str();
  std::string link = out.str();
  EXPECT_EQ(link.rfind(service_->origin() + "/sign-in/link?token=", 0), 0u) << link;
  auto used = follow(token_of(link));
  ASSERT_EQ(used.status, 303);
  // No --next was passed, so this is the command's default target.
  EXPECT_EQ(used.header("Location"), "/device-approval");
  std::string cookie = used.header("Set-Cookie");
  auto page = get_page("/device-approval", cookie.substr(0, cookie.find(';')));
  EXPECT_NE(page.body.find("Sita Gurung"), std::string::npos);

  struct Case {
    std::vector<std::string> args;
    const char* message;
  } bad[] = {
      {{"sign-in-link", "nobody@quorlan.test"}, "unknown person"},
      {{"sign-in-link", "maya.okafor@quorlan.test", "--next", "//evil.example"}, "not a path"},
      {{"sign-in-link", "maya.okafor@quorlan.test", "--origin", "http://x.test"}, "https://"},
  };
  for (auto& c : bad) {
    SCOPED_TRACE(c.message);
    std::ostringstream o2, e2;
    // Inserted in front, so the arguments have the same order as in the successful call. This
    // changes the case, hence the non-const loop variable.
    c.args.insert(c.args.begin(), {"--data", service_->options().data});
    EXPECT_EQ(run_admin(c.args, o2, e2), 2);
    EXPECT_NE(e2.str().find(c.message), std::string::npos) << e2.str();
  }
}

TEST_F(WebSignInTest, SignInSendsTheBrowserOnlyToPathsOfThisSite) {
  // Two slashes at the start mean another host, and browsers read a backslash as a slash, so the
  // third form means the same. The last does not start with a slash and is no path of the site.
  for (const char* next : {"https://evil.example/", "//evil.example/", "/\\evil.example", "evil"}) {
    SCOPED_TRACE(next);
    auto link = issue_sign_in_link(service_->store(), 1, next, clock_.now(), 15min);
    EXPECT_FALSE(link);
    // The page takes `next` from the query as well, so it must not copy a refused value into its
    // form even though no link was ever issued for it.
    auto page = get(std::string("/sign-in/link?token=x&next=") + next);
    EXPECT_EQ(page.body.find("value=\"" + std::string(next) + "\""), std::string::npos);
  }
}

}  // namespace web_sign_in
}  // namespace quorlan::service::testing
