// The update endpoint and release downloads, and version precedence.
#include <filesystem>
#include <fstream>

#include "harness.h"
#include "releases.h"
#include "common/semver.h"

namespace quorlan::service::testing {
namespace {

namespace fs = std::filesystem;

// Tests how versions are ordered and how the update endpoint uses that order. Most of the endpoint
// tests fill a temporary release folder with a manifest, an archive and its signature, then ask as
// an app on a given platform and version. An answer is 200 with an offer, 204 for nothing newer,
// 400 for a bad request or 500 for a broken folder. The folder is read per request, so tests can
// change it while the service runs.
TEST(Semver, PrecedenceFollowsSemanticVersioningWithBuildAsTieBreak) {
  // Each version ranks strictly below the next.
  const char* ordered[] = {"0.1.0-beta.1", "0.1.0",        "0.1.1-beta.1",  "0.1.1",
                           "0.2.0",        "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                           "1.0.0-beta",   "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                           "1.0.0",        "1.0.0+7",      "1.0.0+8",       "1.0.0+build",
                           "1.9.0",        "1.10.0",       "10.0.0"};
  // Comparing neighbours checks the whole chain. A longer pre-release ranks above its own prefix,
  // numbers rank below words and compare by value, so beta.2 comes before beta.11. Build metadata
  // decides only between otherwise equal versions: 1.0.0, then +7, +8 and +build.
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = parse_version(ordered[i]), b = parse_version(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i] << " / " << ordered[i + 1];
    EXPECT_TRUE(*a < *b) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_TRUE(*b > *a) << ordered[i + 1] << " > " << ordered[i];
  }
  EXPECT_TRUE(*parse_version("v0.2.0") == *parse_version("0.2.0"));
  // Leading v letters are dropped on parsing and do not come back in to_string(), while
  // pre-release and build are kept.
  EXPECT_EQ(parse_version("vv1.2.3-rc.1+b.5")->to_string(), "1.2.3-rc.1+b.5");
  // Among these are leading zeros, empty identifiers, a trailing space, a letter outside ASCII and
  // a major number too large for 64 bits.
  for (const char* bad :
       {"", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+", "1.0.0-a..b", "a.b.c",
        "1.0.0 ", "-1.0.0", "1.0.0-ä", "99999999999999999999.0.0"})
    EXPECT_FALSE(parse_version(bad)) << bad;
}

class UpdatesTest : public ServiceTest {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder;
    // remove_all clears what an aborted run with the same id may have left.
    dir_ = fs::path(::testing::TempDir()) / ("releases-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The base class cleans up first, so the folder is deleted only after that.
    ServiceTest::TearDown();
    fs::remove_all(dir_);
  }
  void write(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }
  // Writes a complete release. A test that needs a broken one starts from this and then spoils a
  // single piece.
  void publish(const std::string& version, const std::string& archive = "Quorlan-new.tar.gz") {
    write("manifest.json", Json{{"version", version},
                                {"notes", "Faster & <better>"},
                                {"pub_date", "2026-02-20T09:30:00Z"},
                                {"archive", archive}}
                               .dump());
    write(archive, archive_bytes_);
    write(archive + ".minisig", signature_);
  }
  void start_with_releases() {
    Options o = base_options();
    o.release_dir = dir_.string();
    start(o);
  }
  fs::path dir_;
  static constexpr char kArchive[] = "\x1f\x8b\x08\x00 archive\0bytes";
  // The length is given explicitly because the bytes contain zeros: a plain C string would end
  // after 3 of the 18 bytes. The -1 leaves out the terminating zero.
  const std::string archive_bytes_ = std::string(kArchive, sizeof kArchive - 1);
  const std::string signature_ =
      "untrusted comment: signature from minisign secret key\nRUQf\ntrusted comment: t\nZm9v\n";
};

TEST_F(UpdatesTest, NoReleaseFolderOrNoManifestMeansNoUpdate) {
  start();
  // This run has no release folder configured; the second has one that is empty. Both mean "no
  // update" and not an error.
  EXPECT_EQ(get("/api/updates/darwin-x86_64/0.1.0").status, 204);
  service_->stop();
  service_.reset();
  start_with_releases();
  EXPECT_EQ(get("/api/updates/darwin-x86_64/0.1.0").status, 204);
}

TEST_F(UpdatesTest, NewerReleaseIsOfferedWithPlatformUrlAndBase64Signature) {
  start_with_releases();
  publish("v0.2.0");  // dropped in while the service runs
  auto r = get("/api/updates/darwin-x86_64/0.1.0");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["version"], "v0.2.0");
  EXPECT_EQ(r.json["notes"], "Faster & <better>");
  EXPECT_EQ(r.json["pub_date"], "2026-02-20T09:30:00Z");
  const Json& entry = r.json["platforms"]["darwin-x86_64"];
  // The URL is built from the service's own origin and the archive name in the manifest.
  EXPECT_EQ(entry["url"], service_->origin() + "/releases/Quorlan-new.tar.gz");
  // The whole signature file is encoded, comment lines included.
  EXPECT_EQ(entry["signature"], base64(signature_));
  EXPECT_EQ(r.json["platforms"].size(), 1u);

