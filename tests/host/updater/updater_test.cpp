/*
 * Runs the updater against a local TLS server that plays both the update endpoint and the download
 * site, and checks what an update check returns, what an installation leaves on disk and how
 * progress is thinned out. A test registers answers by name, builds a config that trusts the
 * server's certificate, calls check(), and passes the rid of the offer to download_and_install().
 * Server threads and the test thread share the registered answers and recorded requests, guarded
 * by one mutex. Most tests are tables: each case states an expected result or failure text, and
 * the installed version is read by running the bundle itself.
 */
#include "updater/updater.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <set>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "tls_test_server.h"
#include "updater_fixtures.h"
#include "updater/http.h"
#include "updater/minisign.h"

namespace fs = std::filesystem;

namespace {

namespace up = quorlan::updater;
using namespace quorlan::testing;
using nlohmann::json;

// The defaults describe a plain 200 with no body. The endpoint handler sets a content type only
// when the body is not empty, so {204, ""} goes out as a bare status.
struct Reply {
  int status = 200;
  std::string body;
};

// The update endpoint and the release downloads, with per-path answers.
class UpdateServer {
 public:
  // All handlers are registered before the server starts. They run on the server's threads, so
  // whatever they read or record in this object is accessed under mu_.
  UpdateServer() {
    // The three groups are the update path, the platform and the running version:
    // /api/updates/linux-x86_64/0.1.0 gives "updates" as the first, which is the key into
    // replies_. That group takes word characters only, so a name passed to reply() must not
    // contain a dash or a slash.
    server_.http().Get(R"(/api/(\w+)/([^/]+)/(.*))", [this](const httplib::Request& req,
                                                            httplib::Response& res) {
      std::lock_guard lock(mu_);
      requests_.push_back(req.path);
      accept_ = req.get_header_value("Accept");
      agent_ = req.get_header_value("User-Agent");
      // The lookup goes through count() first because operator[] would insert an empty entry,
      // which would then answer 200 instead of 404 the next time the path is asked for.
      const Reply r = replies_.count(req.matches[1]) ? replies_[req.matches[1]] : Reply{404, ""};
      res.status = r.status;
      if (!r.body.empty()) res.set_content(r.body, "application/json");
    });
    server_.http().Get(R"(/download/(.*))",
                       [this](const httplib::Request& req, httplib::Response& res) {
                         // The lock is held while the file is copied into the response, so a test
                         // can replace a file without a handler seeing it half changed.
                         std::lock_guard lock(mu_);
                         download_accept_ = req.get_header_value("Accept");
                         const auto it = files_.find(req.matches[1]);
                         if (it == files_.end()) {
                           res.status = 404;
                           return;
                         }
                         res.set_content(it->second, "application/gzip");
                       });
    // A body of N bytes sent in chunks without a Content-Length.
    server_.http().Get(R"(/chunked/(\d+))", [](const httplib::Request& req,
                                               httplib::Response& res) {
      const size_t total = std::stoul(req.matches[1]);
      // The provider is called again and again until it reports done, so `sent` lives in the
      // mutable lambda. For /chunked/131072 it writes 32 chunks of 4096 bytes; a total that is no
      // multiple of 4096 ends with a shorter chunk, and a total of 0 writes nothing and finishes
      // at once.
      res.set_chunked_content_provider(
          "application/gzip", [total, sent = size_t(0)](size_t, httplib::DataSink& sink) mutable {
            const std::string chunk(std::min<size_t>(4096, total - sent), 'x');
            if (!chunk.empty()) sink.write(chunk.data(), chunk.size());
            sent += chunk.size();
            if (sent >= total) sink.done();
            return true;
          });
    });
    // 1 KiB, then nothing until the server stops.
    server_.http().Get(R"(/stall/(.*))", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "application/gzip", [this, first = true](size_t, httplib::DataSink& sink) mutable {
            // Only the first call sends data. Those bytes let the client report progress, which
            // the tests use to tell a stalled body from a download that never began.
            if (first) {
              first = false;
              const std::string chunk(1024, 'x');
              return sink.write(chunk.data(), chunk.size());
            }
            std::unique_lock lock(mu_);
            // Returning true without writing keeps the connection open but silent. The wait is cut
            // into 50 ms slices so that the provider does not spin, and it ends early when the
            // destructor sets stopping_; the false returned then aborts the response.
            stall_cv_.wait_for(lock, std::chrono::milliseconds(50), [&] { return stopping_; });
            return !stopping_;
          });
    });
    server_.start();
  }
  ~UpdateServer() {
    {
      // The flag is set under the mutex so that a stalled handler cannot check it, find it false,
      // and then miss the notification before it starts to wait.
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    stall_cv_.notify_all();
  }
  std::string origin() const { return server_.origin(); }
  // Answers for the endpoint whose update-path segment is `path`.
  void reply(const std::string& path, Reply r) {
    std::lock_guard lock(mu_);
    replies_[path] = std::move(r);
  }
  void file(const std::string& name, std::string data) {
    std::lock_guard lock(mu_);
    files_[name] = std::move(data);
  }
  // Gives the template to put into UpdaterConfig::endpoints, not a finished URL: the updater fills
  // in the platform and the version when it checks.
  std::string endpoint(const std::string& path) const {
    return up::endpoint_template(server_.origin(), path);
  }
  std::string url(const std::string& name) const { return server_.origin() + "/download/" + name; }
  // Returns a copy, because a handler may append to the list as soon as the lock is released.
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::string accept() {
    std::lock_guard lock(mu_);
    return accept_;
  }
  std::string agent() {
    std::lock_guard lock(mu_);
    return agent_;
  }
  std::string download_accept() {
    std::lock_guard lock(mu_);
    return download_accept_;
  }

 private:
  TlsTestServer server_;
  std::mutex mu_;
  std::map<std::string, Reply> replies_;
  std::map<std::string, std::string> files_;
  std::vector<std::string> requests_;
  // Headers of the latest request of each kind; a new request overwrites them, so read them after
  // the call under test.
  std::string accept_, agent_, download_accept_;
  std::condition_variable stall_cv_;
  // Guarded by mu_ and never reset: once set, each stalled response ends.
  bool stopping_ = false;
};

