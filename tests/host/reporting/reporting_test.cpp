#include "reporting/reporting.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "reporting/envelope.h"
#include "common/tls_trust.h"
#include "temp_dir.h"
#include "tls_test_server.h"

extern char** environ;

namespace {

namespace rep = quorlan::reporting;
namespace fs = std::filesystem;
using nlohmann::json;
using quorlan::testing::TlsTestServer;
using namespace std::chrono_literals;

constexpr const char* kKey = "6f1c2a9e4b7d40c8a3e5f2b1d0c9e8a7";

// ---------------------------------------------------------------------------
// DSN

TEST(Dsn, ParsesOnlyTheDocumentedForm) {
  struct Case {
    const char* text;
    bool ok;
    const char* host = nullptr;
    const char* project = nullptr;
  };
  const Case cases[] = {
      {"https://6f1c2a9e4b7d40c8a3e5f2b1d0c9e8a7@o1.ingest.example.com/4507", true,
       "o1.ingest.example.com", "4507"},
      {"https://6f1c2a9e4b7d40c8a3e5f2b1d0c9e8a7@127.0.0.1:7443/1", true, "127.0.0.1:7443", "1"},
      {"https://6f1c2a9e4b7d40c8a3e5f2b1d0c9e8a7@[::1]:7443/1", true, "[::1]:7443", "1"},
      {"http://6f1c2a9e4b7d40c8a3e5f2b1d0c9e8a7@127.0.0.1:7443/1", false},  // scheme
      {"ftp://6f1c2a9e4b7d40c8a3e5f2b1d0c9e8a7@host/1", false},             // scheme
      {"https://127.0.0.1:7443/1", false},                                  // no key
      {"https://@127.0.0.1/1", false},                                      // empty key
      {"https://6F1C2A9E4B7D40C8A3E5F2B1D0C9E8A7@host/1", false},           // upper case
      {"https://6f1c2a9e4b7d40c8a3e5f2b1d0c9e8zz@host/1", false},           // not hex
      {"https://6f1c2a9e4b7d40c8a3e5f2b1d0c9e8a@host/1", false},            // 31 digits
      {"https://6f1c2a9e4b7d40c8a3e5f2b1d0c9e8a7:secret@host/1", false},    // secret part
      {"https://6f1c2a9e4b7d40c8a3e5f2b1d0c9e8a7@host/abc", false},         // project
      {"https://6f1c2a9e4b7d40c8a3e5f2b1d0c9e8a7@host/", false},            // no project
      {"https://6f1c2a9e4b7d40c8a3e5f2b1d0c9e8a7@host", false},             // no path
      {"https://6f1c2a9e4b7d40c8a3e5f2b1d0c9e8a7@host/1/", false},          // trailing slash
      {"https://6f1c2a9e4b7d40c8a3e5f2b1d0c9e8a7@host/1/extra", false},     // trailing path
      {"https://6f1c2a9e4b7d40c8a3e5f2b1d0c9e8a7@host/1?x=1", false},       // query
      {"https://6f1c2a9e4b7d40c8a3e5f2b1d0c9e8a7@host:/1", false},          // empty port
      {"https://6f1c2a9e4b7d40c8a3e5f2b1d0c9e8a7@host:99999/1", false},     // port range
      {"https://6f1c2a9e4b7d40c8a3e5f2b1d0c9e8a7@host:12a/1", false},       // port digits
      {"https://6f1c2a9e4b7d40c8a3e5f2b1d0c9e8a7@/1", false},               // no host
      {"https://6f1c2a9e4b7d40c8a3e5f2b1d0c9e8a7@ho st/1", false},          // space
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto dsn = rep::parse_dsn(c.text);
    ASSERT_EQ(dsn.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(dsn->scheme, "https");
    EXPECT_EQ(dsn->public_key, kKey);
    EXPECT_EQ(dsn->host, c.host);
    EXPECT_EQ(dsn->project_id, c.project);
    EXPECT_EQ(dsn->to_string(), c.text);
  }
}

TEST(Dsn, EnvelopeUrlKeepsThePortAndDropsTheKey) {
  const auto dsn = rep::parse_dsn("https://6f1c2a9e4b7d40c8a3e5f2b1d0c9e8a7@127.0.0.1:7443/1");
  ASSERT_TRUE(dsn);
  EXPECT_EQ(dsn->envelope_url(), "https://127.0.0.1:7443/api/1/envelope/");
}

TEST(TlsTrust, PinsOnlyTheNamedHostAndPort) {
  struct Case {
    const char* host;
    const char* url;
    bool applies;
  };
  const Case cases[] = {
      {"127.0.0.1", "https://127.0.0.1:7443/api/1/envelope/", true},
      {"127.0.0.1:7443", "https://127.0.0.1:7443/x", true},
      {"127.0.0.1:7443", "https://127.0.0.1:7444/x", false},
      {"127.0.0.1:443", "https://127.0.0.1/x", true},  // default port
      {"127.0.0.1", "https://127.0.0.2/x", false},
      {"127.0.0.1", "https://127.0.0.1.evil.example/x", false},
      {"127.0.0.1", "https://127.0.0.1@evil.example/x", false},  // user info is not the host
      {"", "https://127.0.0.1/x", false},
      {"127.0.0.1", "not a url", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " / " + c.url);
    EXPECT_EQ(quorlan::net::trust_applies({"PEM", c.host}, c.url), c.applies);
  }
  EXPECT_FALSE(quorlan::net::trust_applies({"", "127.0.0.1"}, "https://127.0.0.1/x"));
}

// ---------------------------------------------------------------------------
// Delivery

struct Received {
  std::string path, auth, content_type, body;
};

// An envelope sink on a free port; optionally holds each request until released.
class Sink {
 public:
  explicit Sink(std::chrono::milliseconds delay = 0ms) {
    server_.http().Post(R"(/api/(\d+)/envelope/)",
                        [this, delay](const httplib::Request& req, httplib::Response& res) {
                          {
                            std::unique_lock lock(mu_);
                            ++entered_;
                            arrived_.notify_all();
                            held_.wait(lock, [&] { return !holding_; });
                          }
                          std::this_thread::sleep_for(delay);
                          std::lock_guard lock(mu_);
                          got_.push_back({req.path, req.get_header_value("X-Sentry-Auth"),
                                          req.get_header_value("Content-Type"), req.body});
                          arrived_.notify_all();
                          res.set_content(R"({"id":"ok"})", "application/json");
                        });
    server_.start();
  }
  std::string dsn_text() const {
    return std::string("https://") + kKey + "@127.0.0.1:" + std::to_string(server_.port()) + "/42";
  }
  rep::Options options(const fs::path& db) const {
    rep::Options o;
    o.dsn = rep::parse_dsn(dsn_text());
    o.release = "Quorlan@0.1.0";
    o.environment = "development";
    o.trusted_cert_pem = quorlan::testing::server_cert_pem();
    o.trusted_host = "127.0.0.1";
    o.database_path = db.string();
    return o;
  }
  std::vector<Received> received() {
    std::lock_guard lock(mu_);
    return got_;
  }
  bool wait_entered(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return arrived_.wait_for(lock, timeout, [&] { return entered_ >= n; });
  }
  void hold() {
    std::lock_guard lock(mu_);
    holding_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      holding_ = false;
    }
    held_.notify_all();
  }

 private:
  TlsTestServer server_;
  std::mutex mu_;
  std::condition_variable arrived_, held_;
  bool holding_ = false;
  size_t entered_ = 0;
  std::vector<Received> got_;
};

struct Envelope {
  json header, item, event;
  std::string payload;
};

Envelope split_envelope(const std::string& body) {
  Envelope e;
  const auto a = body.find('\n');
  const auto b = body.find('\n', a + 1);
  EXPECT_NE(a, std::string::npos);
  EXPECT_NE(b, std::string::npos);
  e.header = json::parse(body.substr(0, a));
  e.item = json::parse(body.substr(a + 1, b - a - 1));
  e.payload = body.substr(b + 1);
  if (!e.payload.empty() && e.payload.back() == '\n') e.payload.pop_back();
  e.event = json::parse(e.payload);
  return e;
}

struct TempDir : quorlan::testing::TempDir {
  TempDir() : quorlan::testing::TempDir("quorlan-rep") {}
};

const std::regex kEventId("^[0-9a-f]{32}$");
const std::regex kRfc3339(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$)");

TEST(Delivery, EventsArriveAsEnvelopesWithTheAuthHeader) {
  Sink sink;
  TempDir db;
  {
    auto guard = rep::init(sink.options(db.path()));
    ASSERT_TRUE(rep::has_client());
    rep::capture_message("warning", "disk almost full");
    rep::capture_exception("std::out_of_range", "vector index 7");
    ASSERT_TRUE(rep::flush(10s));
  }
  const auto got = sink.received();
  ASSERT_EQ(got.size(), 2u);
  for (const auto& r : got) {
    EXPECT_EQ(r.path, "/api/42/envelope/");
    EXPECT_EQ(r.auth, std::string("Sentry sentry_version=7, sentry_key=") + kKey +
                          ", sentry_client=quorlan-native/0.1.0");
    EXPECT_EQ(r.content_type, "application/x-sentry-envelope");
    const Envelope e = split_envelope(r.body);
    EXPECT_TRUE(std::regex_match(e.header["event_id"].get<std::string>(), kEventId));
    EXPECT_EQ(e.header["event_id"], e.event["event_id"]);
    EXPECT_EQ(e.header["dsn"], sink.dsn_text());
    EXPECT_TRUE(std::regex_match(e.header["sent_at"].get<std::string>(), kRfc3339));
    EXPECT_EQ(e.item["type"], "event");
    EXPECT_EQ(e.item["length"], e.payload.size());
    EXPECT_EQ(e.event["release"], "Quorlan@0.1.0");
    EXPECT_EQ(e.event["environment"], "development");
    EXPECT_EQ(e.event["platform"], "native");
    EXPECT_TRUE(std::regex_match(e.event["timestamp"].get<std::string>(), kRfc3339));
    EXPECT_EQ(e.event["contexts"]["os"]["name"], "Linux");
  }
  const Envelope message = split_envelope(got[0].body);
  EXPECT_EQ(message.event["level"], "warning");
  EXPECT_EQ(message.event["message"]["formatted"], "disk almost full");
  const Envelope exception = split_envelope(got[1].body);
  EXPECT_EQ(exception.event["level"], "error");
  EXPECT_EQ(exception.event["exception"]["values"][0]["type"], "std::out_of_range");
  EXPECT_EQ(exception.event["exception"]["values"][0]["value"], "vector index 7");
  EXPECT_NE(message.event["event_id"], exception.event["event_id"]);
}

TEST(Delivery, NothingIsSentWithoutADsnOrWithSamplingOff) {
  Sink sink;
  TempDir db;
  rep::Options no_dsn = sink.options(db.path());
  no_dsn.dsn = rep::parse_dsn("https://not-a-key@127.0.0.1/1");
  ASSERT_FALSE(no_dsn.dsn);
  rep::Options sampled_out = sink.options(db.path());
  sampled_out.sample_rate = 0.0;
  for (const auto& options : {no_dsn, sampled_out}) {
    auto guard = rep::init(options);
    EXPECT_TRUE(rep::has_client());
    rep::capture_message("error", "should stay here");
    EXPECT_TRUE(rep::flush(5s));
  }
  EXPECT_FALSE(rep::has_client());
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(sink.received().empty());
}

TEST(Delivery, CertificateIsTrustedOnlyForItsHost) {
  Sink sink;
  TempDir db;
  rep::Options options = sink.options(db.path());
  options.trusted_host = "localhost";  // the report goes to 127.0.0.1: system trust, which fails
  {
    auto guard = rep::init(options);
    rep::capture_message("error", "must not pass an unverified peer");
    EXPECT_TRUE(rep::flush(10s));
  }
  EXPECT_TRUE(sink.received().empty());
}

TEST(Delivery, DestroyingTheGuardFlushesQueuedReports) {
  Sink sink(150ms);
  TempDir db;
  {
    auto guard = rep::init(sink.options(db.path()));
    for (int i = 0; i < 3; ++i) rep::capture_message("info", "queued " + std::to_string(i));
  }
  EXPECT_FALSE(rep::has_client());
  EXPECT_EQ(sink.received().size(), 3u);
}

TEST(Delivery, QueueIsBoundedWhileTheServerIsSlow) {
  Sink sink;
  TempDir db;
  rep::Options options = sink.options(db.path());
  options.queue_capacity = 2;
  sink.hold();
  {
    auto guard = rep::init(options);
    rep::capture_message("info", "first");
    const bool in_flight = sink.wait_entered(1, 10s);  // the transport waits on the server
    for (int i = 0; i < 10; ++i) rep::capture_message("info", "burst");
    sink.release();
    ASSERT_TRUE(in_flight);
    EXPECT_TRUE(rep::flush(10s));
  }
  // One in flight plus two queued; the rest were dropped rather than piled up.
  EXPECT_EQ(sink.received().size(), 3u);
}

// ---------------------------------------------------------------------------
// Dying processes

struct ProbeResult {
  int status = 0;
  std::string err;
};

ProbeResult run_probe(const std::string& mode, const std::string& dsn, const fs::path& db) {
  const fs::path err_file = db.parent_path() / (db.filename().string() + ".stderr");
  const std::string cert = quorlan::testing::tls_dir() + "/server.pem";
  const std::string err_path = err_file.string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<std::string> args = {QUORLAN_CRASH_PROBE, mode, dsn, cert, db.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ProbeResult r;
  EXPECT_EQ(posix_spawn(&pid, QUORLAN_CRASH_PROBE, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  waitpid(pid, &r.status, 0);
  r.err = quorlan::testing::read_text_file(err_path);
  fs::remove(err_file);
  return r;
}

std::vector<fs::path> stored_reports(const fs::path& db) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(db))
    if (e.path().extension() == ".event") out.push_back(e.path());
  return out;
}

TEST(FatalErrors, UncaughtExceptionAndFatalErrorAreReportedBeforeTheProcessEnds) {
  struct Case {
    const char* mode;
    const char* stderr_text;
    const char* exception_type;  // nullptr: a message event
    const char* text;
  };
  const Case cases[] = {
      {"throw", "probe failed on purpose", "std::runtime_error", "probe failed on purpose"},
      {"fatal", "fatal error: valid plugin", nullptr, "valid plugin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Sink sink;
    TempDir db;
    const ProbeResult r = run_probe(c.mode, sink.dsn_text(), db.path());
    ASSERT_TRUE(WIFSIGNALED(r.status));
    EXPECT_EQ(WTERMSIG(r.status), SIGABRT);
    EXPECT_NE(r.err.find(c.stderr_text), std::string::npos) << r.err;
    const auto got = sink.received();
    ASSERT_EQ(got.size(), 1u);
    const json event = split_envelope(got[0].body).event;
    EXPECT_EQ(event["level"], "fatal");
    if (c.exception_type) {
      EXPECT_EQ(event["exception"]["values"][0]["type"], c.exception_type);
      EXPECT_EQ(event["exception"]["values"][0]["value"], c.text);
      EXPECT_EQ(event["exception"]["values"][0]["mechanism"]["handled"], false);
    } else {
      EXPECT_EQ(event["message"]["formatted"], c.text);
    }
    // Reported once: the abort that follows leaves no second, stored report.
    EXPECT_TRUE(stored_reports(db.path()).empty());
  }
}

TEST(FatalErrors, FatalSignalIsStoredAndSentByTheNextStart) {
  Sink sink;
  TempDir db;
  // The dying process cannot use the network from its signal handler.
  const ProbeResult r = run_probe("segv", sink.dsn_text(), db.path());
  ASSERT_TRUE(WIFSIGNALED(r.status));
  EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
  const auto stored = stored_reports(db.path());
  ASSERT_EQ(stored.size(), 1u);
  const json crash = json::parse(quorlan::testing::read_text_file(stored[0].string()));
  EXPECT_EQ(crash["level"], "fatal");
  EXPECT_EQ(crash["release"], "Quorlan@0.1.0");
  EXPECT_EQ(crash["exception"]["values"][0]["type"], "SIGSEGV");
  EXPECT_EQ(crash["exception"]["values"][0]["value"], "Fatal signal SIGSEGV (11)");
  EXPECT_EQ(stored[0].stem(), crash["event_id"].get<std::string>());
  const double age =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
      crash["timestamp"].get<double>();
  EXPECT_LT(std::abs(age), 60.0);

  {
    auto guard = rep::init(sink.options(db.path()));
    ASSERT_TRUE(rep::flush(10s));
  }
  const auto got = sink.received();
  ASSERT_EQ(got.size(), 1u);
  const Envelope e = split_envelope(got[0].body);
  EXPECT_EQ(e.header["event_id"], crash["event_id"]);
  EXPECT_EQ(e.event["exception"]["values"][0]["type"], "SIGSEGV");
  EXPECT_TRUE(stored_reports(db.path()).empty());
}

TEST(FatalErrors, NormalQuitDeliversQueuedReports) {
  Sink sink(200ms);
  TempDir db;
  const ProbeResult r = run_probe("quit", sink.dsn_text(), db.path());
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 0);
  const auto got = sink.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(split_envelope(got[0].body).event["message"]["formatted"], "leaving normally");
  EXPECT_TRUE(stored_reports(db.path()).empty());
}

}  // namespace
