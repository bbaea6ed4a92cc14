// The updater plugin against a local HTTPS update server: operations run off
// the main loop, answers and progress events arrive on it, failures reject
// with the updater's message.
#include "lib/updater_plugin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "updater_fixtures.h"
#include "bridge_probe.h"
#include "shell/shell.h"
#include "tls_test_server.h"
#include "updater/minisign.h"
#include "updater/release.h"

namespace fs = std::filesystem;

namespace {

namespace up = quorlan::updater;
namespace shell = quorlan::shell;
using namespace quorlan::testing;
using nlohmann::json;
using quorlan::ErrorCode;
using quorlan::Result;
using namespace std::chrono_literals;

// A plugin host whose main loop is the test's own thread: posted tasks queue
// up and run only inside run_until().
class LoopHost final : public shell::PluginHost {
 public:
  // These tests give the plugin no shell, so asking for one ends the test program at once.
  shell::Shell& shell() override { std::abort(); }
  // May be called from any thread. It only queues, even when called on the loop's own thread, so
  // nothing runs before the next run_until().
  void post(std::function<void()> task) override {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
    // Counts each task ever queued and is not lowered when one runs, so a test can tell that
    // nothing was posted at all.
    ++posted_;
    cv_.notify_all();
  }
  // Goes through the same queue as the answers, so `log` shows events and answers in the order
  // they were posted. The line is added when the task runs, on the loop's thread, which is why
  // `log` needs no lock.
  void emit(std::string name, json payload) override {
    post([this, name = std::move(name), payload = std::move(payload)] {
      log.push_back("event " + name + " " + payload.dump());
    });
  }
  void exit(int) override {}
  void restart() override {}

  // Runs posted tasks on this thread until `done()` or the time is up.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    // One deadline for the whole call, not a new one for each task.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::function<void()> task;
      {
        std::unique_lock lock(mu_);
        // The queue is looked at before the clock, so tasks already waiting still run after the
        // deadline; false means that the time is up and the queue is empty.
        if (cv_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) {
          task = std::move(tasks_.front());
          tasks_.pop_front();
        }
      }
      // No task was taken, so the time is up. The condition is asked once more because it may
      // depend on something other than a task.
      if (!task) return done();
      // Runs after the lock is released: a task may post another one, and locking the same mutex
      // twice on one thread would deadlock.
      task();
    }
    return true;
  }
  int posted() {
    std::lock_guard lock(mu_);
    return posted_;
  }

  std::vector<std::string> log;  // what reached the loop, in order

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  int posted_ = 0;
};

// `outcome` stays empty until the reply has been delivered, which is how the tests tell "no answer
// yet" from a rejection.
struct Answer {
  std::optional<Settled> outcome;
  std::thread::id delivered_on;
};

// One bridge call; its answer is delivered through the host's loop.
std::shared_ptr<Answer> call(shell::Plugin& plugin, LoopHost& host, const std::string& op,
                             json args = json::object()) {
  // Shared with the reply's callback, so that an answer arriving late still has a place to be
  // written to.
  auto answer = std::make_shared<Answer>();
  shell::Reply reply(
      [answer, &host](Result<json> o) {
        // Written to the same log as the events, so a test can check that progress comes before
        // the answer.
        host.log.push_back(o ? "resolved" : "rejected");
        answer->outcome = settled(o);
        answer->delivered_on = std::this_thread::get_id();
      },
      [&host](std::function<void()> task) { host.post(std::move(task)); });
  plugin.handle({"main", op, std::move(args)}, reply);
  return answer;
}