// The running version is fixed at 0.1.0, so an offer counts as newer or older against that. Tests
// that only check for updates can leave out the key; those that install pass the one matching
// their signature.
up::UpdaterConfig config_for(const std::vector<std::string>& endpoints, const fs::path& bundle,
                             const std::string& pubkey = "") {
  up::UpdaterConfig c;
  c.endpoints = endpoints;
  c.pubkey = pubkey;
  c.current_version = "0.1.0";
  c.arch = "x86_64";  // the same requests on every build machine
  // The server's certificate is accepted for this one address, which has to be the host in the
  // endpoint URLs.
  c.trust = {server_cert_pem(), "127.0.0.1"};
  // The updater is told the executable, not the bundle, and works out the bundle folder from it.
  c.executable = bundle / "quorlan";
  return c;
}

// Uses EXPECT because a fatal assertion cannot be used in a function that returns a value. When
// creation fails, the failure is recorded with its message and the result is null.
std::shared_ptr<up::Updater> make_updater(const up::UpdaterConfig& c) {
  auto u = up::Updater::create(c);
  EXPECT_TRUE(u.ok()) << (u ? "" : u.error().message);
  return u ? *u : nullptr;
}

// Describes a release for linux-x86_64 only, which matches the architecture set in config_for().
// The date carries milliseconds and an offset on purpose, so that a test can see how it is
// normalised.
std::string release_json(const std::string& version, const std::string& url,
                         const std::string& signature) {
  return json{{"version", version},
              {"notes", "Faster start"},
              {"pub_date", "2026-12-16T09:30:00.000+01:00"},
              {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}}
      .dump();
}

// The error expected when no endpoint gave a usable answer and none left a more specific failure
// behind.
const char* kNoRelease = "Could not fetch a valid release JSON from the remote";

// The update check names the platform the app was built for.
TEST(Check, TheDefaultPlatformKeyIsThisBuildsOwn) {
  // Compares the defaults of an untouched config with the running kernel's machine name, for
  // example "linux-x86_64". The other tests override the architecture, so this is where the
  // default is covered.
  struct utsname machine {};
  ASSERT_EQ(::uname(&machine), 0);
  const up::UpdaterConfig c;
  EXPECT_EQ(c.target + "-" + c.arch, std::string("linux-") + machine.machine);
}

