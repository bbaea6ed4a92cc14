/*
 * Checks the Content-Security-Policy text built from a list of URLs, where position matters: the
 * first URL's origin goes into connect-src and img-src, the second's into connect-src alone. One
 * test compares a whole policy and probes a mixed list; the other passes a single URL at a time
 * and checks its connect-src and the number of directives.
 */
#include "shell/page_policy.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

namespace sh = quorlan::shell;

TEST(PagePolicy, OnlyTheServiceAndTheSinkAreReachable) {
  EXPECT_EQ(
      sh::page_content_security_policy({"https://127.0.0.1:7443", "https://6f1c@127.0.0.1:7443/1"}),
      "default-src 'self'; script-src 'self'; style-src 'self'; "
      "connect-src https://127.0.0.1:7443; img-src 'self' data: https://127.0.0.1:7443; "
      "object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'");
  const std::string two = sh::page_content_security_policy(
      {"https://api.example.com", "https://key@sink.example.com/4", "not a url; script-src *"});
  EXPECT_NE(two.find("connect-src https://api.example.com https://sink.example.com;"),
            std::string::npos)
      << two;
  EXPECT_NE(two.find("img-src 'self' data: https://api.example.com;"), std::string::npos) << two;
  EXPECT_EQ(two.find("script-src *"), std::string::npos) << two;
  // Without the directive, connections would fall back to default-src 'self', so an empty list has
  // to say 'none'.
  EXPECT_NE(sh::page_content_security_policy({}).find("connect-src 'none';"), std::string::npos);
}

// Only an origin makes it into the policy: paths, queries and a DSN's key are
// dropped, and text that would add a directive or a keyword is left out.
TEST(PagePolicy, EachSourceIsAnOriginAndNothingElse) {
  const struct {
    const char* url;
    const char* connect;
  } cases[] = {
      {"HTTPS://API.example.com/v1?x#y", "connect-src https://api.example.com;"},
      {"https://user:pw@sink.example.com:8443/4", "connect-src https://sink.example.com:8443;"},
      {"/flags/4x3", "connect-src 'none';"},
      {"", "connect-src 'none';"},
      {"https://", "connect-src 'none';"},
      {"https://evil.example.com;script-src", "connect-src 'none';"},
      {"https://evil.example.com'unsafe-inline'", "connect-src 'none';"},
      {"https://a.example.com https://b.example.com", "connect-src 'none';"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const std::string policy = sh::page_content_security_policy({c.url});
    EXPECT_NE(policy.find(c.connect), std::string::npos) << policy;
    // Nine directives are joined by eight semicolons with none at the end; a ninth would mean that
    // text from the URL had opened another directive.
    EXPECT_EQ(std::count(policy.begin(), policy.end(), ';'), 8) << policy;
  }
}

}  // namespace