// The update endpoint and release downloads. Requests to the endpoint can be
// held until released, to see what the plugin does meanwhile.
class UpdateServer {
 public:
  // Installs the routes before the server starts. The handlers run on the server's threads, so the
  // state they share with the test is guarded by mu_.
  UpdateServer() {
    server_.http().Get(R"(/api/updates/linux-x86_64/(.*))",
                       [this](const httplib::Request&, httplib::Response& res) {
                         std::unique_lock lock(mu_);
                         // Counted before the wait, so that wait_for_requests() sees a request
                         // that is still being held.
                         ++arrived_;
                         cv_.notify_all();
                         // Waiting gives up the mutex, so further requests can arrive and be held
                         // too. Status and body are read afterwards, so the values in force at the
                         // release are the ones sent.
                         cv_.wait(lock, [&] { return !hold_; });
                         res.status = status_;
                         if (!body_.empty()) res.set_content(body_, "application/json");
                       });
    server_.http().Get(R"(/download/(.*))",
                       [this](const httplib::Request& req, httplib::Response& res) {
                         std::lock_guard lock(mu_);
                         const auto it = files_.find(req.matches[1]);
                         if (it == files_.end()) {
                           res.status = 404;
                           return;
                         }
                         res.set_content(it->second, "application/gzip");
                       });
    // 1 KiB every 20 ms until the server stops: a download that never ends.
    server_.http().Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/gzip", [this](size_t, httplib::DataSink& sink) {
        {
          std::unique_lock lock(mu_);
          ++endless_chunks_;
          cv_.notify_all();
          // The wait sets the pace and watches for the end at once: it times out after 20 ms to
          // send the next chunk, or returns true when the server is stopping, and false then ends
          // the response.
          if (cv_.wait_for(lock, 20ms, [&] { return stopping_; })) return false;
        }
        const std::string chunk(1024, 'x');
        // Sent without holding the mutex, so a slow client does not block the other handlers or
        // the test.
        return sink.write(chunk.data(), chunk.size());
      });
    });
    server_.start();
  }
  ~UpdateServer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    // Called after the block above has given up the mutex, because release() locks it itself. It
    // wakes both kinds of waiting handler: requests held at the endpoint and the endless download.
    release();
  }
  // False after 20 seconds without enough chunks, so a stuck download fails the test instead of
  // hanging it.
  bool wait_for_endless_chunks(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 20s, [&] { return endless_chunks_ >= n; });
  }
  std::string origin() const { return server_.origin(); }

  void answer(int status, std::string body = {}) {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
  }
  // Announces a release for linux-x86_64 only. The signature is passed on unchecked, which lets a
  // test offer one made with the wrong key.
  void offer(const std::string& version, const std::string& file, const std::string& signature) {
    answer(200,
           json{{"version", version},
                {"notes", "Faster start"},
                {"platforms", {{"linux-x86_64", {{"url", url(file)}, {"signature", signature}}}}}}
               .dump());
  }
  void file(const std::string& name, std::string data) {
    std::lock_guard lock(mu_);
    files_[name] = std::move(data);
  }
  void hold() {
    std::lock_guard lock(mu_);
    hold_ = true;
  }
  void release() {
    std::lock_guard lock(mu_);
    hold_ = false;
    cv_.notify_all();
  }
  bool wait_for_requests(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 20s, [&] { return arrived_ >= n; });
  }
  // The address that the plugin builds from this template has to match the first route above, or
  // its checks never reach that handler.
  std::string endpoint() const { return up::endpoint_template(server_.origin(), "updates"); }
  std::string url(const std::string& name) const { return server_.origin() + "/download/" + name; }

 private:
  TlsTestServer server_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool hold_ = false;
  bool stopping_ = false;
  int endless_chunks_ = 0;
  int arrived_ = 0;
  // Until a test says otherwise, the endpoint answers 204, which means that there is no update.
  int status_ = 204;
  std::string body_;
  std::map<std::string, std::string> files_;
};

// Sets up an installed bundle of version 0.1.0 and a server that holds the archive of 0.2.0. The
// tests create their plugins as locals, so a plugin is gone before the host and the server it
// uses.
class UpdaterPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = make_key(dir_.path(), "release");
    bundle_ = dir_ / "apps" / "Quorlan";
    write_bundle(bundle_, "0.1.0");
    archive_ = make_tgz(bundle_entries("0.2.0"));
    server_.file("Quorlan-0.2.0.tar.gz", archive_);
  }

  std::unique_ptr<quorlan::app::UpdaterPlugin> make_plugin() {
    up::UpdaterConfig c;
    // Also fixes the "linux-x86_64" that the server's route and the expected error text contain.
    c.arch = "x86_64";  // the same requests on every build machine
    c.endpoints = {server_.endpoint()};
    c.pubkey = key_.pub_b64();
    c.current_version = "0.1.0";
    c.trust = {server_cert_pem(), "127.0.0.1"};
    // The only path the updater is given: the bundle to be replaced is the folder this program
    // lies in.
    c.executable = bundle_ / "quorlan";
    auto made = up::Updater::create(std::move(c));
    EXPECT_TRUE(made.ok()) << (made ? "" : made.error().message);
    auto plugin = std::make_unique<quorlan::app::UpdaterPlugin>(std::move(made.value()));
    plugin->attach(host_);
    return plugin;
  }

  // A check that finds the offered release; its handle.
  json checked(quorlan::app::UpdaterPlugin& plugin) {
    auto found = call(plugin, host_, "updater.check");
    // The answer arrives only while the loop runs, so the helper has to drive it before it can
    // read the handle.
    EXPECT_TRUE(host_.run_until([&] { return found->outcome.has_value(); }));
    EXPECT_TRUE(found->outcome && found->outcome->ok) << found->outcome->error;
    return found->outcome ? found->outcome->value["rid"] : json();
  }

  std::string installed_version() { return run_bundle(bundle_, dir_.path()); }

  TempDir dir_;
  UpdateServer server_;
  LoopHost host_;
  MinisignKey key_;
  fs::path bundle_;
  std::string archive_;
};