TEST(Check, AnswersOfTheEndpoint) {
  UpdateServer server;
  TempDir dir;
  struct Case {
    const char* name;
    Reply reply;
    const char* version;  // the offered version, nullptr: none
    const char* error;    // a prefix of the failure, nullptr: none
  };
  // The leading "v" is deliberate: the offer is expected to read "0.2.0", without it.
  const std::string good = release_json("v0.2.0", "https://h/a.tar.gz", "c2ln");
  // Against 0.1.0, the pre-release 0.1.0-beta.1 is older and 0.1.1-beta.1 is newer. Build metadata
  // counts too, so 0.1.0+2 is offered, although Semantic Versioning ignores it for precedence. In
  // the nesting cases the outer object is level 1: 64 brackets inside it make 65 levels and are
  // refused, 63 make 64 and pass.
  const Case cases[] = {
      {"204: up to date", {204, ""}, nullptr, nullptr},
      {"404 for an unknown version", {404, "{}"}, nullptr, kNoRelease},
      {"500", {500, ""}, nullptr, kNoRelease},
      {"200 with a newer release", {200, good}, "0.2.0", nullptr},
      {"200 with the same version",
       {200, release_json("0.1.0", "https://h/a", "s")},
       nullptr,
       nullptr},
      {"200 with an older pre-release",
       {200, release_json("0.1.0-beta.1", "https://h/a", "s")},
       nullptr,
       nullptr},
      {"200 with a newer pre-release",
       {200, release_json("0.1.1-beta.1", "https://h/a", "s")},
       "0.1.1-beta.1",
       nullptr},
      {"200 with newer build metadata",
       {200, release_json("0.1.0+2", "https://h/a", "s")},
       "0.1.0+2",
       nullptr},
      {"200 with garbage", {200, "<html>oops</html>"}, nullptr, "[json.exception.parse_error"},
      {"200 with an empty body", {200, ""}, nullptr, "[json.exception.parse_error"},
      {"200 without the platform",
       {200,
        R"({"version":"0.2.0","platforms":{"darwin-x86_64":{"url":"https://h/a","signature":"s"}}})"},
       nullptr,
       "the platform `linux-x86_64` was not found on the response `platforms` object"},
      {"200 without platforms and signature",
       {200, R"({"version":"0.2.0","url":"https://h/a"})"},
       nullptr,
       "the `signature` field was not set on the updater response"},
      {"100,000 [ in the release JSON",
       {200, std::string(100000, '[')},
       nullptr,
       "The release JSON is nested deeper than 64 levels"},
      {"65 levels of nesting in a member",
       {200, R"({"version":"0.2.0","url":"https://h/a","signature":"s","x":)" +
                 std::string(64, '[') + std::string(64, ']') + "}"},
       nullptr,
       "The release JSON is nested deeper than 64 levels"},
      {"64 levels are fine",
       {200, R"({"version":"0.2.0","url":"https://h/a","signature":"s","x":)" +
                 std::string(63, '[') + std::string(63, ']') + "}"},
       "0.2.0",
       nullptr},
      {"200 with a bad date",
       {200, R"({"version":"0.2.0","url":"https://h/a","signature":"s","pub_date":"soon"})"},
       nullptr,
       "invalid value for `pub_date`: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer is replaced before each check and the updater is built anew, so no case depends
    // on the one before it.
    server.reply("updates", c.reply);
    auto updater = make_updater(config_for({server.endpoint("updates")}, dir.path()));
    const auto r = updater->check();
    if (c.error) {
      ASSERT_FALSE(r.ok());
      // Only the start of the message is compared, since some failures go on with details from the
      // JSON or date parser.
      EXPECT_EQ(r.error().message.substr(0, std::string(c.error).size()), c.error)
          << r.error().message;
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().message;
    // Success has two forms: an empty optional means up to date, a filled one is an offer. A
    // failed check is an error and never an empty optional.
    ASSERT_EQ(r->has_value(), c.version != nullptr);
    if (c.version) {
      EXPECT_EQ((*r)->version, c.version);
    }
  }
  // The loop sent the same path each time, so the last request is enough to show how the template
  // was filled in.
  EXPECT_EQ(server.requests().back(), "/api/updates/linux-x86_64/0.1.0");
  EXPECT_EQ(server.accept(), "application/json");
  EXPECT_EQ(server.agent(), up::kUserAgent);
}

TEST(Check, UpdateInfoCarriesTheRelease) {
  UpdateServer server;
  TempDir dir;
  const std::string body = release_json("v0.2.0", "https://h/a.tar.gz", "c2ln");
  server.reply("updates", {200, body});
  auto updater = make_updater(config_for({server.endpoint("updates")}, dir.path()));
  const auto first = updater->check();
  const auto second = updater->check();
  ASSERT_TRUE(first.ok() && second.ok());
  // The first star opens the result, the second the optional offer inside it.
  const up::UpdateInfo& info = **first;
  EXPECT_TRUE(info.available);
  EXPECT_EQ(info.version, "0.2.0");
  EXPECT_EQ(info.current_version, "0.1.0");
  // The fraction of a second is dropped and the offset is kept: 09:30:00.000+01:00 becomes
  // 09:30:00+01:00, with no conversion to UTC.
  EXPECT_EQ(info.date, "2026-12-16T09:30:00+01:00");
  EXPECT_EQ(info.body, "Faster start");
  // The raw record stays as it was sent, including the "v" that is stripped from info.version.
  EXPECT_EQ(info.raw_json, json::parse(body));
  EXPECT_NE(info.rid, (*second)->rid);  // each check keeps its own pending update
}

TEST(Check, EndpointsAreTriedInOrder) {
  UpdateServer server;
  TempDir dir;
  server.reply("good", {200, release_json("0.2.0", "https://h/a", "s")});
  server.reply("none", {204, ""});
  server.reply("bad", {200, R"({"version":"0.2.0"})"});
  server.reply("missing", {404, ""});
  // Nothing is expected to listen on port 1 of the loopback address, so the connection fails
  // without depending on the network.
  const std::string unreachable = up::endpoint_template("https://127.0.0.1:1", "updates");
  struct Case {
    const char* name;
    std::vector<std::string> endpoints;
    const char* version;
    const char* error;
  };
  // A release or a 204 settles the check, and anything else moves on to the next endpoint. When
  // none settles it, a transport or record failure is reported in preference to the general
  // message: unreachable then 404 gives the sending error, while two 404s give kNoRelease.
  const Case cases[] = {
      {"transport failure, then a release",
       {unreachable, server.endpoint("good")},
       "0.2.0",
       nullptr},
      {"404, then a release",
       {server.endpoint("missing"), server.endpoint("good")},
       "0.2.0",
       nullptr},
      {"bad record, then a release",
       {server.endpoint("bad"), server.endpoint("good")},
       "0.2.0",
       nullptr},
      {"204 ends the loop at once",
       {server.endpoint("none"), server.endpoint("good")},
       nullptr,
       nullptr},
      {"a release ends the loop", {server.endpoint("good"), unreachable}, "0.2.0", nullptr},
      {"transport failure, then 404: the failure is kept",
       {unreachable, server.endpoint("missing")},
       nullptr,
       "error sending request for url (https://127.0.0.1:1/api/updates/linux-x86_64/0.1.0)"},
      {"bad record, then 404: the record's failure",
       {server.endpoint("bad"), server.endpoint("missing")},
       nullptr,
       "the `url` field was not set on the updater response"},
      {"only 404s", {server.endpoint("missing"), server.endpoint("missing")}, nullptr, kNoRelease},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto updater = make_updater(config_for(c.endpoints, dir.path()));
    const auto r = updater->check();
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message.substr(0, std::string(c.error).size()), c.error)
          << r.error().message;
    } else {
      ASSERT_TRUE(r.ok()) << r.error().message;
      ASSERT_EQ(r->has_value(), c.version != nullptr);
      if (c.version) {
        EXPECT_EQ((*r)->version, c.version);
      }
    }
  }
}

TEST(Check, TheCertificateIsTrustedOnlyForItsHost) {
  UpdateServer server;
  TempDir dir;
  server.reply("updates", {204, ""});
  auto config = config_for({server.endpoint("updates")}, dir.path());
  config.trust.host = "localhost";
  const auto r = make_updater(config)->check();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("certificate"), std::string::npos) << r.error().message;
  // The handshake has to fail before any HTTP is sent, so the server must not have seen a request.
  EXPECT_TRUE(server.requests().empty());
}

// ---------------------------------------------------------------------------
// Download and installation

class DownloadAndInstall : public ::testing::Test {
 protected:
  // The bundle gets a parent folder of its own, apart from the keys in dir_. Tests can then list
  // that parent and treat anything besides the bundle as a leftover.
  void SetUp() override {
    key_ = make_key(dir_.path(), "release");
    bundle_ = dir_ / "bundle/Quorlan";
    write_bundle(bundle_, "0.1.0");
    archive_ = make_tgz(bundle_entries("0.2.0"));
    server_.file("quorlan-0.2.0.tar.gz", archive_);
  }
  // The version is always offered as 0.2.0, whatever the file holds, so the check succeeds and a
  // wrong file or signature shows up only during installation.
  std::shared_ptr<up::Updater> updater_offering(const std::string& file,
                                                const std::string& signature) {
    server_.reply("updates", {200, release_json("0.2.0", server_.url(file), signature)});
    return make_updater(config_for({server_.endpoint("updates")}, bundle_, key_.pub_b64()));
  }
  // Runs the installed program and returns its output, which ends in a newline; this proves that
  // the bundle still starts as well as which version it is.
  std::string installed_version() { return run_bundle(bundle_, dir_.path()); }

  TempDir dir_;
  UpdateServer server_;
  MinisignKey key_;
  fs::path bundle_;
  std::string archive_;
};

// A bundle that belongs to a package is updated by the package manager: the
// offer says so, and an installation is refused before anything is downloaded.
TEST_F(DownloadAndInstall, ABundleOwnedByAPackageIsLeftToThePackageManager) {
  // The two signs of a package are set separately, so each has to be enough by itself.
  struct Case {
    const char* name;
    bool marker_names_package;
    bool dpkg_knows_it;
    bool packaged;
  };
  const Case cases[] = {
      {"our own bundle", false, false, false},
      {"the package wrote its name into the marker", true, false, true},
      {"dpkg knows the executable", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts 0.1.0 back, since the first case ends with 0.2.0 installed.
    write_bundle(bundle_, "0.1.0");
    if (c.marker_names_package) {
      write_file(bundle_ / "quorlan-bundle.json",
                 R"({"name": "Quorlan", "version": "0.1.0", "package": "quorlan"})");
    }
    server_.reply("updates", {200, release_json("0.2.0", server_.url("quorlan-0.2.0.tar.gz"),
                                                sign(key_, archive_, dir_.path()))});
    auto config = config_for({server_.endpoint("updates")}, bundle_, key_.pub_b64());
    std::vector<std::vector<std::string>> asked;
    // Stands in for running commands: it records each call and reports success only for dpkg-query
    // when the case says the file is known. No real package database is consulted, so the result
    // is the same on any machine.
    config.install_env.run = [&](const std::vector<std::string>& argv, std::string&) {
      asked.push_back(argv);
      return argv[0] == "dpkg-query" && c.dpkg_knows_it ? 0 : 1;
    };
    auto updater = make_updater(config);
    const auto info = updater->check();
    ASSERT_TRUE(info.ok() && info->has_value());
    EXPECT_EQ((*info)->to_json().value("packageManaged", false), c.packaged);
    // When the marker already names a package there is no need to ask dpkg, so the query is
    // checked only in the other cases.
    if (!c.marker_names_package) {
      ASSERT_FALSE(asked.empty());
      EXPECT_EQ(asked[0], (std::vector<std::string>{"dpkg-query", "--search",
                                                    (bundle_ / "quorlan").string()}));
    }
    const size_t requests_before = server_.requests().size();
    const auto st = updater->download_and_install((*info)->rid);
    if (!c.packaged) {
      ASSERT_TRUE(st.ok()) << st.error().message;
      EXPECT_EQ(installed_version(), "0.2.0\n");
      continue;
    }
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, up::kPackageManaged);
    EXPECT_EQ(server_.requests().size(), requests_before) << "nothing is downloaded";
    EXPECT_EQ(installed_version(), "0.1.0\n");
  }
}

// A release that carries several platforms hands this build its own archive.
TEST_F(DownloadAndInstall, AReleaseForSeveralPlatformsInstallsThisPlatformsArchive) {
  // Both platforms carry the same valid signature, but mac.tar.gz is never registered with the
  // server. Picking the wrong entry would therefore fail with a 404 instead of passing unnoticed.
  const std::string signature = sign(key_, archive_, dir_.path());
  server_.reply(
      "updates",
      {200,
       json{{"version", "0.2.0"},
            {"platforms",
             {{"darwin-x86_64", {{"url", server_.url("mac.tar.gz")}, {"signature", signature}}},
              {"linux-x86_64",
               {{"url", server_.url("quorlan-0.2.0.tar.gz")}, {"signature", signature}}}}}}
           .dump()});
  auto updater = make_updater(config_for({server_.endpoint("updates")}, bundle_, key_.pub_b64()));
  const auto info = updater->check();
  ASSERT_TRUE(info.ok() && info->has_value());
  const auto st = updater->download_and_install((*info)->rid, [](const up::DownloadEvent&) {});
  ASSERT_TRUE(st.ok()) << st.error().message;
  EXPECT_EQ(installed_version(), "0.2.0\n");
}

TEST_F(DownloadAndInstall, DownloadsVerifiesAndReplacesTheBundleWithProgress) {
  auto updater = updater_offering("quorlan-0.2.0.tar.gz", sign(key_, archive_, dir_.path()));
  EXPECT_EQ(updater->bundle_path(), bundle_);
  const auto info = updater->check();
  ASSERT_TRUE(info.ok() && info->has_value());
  std::vector<up::DownloadEvent> events;
  const auto st = updater->download_and_install(
      (*info)->rid, [&](const up::DownloadEvent& e) { events.push_back(e); });
  ASSERT_TRUE(st.ok()) << st.error().message;
  EXPECT_EQ(installed_version(), "0.2.0\n");
  EXPECT_EQ(server_.download_accept(), "application/octet-stream");

  // At least one Progress event has to come between Started and Finished.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().kind, up::DownloadEvent::Kind::Started);
  EXPECT_EQ(events.front().content_length, archive_.size());
  EXPECT_EQ(events.back().kind, up::DownloadEvent::Kind::Finished);
  std::uint64_t total = 0;
  // Skips the first and last events, checked above. Writing i + 1 < size() avoids subtracting from
  // an unsigned size.
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, up::DownloadEvent::Kind::Progress);
    total += events[i].chunk_length;
  }
  // Progress events may be merged, but their lengths still have to add up to the whole archive.
  EXPECT_EQ(total, archive_.size());
  for (const auto& p : fs::directory_iterator(bundle_.parent_path()))
    EXPECT_EQ(p.path(), bundle_) << "left behind: " << p.path();
}