  // The platform in the request becomes the key of the answer.
  auto other = get("/api/updates/linux-aarch64/0.1.0");
  EXPECT_TRUE(other.json["platforms"].contains("linux-aarch64"));

  auto download = get("/releases/Quorlan-new.tar.gz");
  EXPECT_EQ(download.status, 200);
  EXPECT_EQ(download.body, archive_bytes_);
  EXPECT_EQ(get("/releases/Quorlan-new.tar.gz.minisig").body, signature_);
  // Being in the folder is not enough: the manifest is not served, neither by name nor through an
  // encoded slash. The last name has no file behind it.
  for (const char* path :
       {"/releases/manifest.json", "/releases/..%2Fmanifest.json", "/releases/other.tar.gz"})
    EXPECT_EQ(get(path).status, 404) << path;
}

// With 0.2.0-rc.1 published, beta.3 is older and gets the offer, while the final 0.2.0 is newer
// and does not. %2B is an encoded plus sign: rc.1+7 ranks just above rc.1, so it gets 204 as well.
TEST_F(UpdatesTest, OnlyAStrictlyNewerVersionIsOffered) {
  start_with_releases();
  publish("0.2.0-rc.1");
  struct Case {
    const char* current;
    int status;
  } cases[] = {
      {"0.1.0", 200}, {"0.2.0-beta.3", 200}, {"0.2.0-rc.1", 204},     {"0.2.0", 204},
      {"0.3.0", 204}, {"v0.1.0", 200},       {"0.2.0-rc.1%2B7", 204},
  };
  for (const auto& c : cases)
    EXPECT_EQ(get(std::string("/api/updates/darwin-x86_64/") + c.current).status, c.status)
        << c.current;
}

TEST_F(UpdatesTest, BadRequestsAndBrokenReleaseFoldersAreErrors) {
  Options o = base_options();
  o.release_dir = dir_.string();
  // The setting replaces the "updates" part of the route, so the usual path must then be unknown.
  o.update_path = "app-updates";
  start(o);
  publish("0.2.0");
  EXPECT_EQ(get("/api/app-updates/darwin-x86_64/0.1.0").status, 200);
  EXPECT_EQ(get("/api/updates/darwin-x86_64/0.1.0").status, 404);
  // Two have a version that does not parse, one lacks the processor part of the platform and one
  // the system part. The release itself is intact, so the 400 comes from the path.
  for (const char* path :
       {"/api/app-updates/darwin-x86_64/0.1", "/api/app-updates/darwin-x86_64/latest",
        "/api/app-updates/darwin/0.1.0", "/api/app-updates/-x86_64/0.1.0"}) {
    auto r = get(path);
    EXPECT_EQ(r.status, 400) << path;
    EXPECT_TRUE(r.json["error"].is_string()) << path;
  }
  struct Broken {
    const char* manifest;
  } broken[] = {
      {"{not json"},
      {R"({"version":"two","archive":"Quorlan-new.tar.gz"})"},
      {R"({"version":"0.2.0","archive":"../etc/passwd"})"},
      {R"({"version":"0.2.0","archive":"missing.tar.gz"})"},
      {R"({"version":"0.2.0"})"},
  };
  // Archive and signature stay in place from publish(), so only the manifest is at fault: not
  // JSON, a bad version, a name that leaves the folder, a missing file, no archive at all.
  for (const auto& b : broken) {
    write("manifest.json", b.manifest);
    auto r = get("/api/app-updates/darwin-x86_64/0.1.0");
    EXPECT_EQ(r.status, 500) << b.manifest;
    EXPECT_TRUE(r.json["error"].is_string());
  }
  // Restores a working release first, so that the missing signature alone causes the 500.
  publish("0.2.0");
  fs::remove(dir_ / "Quorlan-new.tar.gz.minisig");
  EXPECT_EQ(get("/api/app-updates/darwin-x86_64/0.1.0").status, 500);
}

}  // namespace
}  // namespace quorlan::service::testing
