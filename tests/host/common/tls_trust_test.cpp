/*
 * Runs real HTTPS transfers with curl against a local test server and compares curl's result with
 * the expected one. For each case the served certificate, with any authorities sent after it, is
 * written to files in a temporary folder, a new server is started from those files, and fetch()
 * requests its root page with the case's trusted PEM applied for that host and port. A refusal
 * must be curl's failed peer verification in particular, so a timeout or a refused connection does
 * not pass as one.
 */
#include "common/tls_trust.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "temp_dir.h"
#include "test_certificates.h"
#include "tls_test_server.h"

namespace {

using quorlan::testing::TempDir;
using quorlan::testing::TestAuthority;
using quorlan::testing::TestCertificate;
using quorlan::testing::TlsTestServer;

// The curl result of a GET of `url` with `trust` applied.
CURLcode fetch(const quorlan::net::TlsTrust& trust, const std::string& url) {
  quorlan::net::ensure_curl_initialised();
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  // The callback claims all bytes as consumed: a smaller count would make curl end the transfer
  // with a write error, and without a callback curl would print the body to standard output.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION,
      +[](char*, size_t size, size_t n, void*) -> size_t { return size * n; });
  quorlan::net::apply_trust(curl, trust, url);
  const CURLcode result = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return result;
}

TEST(TlsTrust, TheTrustedCertificatesAreTheOnlyAnchorsForTheHost) {
  const TestAuthority team("Team CA"), other("Other CA"), second("Second Team CA");
  const TestAuthority issuing = team.intermediate("Team Issuing CA");
  const TestCertificate leaf = team.issue();
  const TestCertificate by_issuing = issuing.issue();
  struct Case {
    const char* name;
    TestCertificate served;
    std::string chain_after;  // authorities the server sends after its own certificate
    std::string trusted;
    bool ok;
  };
  const Case cases[] = {
      {"signed by the trusted authority", leaf, "", team.pem(), true},
      {"a renewal from the same authority", team.issue(), "", team.pem(), true},
      {"signed by another authority", other.issue(), "", team.pem(), false},
      {"the second authority of a bundle signs", second.issue(), "", other.pem() + second.pem(),
       true},
      {"the server's own certificate trusted as it is", leaf, "", leaf.cert_pem, true},
      {"through an intermediate the server sends", by_issuing, issuing.pem(), team.pem(), true},
      {"expired", team.issue({.valid_from_days = -60, .valid_until_days = -1}), "", team.pem(),
       false},
      {"for another host", team.issue({.names = {"DNS:quorlan.example.com"}}), "", team.pem(),
       false},
  };
  TempDir dir("quorlan-tls-trust");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestCertificate served = c.served;
    // The server's own certificate has to come first in the file and its issuers after it, so the
    // chain is appended, to a copy because the cases are const.
    served.cert_pem += c.chain_after;
    // Counting up first gives each case its own file name, server1 then server2, so no server
    // loads a pair written for an earlier case.
    const auto [cert, key] = served.write(dir.path(), "server" + std::to_string(++n));
    TlsTestServer server(cert.string(), key.string());
    ASSERT_TRUE(server.valid());
    server.http().Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("ok", "text/plain");
    });
    server.start();
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    const CURLcode result = fetch({c.trusted, host}, server.origin() + "/");
    if (c.ok) {
      EXPECT_EQ(result, CURLE_OK) << curl_easy_strerror(result);
    } else {
      EXPECT_EQ(result, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(result);
    }
  }
}

}  // namespace