TEST_F(DownloadAndInstall, FailuresBeforeInstallingLeaveTheBundleUntouched) {
  const MinisignKey other = make_key(dir_.path(), "other");
  std::string tampered = archive_;
  // Flips a single bit in the middle and keeps the length, so only checking the content against
  // the signature can reveal the change.
  tampered[tampered.size() / 2] ^= 0x20;
  server_.file("tampered.tar.gz", tampered);
  struct Case {
    const char* name;
    std::string file, signature, message;
  };
  // Every case passes the check and fails later. The tampered file comes with the signature of the
  // intact archive, and the wrong-key case signs the right archive with a key the updater was not
  // given.
  const Case cases[] = {
      {"signed by another key", "quorlan-0.2.0.tar.gz", sign(other, archive_, dir_.path()),
       up::minisign::kDifferentKey},
      {"tampered archive", "tampered.tar.gz", sign(key_, archive_, dir_.path()),
       up::minisign::kVerificationFailed},
      {"signature not minisign", "quorlan-0.2.0.tar.gz", base64("hello"),
       up::minisign::kInvalidEncoding},
      {"download missing", "nothing-here.tar.gz", sign(key_, archive_, dir_.path()),
       "Download request failed with status: 404 Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto updater = updater_offering(c.file, c.signature);
    const auto info = updater->check();
    ASSERT_TRUE(info.ok() && info->has_value());
    std::vector<up::DownloadEvent> events;
    const auto st = updater->download_and_install(
        (*info)->rid, [&](const up::DownloadEvent& e) { events.push_back(e); });
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, c.message);
    EXPECT_EQ(installed_version(), "0.1.0\n");
    for (const auto& p : fs::directory_iterator(bundle_.parent_path()))
      EXPECT_EQ(p.path(), bundle_) << "left behind: " << p.path();
  }
  auto updater = updater_offering("quorlan-0.2.0.tar.gz", sign(key_, archive_, dir_.path()));
  // This updater has not run a check, so it holds no pending update and the number matches
  // nothing. The call has to fail and leave the bundle alone.
  const auto st = updater->download_and_install(12345);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(installed_version(), "0.1.0\n");
}