TEST_F(UpdaterPluginTest, CheckRunsOffTheMainLoopAndAnswersOnIt) {
  auto plugin = make_plugin();
  server_.offer("v0.2.0", "Quorlan-0.2.0.tar.gz", sign(key_, archive_, dir_.path()));
  // Has to come before the call; otherwise the request might be answered before the test looks.
  server_.hold();
  auto answer = call(*plugin, host_, "updater.check");
  // handle() came back while the endpoint still holds the request.
  ASSERT_TRUE(server_.wait_for_requests(1));
  EXPECT_FALSE(answer->outcome.has_value());
  // Zero rules out an answer that is already queued and has merely not run yet.
  EXPECT_EQ(host_.posted(), 0);

  server_.release();
  ASSERT_TRUE(host_.run_until([&] { return answer->outcome.has_value(); }));
  EXPECT_EQ(answer->delivered_on, std::this_thread::get_id());
  ASSERT_TRUE(answer->outcome->ok) << answer->outcome->error;
  const json& info = answer->outcome->value;
  EXPECT_EQ(info["available"], true);
  // The server offered "v0.2.0": the reported version loses the "v", while rawJson keeps the
  // server's text as it was.
  EXPECT_EQ(info["version"], "0.2.0");
  EXPECT_EQ(info["currentVersion"], "0.1.0");
  EXPECT_EQ(info["body"], "Faster start");
  EXPECT_EQ(info["rawJson"]["version"], "v0.2.0");
  // The page hands this number back to updater.download_and_install to say which update it means.
  EXPECT_TRUE(info["rid"].is_number_unsigned());
}

