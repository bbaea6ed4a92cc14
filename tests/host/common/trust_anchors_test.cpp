/*
 * Feeds PEM bundles to TrustAnchors::parse and then checks presented certificate chains, or the
 * parsed list itself, against expected results. The certificates come from one shared set, built
 * on first use and read-only afterwards, so the tests can run in any order. Two kinds of failure
 * are kept apart throughout: a chain that was understood but not accepted gives the code refused,
 * while a bundle or chain that cannot be read gives invalid_argument.
 */
#include "common/trust_anchors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_certificates.h"

namespace {

using quorlan::ErrorCode;
using quorlan::net::TrustAnchors;
using quorlan::testing::IssueOptions;
using quorlan::testing::TestAuthority;
using quorlan::testing::TestCertificate;

// The certificates every case draws on, made once.
struct World {
  // Members are initialised in the order they are declared, so the authorities must stay above the
  // certificates they issue, and the team above its intermediate.
  TestAuthority team{"Team CA"};
  TestAuthority other{"Other CA"};
  TestAuthority second{"Second Team CA"};
  TestAuthority intermediate = team.intermediate("Team Issuing CA");
  TestCertificate leaf = team.issue();
  // Issued with the same options as `leaf`, yet a different certificate: a bundle holding only
  // `leaf` must not accept it, while one holding the team's authority must.
  TestCertificate renewed = team.issue();
  TestCertificate foreign = other.issue();
  TestCertificate by_second = second.issue();
  TestCertificate by_intermediate = intermediate.issue();
  // The window runs from 60 days ago to yesterday, so the certificate fails now but passes when
  // checked as of 30 days ago.
  TestCertificate expired = team.issue({.valid_from_days = -60, .valid_until_days = -1});
  TestCertificate not_yet = team.issue({.valid_from_days = 2, .valid_until_days = 30});
  TestCertificate named =
      team.issue({.names = {"DNS:quorlan.example.com"}, .common_name = "quorlan.example.com"});
  TestCertificate wildcard =
      team.issue({.names = {"DNS:*.example.com"}, .common_name = "*.example.com"});
  TestCertificate self_signed = quorlan::testing::self_signed_server();
};

// The static is built on the first call and kept until the program ends, so the keys and
// signatures are made once for all tests. It is const because a change by one test would reach the
// others.
const World& world() {
  static const World w;
  return w;
}

TEST(TrustAnchors, ChecksThePresentedChainAgainstTheBundle) {
  const World& w = world();
  struct Case {
    const char* name;
    std::string bundle;
    std::vector<std::string> chain;  // as the server presents it, its own first
    std::string host;
    bool trusted;
  };
  const Case cases[] = {
      {"a certificate the team's authority signed",
       w.team.pem(),
       {w.leaf.cert_pem},
       "127.0.0.1",
       true},
      {"its renewal, never seen before", w.team.pem(), {w.renewed.cert_pem}, "127.0.0.1", true},
      {"named by DNS", w.team.pem(), {w.named.cert_pem}, "quorlan.example.com", true},
      {"matching a wildcard", w.team.pem(), {w.wildcard.cert_pem}, "quorlan.example.com", true},
      {"a certificate another authority signed",
       w.team.pem(),
       {w.foreign.cert_pem},
       "127.0.0.1",
       false},
      {"an expired certificate", w.team.pem(), {w.expired.cert_pem}, "127.0.0.1", false},
      {"a certificate not valid yet", w.team.pem(), {w.not_yet.cert_pem}, "127.0.0.1", false},
      {"a certificate for another address", w.team.pem(), {w.leaf.cert_pem}, "127.0.0.2", false},
      {"a certificate for another name",
       w.team.pem(),
       {w.named.cert_pem},
       "other.example.org",
       false},
      {"a wildcard one level too deep",
       w.team.pem(),
       {w.wildcard.cert_pem},
       "a.b.example.com",
       false},
      {"a bundle of two authorities, the second signing",
       w.other.pem() + w.second.pem(),
       {w.by_second.cert_pem},
       "127.0.0.1",
       true},
      {"a bundle of two authorities, neither signing",
       w.other.pem() + w.second.pem(),
       {w.leaf.cert_pem},
       "127.0.0.1",
       false},
      {"the server's own certificate as the bundle",
       w.leaf.cert_pem,
       {w.leaf.cert_pem},
       "127.0.0.1",
       true},
      {"the server's own certificate, another presented",
       w.leaf.cert_pem,
       {w.renewed.cert_pem},
       "127.0.0.1",
       false},
      {"a self-signed server certificate as the bundle",
       w.self_signed.cert_pem,
       {w.self_signed.cert_pem},
       "127.0.0.1",
       true},
      {"a self-signed certificate nobody trusts",
       w.team.pem(),
       {w.self_signed.cert_pem},
       "127.0.0.1",
       false},
      {"an intermediate the server presents",
       w.team.pem(),
       {w.by_intermediate.cert_pem, w.intermediate.pem()},
       "127.0.0.1",
       true},
      {"an intermediate the server leaves out",
       w.team.pem(),
       {w.by_intermediate.cert_pem},
       "127.0.0.1",
       false},
      {"the intermediate as the bundle",
       w.intermediate.pem(),
       {w.by_intermediate.cert_pem},
       "127.0.0.1",
       true},
      {"a foreign chain beside the trusted authority",
       w.team.pem(),
       {w.foreign.cert_pem, w.team.pem()},
       "127.0.0.1",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto anchors = TrustAnchors::parse(c.bundle);
    ASSERT_TRUE(anchors.ok()) << anchors.error().message;
    const auto verdict = anchors->verify(c.chain, c.host);
    EXPECT_EQ(verdict.ok(), c.trusted) << (verdict.ok() ? "" : verdict.error().message);
    // The code matters as well as the failure: invalid_argument here would mean that a test
    // certificate could not be parsed, not that it was judged.
    if (!verdict.ok()) {
      EXPECT_EQ(verdict.error().code, ErrorCode::refused);
    }
  }
}

// The whole message is compared, so changing its wording, the order of its parts or the way names
// are printed fails here.
TEST(TrustAnchors, ARefusalNamesTheHostTheCertificateAndTheReason) {
  const World& w = world();
  auto anchors = TrustAnchors::parse(w.team.pem());
  ASSERT_TRUE(anchors.ok());
  const auto expired = anchors->verify(std::vector{w.expired.cert_pem}, "127.0.0.1");
  ASSERT_FALSE(expired.ok());
  EXPECT_EQ(expired.error().message,
            "the certificate of 127.0.0.1 (CN=127.0.0.1, issued by CN=Team CA) is not trusted: "
            "certificate has expired");
  const auto foreign = anchors->verify(std::vector{w.foreign.cert_pem}, "127.0.0.1");
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error().message,
            "the certificate of 127.0.0.1 (CN=127.0.0.1, issued by CN=Other CA) is not trusted: "
            "unable to get local issuer certificate");
}

TEST(TrustAnchors, TheCheckIsMadeAtTheTimeGiven) {
  const World& w = world();
  auto anchors = TrustAnchors::parse(w.team.pem());
  ASSERT_TRUE(anchors.ok());
  const std::vector chain{w.expired.cert_pem};
  // 30 days are 2,592,000 seconds, which lands inside the expired certificate's window of 60 days
  // ago to 1 day ago. The second check passes no time and is made as of now.
  const std::time_t month_ago = std::time(nullptr) - 30L * 86400L;
  EXPECT_TRUE(anchors->verify(chain, "127.0.0.1", month_ago).ok());
  EXPECT_FALSE(anchors->verify(chain, "127.0.0.1").ok());
}

TEST(TrustAnchors, APresentedChainThatDoesNotParseIsInvalid) {
  auto anchors = TrustAnchors::parse(world().team.pem());
  ASSERT_TRUE(anchors.ok());
  // An empty chain counts as unreadable input just like text that is no certificate, so neither is
  // reported as refused.
  for (const std::vector<std::string>& chain :
       {std::vector<std::string>{}, std::vector<std::string>{"not a certificate"}}) {
    const auto verdict = anchors->verify(chain, "127.0.0.1");
    ASSERT_FALSE(verdict.ok());
    EXPECT_EQ(verdict.error().code, ErrorCode::invalid_argument);
  }
}

TEST(TrustAnchors, ABundleIsEveryCertificateInItInOrder) {
  const World& w = world();
  // Text before and between the PEM blocks must be skipped, and the blocks must keep their order:
  // authority, leaf, authority.
  const std::string bundle = "# the team's authorities\n" + w.team.pem() + "\nnotes between\n" +
                             w.leaf.cert_pem + w.second.pem();
  auto anchors = TrustAnchors::parse(bundle);
  ASSERT_TRUE(anchors.ok()) << anchors.error().message;
  const auto& certs = anchors->certificates();
  ASSERT_EQ(certs.size(), 3u);
  EXPECT_EQ(certs[0].subject, "CN=Team CA");
  EXPECT_TRUE(certs[0].authority);
  EXPECT_EQ(certs[1].subject, "CN=127.0.0.1");
  EXPECT_FALSE(certs[1].authority);
  // The stored PEM is the block exactly as it stood in the bundle, without the notes around it.
  EXPECT_EQ(certs[1].pem, w.leaf.cert_pem);
  EXPECT_EQ(certs[2].subject, "CN=Second Team CA");
  EXPECT_TRUE(anchors->has_authorities());

  auto leaf_only = TrustAnchors::parse(w.leaf.cert_pem);
  ASSERT_TRUE(leaf_only.ok());
  EXPECT_FALSE(leaf_only->has_authorities());
}

TEST(TrustAnchors, ABundleWithoutAValidCertificateIsRefused) {
  const World& w = world();
  // The END marker is 25 characters long, so dropping the last 30 removes all of it and a little
  // of what stands before it.
  const std::string cut = w.leaf.cert_pem.substr(0, w.leaf.cert_pem.size() - 30);
  const std::string damaged = [&] {
    std::string pem = w.leaf.cert_pem;
    // The BEGIN line takes 28 characters, so position 100 lies in the encoded body. Both markers
    // stay whole and the block is still found, but "!" is not a base64 character and decoding
    // fails.
    pem.replace(100, 8, "!!!!!!!!");
    return pem;
  }();
  struct Case {
    const char* name;
    std::string bundle;
    std::string message;
  };
  // In the last two bundles a valid certificate comes first, so the message has to count blocks
  // and name the second. A private key is PEM too, but it does not count as a certificate.
  const Case cases[] = {
      {"empty", "", "the trusted certificates hold no PEM certificate"},
      {"a key, no certificate", w.leaf.key_pem, "the trusted certificates hold no PEM certificate"},
      {"a block without its end", w.team.pem() + cut, "certificate 2 has no END line"},
      {"a damaged block", w.team.pem() + damaged,
       "trusted certificate 2 of 2 is not a valid PEM certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto anchors = TrustAnchors::parse(c.bundle);
    ASSERT_FALSE(anchors.ok());
    EXPECT_EQ(anchors.error().code, ErrorCode::invalid_argument);
    EXPECT_EQ(anchors.error().message, c.message);
  }
}

TEST(TrustAnchors, TellsTheServersOwnCertificateFromAnAuthority) {
  const World& w = world();
  auto anchors = TrustAnchors::parse(w.team.pem() + w.leaf.cert_pem + w.named.cert_pem);
  ASSERT_TRUE(anchors.ok());
  const auto& certs = anchors->certificates();
  struct Case {
    std::size_t index;
    const char* host;
    bool named;
  };
  const Case cases[] = {
      {0, "127.0.0.1", false}, {1, "127.0.0.1", true},           {1, "localhost", true},
      {1, "127.0.0.2", false}, {2, "quorlan.example.com", true}, {2, "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " " + c.host);
    EXPECT_EQ(TrustAnchors::names_host(certs[c.index], c.host), c.named);
  }
}

}  // namespace