// The signature's trusted comment names the release's version: an older,
// validly signed archive offered as a newer version is refused.
TEST_F(DownloadAndInstall, TheSignedVersionMustBeTheOfferedOneAndNewer) {
  struct Case {
    const char* name;
    std::string offered, comment, message;
  };
  // Each signature is valid for the served archive, so only its comment can cause the refusal. In
  // the second case 0.1.0+1 counts as newer than 0.1.0 and is offered, but the signed 0.1.0 is not
  // the same version.
  const Case cases[] = {
      {"old archive offered as 99.0.0", "99.0.0", comment_for("0.0.9"),
       "The update's signature is for version 0.0.9, not the offered 99.0.0"},
      {"signed as the running version", "0.1.0+1", comment_for("0.1.0"),
       "The update's signature is for version 0.1.0, not the offered 0.1.0+1"},
      {"no version in the comment", "0.2.0", "timestamp:1700000000\tfile:update.tar.gz",
       "The update's signature does not name its version"},
      {"a version that does not parse", "0.2.0", "Quorlan version:two",
       "The update's signature names an invalid version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reply("updates",
                  {200, release_json(c.offered, server_.url("quorlan-0.2.0.tar.gz"),
                                     sign(key_, archive_, dir_.path(), false, c.comment))});
    auto updater = make_updater(config_for({server_.endpoint("updates")}, bundle_, key_.pub_b64()));
    const auto info = updater->check();
    ASSERT_TRUE(info.ok() && info->has_value());
    const auto st = updater->download_and_install((*info)->rid);
    ASSERT_FALSE(st.ok());
    // Compares the beginning only, which leaves room for a parser's explanation after the message
    // about an invalid version.
    EXPECT_EQ(st.error().message.substr(0, c.message.size()), c.message) << st.error().message;
    EXPECT_EQ(installed_version(), "0.1.0\n");
  }
}

