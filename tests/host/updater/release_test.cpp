/*
 * Covers the steps between the updater's configuration and a release that can be downloaded:
 * building the request address, accepting only https, reading the server's answer and writing the
 * results as JSON for the page. Nothing here uses the network; the functions get strings or parsed
 * JSON and return a value or an error message. Most tests are tables whose rows hold an input and
 * its expected output. The wording of messages is part of what is tested, so changing an error
 * text means changing its row.
 */
#include "updater/release.h"

#include <gtest/gtest.h>

#include "updater/updater.h"

namespace {

namespace up = quorlan::updater;
using nlohmann::json;

TEST(Endpoint, TemplateIsOriginApiPathThenPlaceholders) {
  // The placeholders stay in the template unreplaced, since target, architecture and version are
  // filled in later by substitute_endpoint().
  EXPECT_EQ(up::endpoint_template("https://127.0.0.1:7443", "updates"),
            "https://127.0.0.1:7443/api/updates/{{target}}-{{arch}}/{{current_version}}");
}

TEST(Endpoint, PlaceholdersAreReplacedInLiteralAndEscapedForm) {
  struct Case {
    const char* tmpl;
    const char* version;
    const char* url;
  };
  // A URL library may have escaped the braces to %7B and %7D, so both forms must be found. The `+`
  // of a version becomes %2B, as a server may read a bare plus in a query as a space, while dots
  // and hyphens stay. A placeholder may occur twice, and an unknown one is left as it is.
  const Case cases[] = {
      {"https://h/api/updates/{{target}}-{{arch}}/{{current_version}}", "0.1.0",
       "https://h/api/updates/darwin-x86_64/0.1.0"},
      {"https://h/api/updates/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D",
       "0.1.0", "https://h/api/updates/darwin-x86_64/0.1.0"},
      {"https://h/u/{{current_version}}", "1.0.0+7", "https://h/u/1.0.0%2B7"},
      {"https://h/u?v={{current_version}}&t={{target}}&t2={{target}}", "1.0.0-rc.1",
       "https://h/u?v=1.0.0-rc.1&t=darwin&t2=darwin"},
      {"https://h/u/{{unknown}}", "0.1.0", "https://h/u/{{unknown}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpl);
    const auto url = up::substitute_endpoint(c.tmpl, "darwin", "x86_64", c.version);
    ASSERT_TRUE(url.ok()) << url.error().message;
    EXPECT_EQ(*url, c.url);
  }
  // A control character is escaped with two digits, so byte 1 becomes %01 and not %1.
  EXPECT_EQ(up::escape_version("1.0.0+7\x01"), "1.0.0%2B7%01");
  // The result has to be a valid URL after substitution. A space in the host makes it fail,
  // although the placeholder itself was fine.
  EXPECT_FALSE(
      up::substitute_endpoint("https://bad host/{{target}}", "darwin", "x86_64", "0.1.0").ok());
}

TEST(Endpoint, OnlyHttpsIsAccepted) {
  const std::string message =
      "The configured updater endpoint must use a secure protocol like `https`.";
  // An address with no scheme and an empty one get the same message as a wrong scheme. Each is
  // tried on the check alone and then through Updater::create(), which must refuse at creation and
  // not at the first request.
  for (const char* endpoint :
       {"http://127.0.0.1:7443/api/updates/{{target}}", "ftp://h/x", "127.0.0.1/api", ""}) {
    SCOPED_TRACE(endpoint);
    const auto st = up::check_endpoint_scheme(endpoint);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, message);
    up::UpdaterConfig config;
    config.endpoints = {endpoint};
    config.current_version = "0.1.0";
    const auto updater = up::Updater::create(config);
    ASSERT_FALSE(updater.ok());
    EXPECT_EQ(updater.error().message, message);
  }
  // URL schemes ignore case, so capital letters must not lead to a refusal.
  EXPECT_TRUE(up::check_endpoint_scheme("HTTPS://h/x").ok());
}

TEST(ReleaseRecord, MessagesForRecordsThatDoNotFit) {
  struct Case {
    const char* body;
    const char* message;  // nullptr: accepted
  };
  // A null `notes` or `pub_date` counts as absent, but a value of another type is an error. An
  // empty `platforms` object is accepted without a top-level `url`, whereas a present platform
  // entry must be complete even if it is not the one needed. Dates are checked against the
  // calendar, so 30 February is out of range.
  const Case cases[] = {
      {R"({"version":"0.2.0","url":"https://h/a.tar.gz","signature":"c2ln"})", nullptr},
      {R"({"version":"0.2.0","platforms":{"darwin-x86_64":{"url":"https://h/a","signature":"s"}}})",
       nullptr},
      {R"({"version":"0.2.0","platforms":{}})", nullptr},  // the platform is looked up later
      {R"({"version":"0.2.0","notes":null,"pub_date":null,"url":"https://h/a","signature":"s"})",
       nullptr},
      {R"({"version":"0.2.0","signature":"s"})",
       "the `url` field was not set on the updater response"},
      {R"({"version":"0.2.0","url":"https://h/a"})",
       "the `signature` field was not set on the updater response"},
      {R"({"url":"https://h/a","signature":"s"})",
       "the `version` field was not set on the updater response"},
      {R"({"version":"0.2.0","url":"https://h/a","signature":"s","pub_date":"yesterday"})",
       "invalid value for `pub_date`: the year could not be parsed"},
      {R"({"version":"0.2.0","url":"https://h/a","signature":"s","pub_date":"2026-02-30T10:00:00Z"})",
       "invalid value for `pub_date`: the day is out of range"},
      {R"({"version":"0.2.0","url":"https://h/a","signature":"s","pub_date":"2026-12-16T10:00:00"})",
       "invalid value for `pub_date`: the offset could not be parsed"},
      {R"({"version":"0.2.0","url":"https://h/a","signature":"s","pub_date":5})",
       "invalid type for `pub_date`: expected a string, found number"},
      {R"({"version":"0.2","url":"https://h/a","signature":"s"})",
       "invalid value for `version`: unexpected end of input while parsing patch version number"},
      {R"({"version":2,"url":"https://h/a","signature":"s"})",
       "invalid type for `version`: expected a string, found number"},
      {R"({"version":"0.2.0","url":"not a url","signature":"s"})", "invalid value for `url`: "},
      {R"({"version":"0.2.0","notes":["x"],"url":"https://h/a","signature":"s"})",
       "invalid type for `notes`: expected a string, found array"},
      {R"({"version":"0.2.0","platforms":[]})",
       "invalid type for `platforms`: expected an object, found array"},
      {R"({"version":"0.2.0","platforms":{"darwin-x86_64":{"url":"https://h/a"}}})",
       "the `signature` field was not set on the updater response"},
      {R"(["0.2.0"])", "invalid type: expected a release object, found array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The bodies are all well-formed JSON, so json::parse() does not throw and each refusal comes
    // from parse_release().
    const auto r = up::parse_release(json::parse(c.body));
    if (!c.message) {
      EXPECT_TRUE(r.ok()) << r.error().message;
      continue;
    }
    ASSERT_FALSE(r.ok());
    // Compares only as many characters as the row gives. The row for a bad `url` stops after the
    // colon, because the detail behind it depends on the URL parser.
    EXPECT_EQ(r.error().message.substr(0, std::string(c.message).size()), c.message);
  }
}

TEST(ReleaseRecord, PlatformEntryComesFromPlatformsWhenPresent) {
  // The leading `v` of the version is accepted here and dropped when it is written out again. The
  // top-level `url` is present to show that it is not used once `platforms` exists.
  const auto with_platforms = up::parse_release(json::parse(R"({
      "version": "v0.2.0", "url": "https://h/top", "signature": "top",
      "platforms": {"linux-x86_64": {"url": "https://h/linux", "signature": "l"}}})"));
  ASSERT_TRUE(with_platforms.ok());
  EXPECT_EQ(with_platforms->version.to_string(), "0.2.0");
  // A platform that is not listed is an error even though a top-level `url` is available: falling
  // back to it could hand this system a package for another one.
  const auto missing = with_platforms->entry_for("darwin-x86_64");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message,
            "the platform `darwin-x86_64` was not found on the response `platforms` object");
  EXPECT_EQ(with_platforms->entry_for("linux-x86_64")->url, "https://h/linux");

  const auto top_level = up::parse_release(
      json::parse(R"({"version":"0.2.0","url":"https://h/top","signature":"t"})"));
  ASSERT_TRUE(top_level.ok());
  // Without `platforms` the top-level fields serve the requested platform, with no check that they
  // were meant for it.
  EXPECT_EQ(top_level->entry_for("darwin-x86_64")->url, "https://h/top");
  EXPECT_EQ(top_level->entry_for("darwin-x86_64")->signature, "t");
}

TEST(ReleaseRecord, PublicationDateIsRewrittenAsRfc3339) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Lower-case letters become capitals, a zero offset becomes `Z`, and trailing zeros of the
  // fraction go, so `.500` turns into `.5`. Another offset is kept and not converted to UTC. 29
  // February passes because 2024 is a leap year.
  const Case cases[] = {
      {"2026-12-16T10:00:00Z", "2026-12-16T10:00:00Z"},
      {"2026-12-16t10:00:00z", "2026-12-16T10:00:00Z"},
      {"2026-12-16T10:00:00+00:00", "2026-12-16T10:00:00Z"},
      {"2026-12-16T10:00:00.500+01:30", "2026-12-16T10:00:00.5+01:30"},
      {"2024-02-29T23:59:59-08:00", "2024-02-29T23:59:59-08:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto r = up::normalise_rfc3339(c.in);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, c.out);
  }
  // Each breaks one rule: a leap day in a common year, a space in place of `T`, hour 24, offset
  // hour 24, text after the end, and a fraction without digits.
  for (const char* bad :
       {"2025-02-29T00:00:00Z", "2026-12-16 10:00:00Z", "2026-12-16T24:00:00Z",
        "2026-12-16T10:00:00+24:00", "2026-12-16T10:00:00Zjunk", "2026-12-16T10:00:00.Z"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(up::normalise_rfc3339(bad).ok());
  }
}

TEST(UpdateInfo, SerialisesForThePage) {
  up::UpdateInfo info;
  info.version = "0.2.0";
  info.current_version = "0.1.0";
  info.body = "Fixes";
  // The raw record keeps the server's spelling `v0.2.0`, while `version` holds the cleaned number.
  // Both reach the page, so they must not be mixed up.
  info.raw_json = {{"version", "v0.2.0"}};
  info.rid = 7;
  // JSON objects are compared by content, so the order of keys does not matter, but a missing or
  // extra key fails.
  EXPECT_EQ(info.to_json(),
            json::parse(R"({"available":true,"version":"0.2.0","currentVersion":"0.1.0",
      "body":"Fixes","rawJson":{"version":"v0.2.0"},"rid":7})"));
  EXPECT_EQ((up::DownloadEvent{up::DownloadEvent::Kind::Started, 42, 0}).to_json(),
            json::parse(R"({"event":"Started","contentLength":42})"));
  // An unknown length is written as null and not left out, so the page can rely on the key being
  // there in a `Started` event.
  EXPECT_EQ((up::DownloadEvent{up::DownloadEvent::Kind::Started, std::nullopt, 0}).to_json(),
            json::parse(R"({"event":"Started","contentLength":null})"));
  // The fields written depend on the kind: the 9 appears as `chunkLength`, and the unset content
  // length is left out here instead of becoming null.
  EXPECT_EQ((up::DownloadEvent{up::DownloadEvent::Kind::Progress, std::nullopt, 9}).to_json(),
            json::parse(R"({"event":"Progress","chunkLength":9})"));
  EXPECT_EQ((up::DownloadEvent{up::DownloadEvent::Kind::Finished, std::nullopt, 0}).to_json(),
            json::parse(R"({"event":"Finished"})"));
}

}  // namespace