TEST_F(UpdaterPluginTest, CheckAnswersOfTheEndpoint) {
  auto plugin = make_plugin();
  struct Case {
    const char* name;
    int status;
    std::string body;
    Settled expected;
  };
  // Being up to date is a success with null, whether the server says 204 or names the running
  // version. An unusable reply is a rejection. All cases go through one plugin, so a failed check
  // must not spoil the next one.
  const Case cases[] = {
      {"no content: up to date", 204, "", resolved(nullptr)},
      {"same version: up to date", 200,
       json{{"version", "0.1.0"}, {"url", "https://x/a"}, {"signature", "s"}}.dump(),
       resolved(nullptr)},
      {"unknown version", 404, "",
       rejected(ErrorCode::bad_release, "Could not fetch a valid release JSON from the remote")},
      {"platform missing", 200, json{{"version", "0.2.0"}, {"platforms", json::object()}}.dump(),
       rejected(ErrorCode::bad_release,
                "the platform `linux-x86_64` was not found on the response `platforms` object")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.answer(c.status, c.body);
    auto answer = call(*plugin, host_, "updater.check");
    ASSERT_TRUE(host_.run_until([&] { return answer->outcome.has_value(); }));
    EXPECT_EQ(*answer->outcome, c.expected);
  }
}

TEST_F(UpdaterPluginTest, DownloadAndInstallReplacesTheBundleWithProgressBeforeTheAnswer) {
  auto plugin = make_plugin();
  server_.offer("0.2.0", "Quorlan-0.2.0.tar.gz", sign(key_, archive_, dir_.path()));
  const json rid = checked(*plugin);
  // Drops the "resolved" of the check, so that the first entry is the download's Started event.
  host_.log.clear();

  auto answer = call(*plugin, host_, "updater.download_and_install", {{"rid", rid}});
  ASSERT_TRUE(host_.run_until([&] { return answer->outcome.has_value(); }));
  ASSERT_EQ(*answer->outcome, resolved(nullptr));
  EXPECT_EQ(answer->delivered_on, std::this_thread::get_id());
  EXPECT_EQ(installed_version(), "0.2.0\n");

  // Started (with the length), chunks adding up to the archive, Finished, then the answer.
  ASSERT_GE(host_.log.size(), 4u);
  // Can be compared as text because nlohmann::json sorts object keys, so both sides dump in the
  // same order.
  const json started = {{"event", "Started"}, {"contentLength", archive_.size()}};
  EXPECT_EQ(host_.log.front(), "event updater.progress " + started.dump());
  EXPECT_EQ(host_.log[host_.log.size() - 2], R"(event updater.progress {"event":"Finished"})");
  EXPECT_EQ(host_.log.back(), "resolved");
  std::uint64_t received = 0;
  // Skips Started at the front and Finished and the answer at the back: of five entries, it reads
  // those at 1 and 2. Adding 2 to i avoids subtracting from an unsigned size.
  for (size_t i = 1; i + 2 < host_.log.size(); ++i) {
    const std::string prefix = "event updater.progress ";
    ASSERT_EQ(host_.log[i].rfind(prefix, 0), 0u) << host_.log[i];
    const json chunk = json::parse(host_.log[i].substr(prefix.size()));
    EXPECT_EQ(chunk["event"], "Progress");
    received += chunk["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(received, archive_.size());
}

TEST_F(UpdaterPluginTest, DownloadAndInstallRefusalsLeaveTheBundleAlone) {
  const MinisignKey other = make_key(dir_.path(), "other");
  auto plugin = make_plugin();
  // The right archive, but signed with a key other than the one the plugin was configured with.
  // The check still finds the update, because the signature is only judged when the download is to
  // be installed.
  server_.offer("0.2.0", "Quorlan-0.2.0.tar.gz", sign(other, archive_, dir_.path()));
  const json rid = checked(*plugin);
  ASSERT_TRUE(rid.is_number_unsigned());
  const std::string needs_rid = "updater.download_and_install needs the update's \"rid\"";

  constexpr auto invalid = ErrorCode::invalid_argument;
  struct Case {
    const char* name;
    json args;
    ErrorCode code;
    std::string message;
  };
  // The first two cases use the same handle, so a failed installation must leave it pending;
  // otherwise the second would report an unknown handle. A number that was never given out gets
  // its own message, while a value that is not a whole non-negative number is refused as if there
  // were no handle. Text is accepted only if all of it is a number, so "1; rm -rf /" does not pass
  // as 1.
  const Case cases[] = {
      {"signed by another key",
       {{"rid", rid}},
       ErrorCode::bad_signature,
       up::minisign::kDifferentKey},
      {"handle as decimal text",
       {{"rid", std::to_string(rid.get<std::uint64_t>())}},
       ErrorCode::bad_signature,
       up::minisign::kDifferentKey},
      {"handle never given out", {{"rid", 987654}}, invalid, "no pending update with this handle"},
      {"no handle", json::object(), invalid, needs_rid},
      {"negative handle", {{"rid", -1}}, invalid, needs_rid},
      {"fractional handle", {{"rid", 1.5}}, invalid, needs_rid},
      {"handle text not a number", {{"rid", "1; rm -rf /"}}, invalid, needs_rid},
      {"handle of another type", {{"rid", {{"id", 1}}}}, invalid, needs_rid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = call(*plugin, host_, "updater.download_and_install", c.args);
    ASSERT_TRUE(host_.run_until([&] { return answer->outcome.has_value(); }));
    EXPECT_EQ(*answer->outcome, rejected(c.code, c.message));
    // Looked at after each case, so a refusal that had already touched the bundle shows up under
    // its own name.
    EXPECT_EQ(installed_version(), "0.1.0\n");
  }
}

TEST_F(UpdaterPluginTest, OperationsOutsideTheUpdaterOrWithoutOneAreRefused) {
  auto plugin = make_plugin();
  // These names share the "updater." prefix but are not offered, and the refusal quotes the
  // operation in full.
  for (const char* op : {"updater.download", "updater.install", "updater.anything"}) {
    auto answer = call(*plugin, host_, op, {{"rid", 1}});
    ASSERT_TRUE(host_.run_until([&] { return answer->outcome.has_value(); }));
    EXPECT_EQ(*answer->outcome, rejected(std::string("Operation \"") + op + "\" is not available"));
  }

  const std::string why =
      "The configured updater endpoint must use a secure protocol like `https`.";
  // A plugin built from a reason instead of an updater still answers: it rejects both of its
  // operations with that reason.
  quorlan::app::UpdaterPlugin off(why);
  off.attach(host_);
  for (const char* op : {"updater.check", "updater.download_and_install"}) {
    auto answer = call(off, host_, op, {{"rid", 1}});
    ASSERT_TRUE(host_.run_until([&] { return answer->outcome.has_value(); }));
    EXPECT_EQ(*answer->outcome, rejected(why));
  }
}

TEST_F(UpdaterPluginTest, OperationsBeyondTheLimitAreRefusedWhileTheOthersFinish) {
  auto plugin = make_plugin();
  server_.answer(204);
  server_.hold();
  std::vector<std::shared_ptr<Answer>> running;
  for (std::size_t i = 0; i < quorlan::app::UpdaterPlugin::kMaxRunning; ++i) {
    running.push_back(call(*plugin, host_, "updater.check"));
  }
  // Makes sure that every check is really in progress before one more is tried. This needs a
  // server that can hold kMaxRunning requests at the same time.
  ASSERT_TRUE(server_.wait_for_requests(static_cast<int>(running.size())));
  auto refused = call(*plugin, host_, "updater.check");
  // The server still holds the others, so this answer shows that the extra call is refused at once
  // and not queued behind them.
  ASSERT_TRUE(host_.run_until([&] { return refused->outcome.has_value(); }));
  EXPECT_FALSE(refused->outcome->ok);
  EXPECT_NE(refused->outcome->error.find("Too many updater operations"), std::string::npos);

  server_.release();
  // Answers may come in any order, so the condition looks at all of them each time.
  ASSERT_TRUE(host_.run_until([&] {
    for (const auto& a : running)
      if (!a->outcome) return false;
    return true;
  }));
  for (const auto& a : running) EXPECT_EQ(*a->outcome, resolved(nullptr));
  // Shows that finished operations give their places back.
  auto again = call(*plugin, host_, "updater.check");
  ASSERT_TRUE(host_.run_until([&] { return again->outcome.has_value(); }));
  EXPECT_EQ(*again->outcome, resolved(nullptr));
}

TEST_F(UpdaterPluginTest, WorkFinishingAfterTheLoopEndedTouchesNothing) {
  auto plugin = make_plugin();
  server_.answer(204);
  server_.hold();
  auto answer = call(*plugin, host_, "updater.check");
  // Without this wait the plugin might be detached before the check had even been sent.
  ASSERT_TRUE(server_.wait_for_requests(1));
  // The order is the point of the test: the loop's end is announced while the request is held,
  // then the plugin goes, and only then may the server answer.
  plugin->detach();
  plugin.reset();  // the plugin may go before its workers end
  server_.release();
  // Nothing is posted to the ended loop, not even the rejection of a dropped reply.
  EXPECT_FALSE(host_.run_until([&] { return host_.posted() > 0; }, 1s));
  EXPECT_FALSE(answer->outcome.has_value());
}

// Quitting while a download runs: detach cancels it and waits for the worker;
// the page gets nothing more, and no temporary folder is left anywhere.
TEST_F(UpdaterPluginTest, QuittingMidDownloadEndsItAndLeavesNoTempFolders) {
  auto temp_leftovers = [] {
    std::set<std::string> names;
    for (const auto& p : fs::directory_iterator(fs::temp_directory_path()))
      if (p.path().filename().string().starts_with("quorlan-elevated-")) names.insert(p.path());
    return names;
  };
  // Compared with the state before the run, because folders left by something else must not fail
  // this test.
  const auto temp_before = temp_leftovers();
  auto plugin = make_plugin();
  // Written out here because offer() can only point to /download/. The signature belongs to
  // another archive, which does not matter as the download never completes.
  server_.answer(200, json{{"version", "0.2.0"},
                           {"platforms",
                            {{"linux-x86_64",
                              {{"url", server_.origin() + "/endless"},
                               {"signature", sign(key_, archive_, dir_.path())}}}}}}
                          .dump());
  const json rid = checked(*plugin);
  auto answer = call(*plugin, host_, "updater.download_and_install", {{"rid", rid}});
  // Five chunks show that the download is well under way, so quitting hits it in the middle and
  // not before it starts.
  ASSERT_TRUE(server_.wait_for_endless_chunks(5));
  // Taken just before detaching, so that the progress events of the running download are not
  // counted against it.
  const int posted = host_.posted();
  plugin->detach();  // returns once the worker has ended
  plugin.reset();
  // Also runs the progress events still queued, so an answer behind them would be noticed.
  EXPECT_FALSE(host_.run_until([&] { return answer->outcome.has_value(); }, 500ms));
  EXPECT_LE(host_.posted() - posted, 1);  // at most a progress event already on its way
  EXPECT_EQ(installed_version(), "0.1.0\n");
  // The bundle must be the only entry in its parent folder, so a partial download or a
  // half-unpacked copy beside it fails the test.
  for (const auto& p : fs::directory_iterator(bundle_.parent_path()))
    EXPECT_EQ(p.path(), bundle_) << "left behind: " << p.path();
  EXPECT_EQ(temp_leftovers(), temp_before);
}

}  // namespace