// Transfers are bounded: https only, a size cap, a stall timeout.
TEST_F(DownloadAndInstall, DownloadsAreBounded) {
  server_.file("twice-the-cap.tar.gz", std::string(128 * 1024, 'x'));
  // Cutting the first five characters, "https", leaves "://" and the address, so the result
  // differs from the real origin in its scheme alone.
  const std::string http_origin = "http" + server_.origin().substr(5);
  struct Case {
    const char* name;
    std::string url;
    const char* message;
    bool body_read = true;  // false: refused before any of the body arrived
  };
  // Both large bodies are 131,072 bytes against a cap of 65,536. With a Content-Length the size is
  // known up front and no byte is accepted; without one, the transfer can be stopped only after
  // data has arrived.
  const Case cases[] = {
      {"http:// archive URL", http_origin + "/download/quorlan-0.2.0.tar.gz",
       "The update download URL must use a secure protocol like `https`", false},
      {"body twice the cap, announced", server_.url("twice-the-cap.tar.gz"),
       "is larger than the limit of 64 KiB", false},
      {"body twice the cap, not announced", server_.origin() + "/chunked/131072",
       "is larger than the limit of 64 KiB"},
      {"stalled body", server_.origin() + "/stall/x",
       "stalled: less than 1 KiB a second for 1 seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reply("updates",
                  {200, release_json("0.2.0", c.url, sign(key_, archive_, dir_.path()))});
    auto config = config_for({server_.endpoint("updates")}, bundle_, key_.pub_b64());
    // Small limits keep the test short: the stalled body sends its 1024 bytes once and then falls
    // below the required rate within about a second.
    config.limits.max_bytes = 64 * 1024;
    config.limits.low_speed_bytes = 1024;
    config.limits.low_speed_seconds = 1;
    auto updater = make_updater(config);
    const auto info = updater->check();
    ASSERT_TRUE(info.ok() && info->has_value());
    std::uint64_t received = 0;
    const auto st = updater->download_and_install(
        (*info)->rid, [&](const up::DownloadEvent& e) { received += e.chunk_length; });
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().message.find(c.message), std::string::npos) << st.error().message;
    EXPECT_EQ(received > 0, c.body_read) << received << " bytes arrived";
    // Even when the size was not announced, no more than the cap may be reported as received.
    EXPECT_LE(received, 64u * 1024);
    EXPECT_EQ(installed_version(), "0.1.0\n");
  }
}

// A second installation while one runs is refused; cancelling (what quitting
// does) ends the download, and no temporary folder is left anywhere.
TEST_F(DownloadAndInstall, OneInstallAtATimeAndCancellingMidDownloadLeavesNothing) {
  // Lists matching names in the system's temporary folder. That folder is shared, so the test
  // compares the lists from before and after instead of expecting an empty one.
  auto temp_leftovers = [] {
    std::set<std::string> names;
    for (const auto& p : fs::directory_iterator(fs::temp_directory_path()))
      if (p.path().filename().string().starts_with("quorlan-elevated-") ||
          p.path().filename().string().starts_with(".quorlan"))
        names.insert(p.path().filename());
    return names;
  };
  const auto temp_before = temp_leftovers();
  server_.reply("updates", {200, release_json("0.2.0", server_.origin() + "/stall/x",
                                              sign(key_, archive_, dir_.path()))});
  auto updater = make_updater(config_for({server_.endpoint("updates")}, bundle_, key_.pub_b64()));
  const auto info = updater->check();
  ASSERT_TRUE(info.ok() && info->has_value());

  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  quorlan::Status first;
  std::thread worker([&] {
    first = updater->download_and_install((*info)->rid, [&](const up::DownloadEvent& e) {
      // Started does not prove that any of the body has arrived. Waiting for Progress makes sure
      // the installation is in the middle of its download when the second call and the
      // cancellation come.
      if (e.kind != up::DownloadEvent::Kind::Progress) return;
      std::lock_guard lock(mu);
      started = true;
      cv.notify_all();
    });
  });
  {
    std::unique_lock lock(mu);
    // The predicate covers a notification sent before the wait begins, and the time limit keeps a
    // download that never starts from hanging the test.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return started; }));
  }
  const auto second = updater->download_and_install((*info)->rid);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message, "An update is already being installed");

  updater->cancel();
  // The worker writes `first` when its call returns, so it may be read only after the join.
  worker.join();
  ASSERT_FALSE(first.ok());
  // The code is checked, not just the failure, so that a timeout or a broken connection cannot
  // pass for a cancellation.
  EXPECT_EQ(first.error().code, quorlan::ErrorCode::cancelled) << first.error().message;
  EXPECT_EQ(installed_version(), "0.1.0\n");
  for (const auto& p : fs::directory_iterator(bundle_.parent_path()))
    EXPECT_EQ(p.path(), bundle_) << "left behind: " << p.path();
  EXPECT_EQ(temp_leftovers(), temp_before);
}

TEST(Progress, AtMostOneProgressPerIntervalWithNoBytesLost) {
  using K = up::DownloadEvent::Kind;
  using namespace std::chrono_literals;
  up::ProgressThrottle throttle(100ms);
  // Time is handed to push() as an argument, so the test uses invented instants counted from zero
  // and never sleeps.
  const auto t0 = up::ProgressThrottle::Clock::time_point{};
  struct Step {
    up::DownloadEvent event;
    std::chrono::milliseconds at;
    std::vector<std::pair<K, std::uint64_t>> delivered;  // kind, chunk length
  };
  // The first Progress goes out at 1 ms and starts the interval. The 20 and 30 bytes at 50 and 99
  // ms are held back, and at 101 ms, exactly 100 ms later, they leave with the new 40 as one event
  // of 90. Finished does not wait for the interval: it first releases the held 50 + 60 = 110. In
  // total 10 + 90 + 110 = 210, the sum of all the chunks pushed.
  const Step steps[] = {
      {{K::Started, 300, 0}, 0ms, {{K::Started, 0}}},
      {{K::Progress, std::nullopt, 10}, 1ms, {{K::Progress, 10}}},
      {{K::Progress, std::nullopt, 20}, 50ms, {}},
      {{K::Progress, std::nullopt, 30}, 99ms, {}},
      {{K::Progress, std::nullopt, 40}, 101ms, {{K::Progress, 90}}},
      {{K::Progress, std::nullopt, 50}, 150ms, {}},
      {{K::Progress, std::nullopt, 60}, 160ms, {}},
      {{K::Finished, std::nullopt, 0}, 161ms, {{K::Progress, 110}, {K::Finished, 0}}},
  };
  for (const auto& step : steps) {
    // One push can return no event, one, or two, and the order matters: held bytes have to come
    // before Finished.
    const auto out = throttle.push(step.event, t0 + step.at);
    std::vector<std::pair<K, std::uint64_t>> got;
    for (const auto& e : out) got.emplace_back(e.kind, e.chunk_length);
    EXPECT_EQ(got, step.delivered) << "at " << step.at.count() << " ms";
  }
}

}  // namespace
