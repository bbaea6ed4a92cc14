#pragma once
// Starts the service in-process on a free port with a clock the test moves, and
// talks to it over TLS, trusting the demo CA.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "server.h"

namespace quorlan::service::testing {

// The sign-in endpoints and their JSON bodies, as the app sends them.
inline constexpr const char* kVerify = "/api/auth/device-approval/verify/";
inline constexpr const char* kRefresh = "/api/auth/token/refresh/";
inline constexpr const char* kMe = "/api/users/me/";
inline std::string code_body(const std::string& code) {
  return Json{{"approval_code", code}}.dump();
}
inline std::string refresh_body(const std::string& token) {
  return Json{{"refresh", token}}.dump();
}

using Json = nlohmann::ordered_json;

std::string source_path(const std::string& relative);

// `data` gzip-compressed, as a client sends a Content-Encoding: gzip body.
std::string gzip(const std::string& data);

// A clock that stands still until moved.
class ManualClock {
 public:
  explicit ManualClock(TimePoint start) : ns_(start.time_since_epoch().count()) {}
  TimePoint now() const { return TimePoint(TimePoint::duration(ns_.load())); }
  void advance(std::chrono::seconds s) {
    ns_ += std::chrono::duration_cast<TimePoint::duration>(s).count();
  }

 private:
  std::atomic<TimePoint::rep> ns_;
};

// Records the sign-in links it is asked to mail; while held, every send waits
// for release().
class FakeMailer : public Mailer {
 public:
  Status send_sign_in_link(const std::string& to, const std::string& link) override {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return !held; });
    sent.emplace_back(to, link);
    changed.notify_all();
    return {};
  }
  void release() {
    std::lock_guard lock(mutex);
    held = false;
    changed.notify_all();
  }
  // Waits (generously) until `count` mails went out.
  bool wait_sent(size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return sent.size() >= count; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  std::vector<std::pair<std::string, std::string>> sent;  // address, link
};

// 2026-03-01 12:00:00 UTC, a Sunday.
TimePoint test_start();

struct Reply {
  int status = 0;
  Json json;  // the parsed body (null when not JSON)
  std::string body;
  httplib::Headers headers;
  std::string header(const std::string& name) const;
};

// `quorlan-service admin --data DATA ARGS…`, run in-process.
struct AdminRun {
  int status;
  std::string out, err;
};
AdminRun admin(const std::string& data, std::vector<std::string> args);

// A fresh store file name in the test's temporary folder.
std::string temp_store_path();

class ServiceTest : public ::testing::Test {
 protected:
  // Options with the demo TLS files, a fresh store seeded with the demo team, a
  // free port, the fixed code 123456, test hooks, --demo and --dev, and no holiday data.
  static Options base_options();
  // Starts a service with these options (base_options() when not given).
  void start(Options options);
  void start() { start(base_options()); }
  void TearDown() override;

  Reply get(const std::string& path, const std::string& token = "",
            const httplib::Headers& headers = {});
  Reply post(const std::string& path, const std::string& body, const std::string& token = "",
             const httplib::Headers& headers = {}, const std::string& type = "application/json");
  Reply send(const std::string& method, const std::string& path, const std::string& body = "",
             const httplib::Headers& headers = {});
  // Signs in with the fixed code; returns the token record.
  Json sign_in(const std::string& code = "123456");
  // Signs a browser in as `account` through a sign-in link; returns the Cookie
  // header that carries its session.
  std::string browser_sign_in(AccountId account);
  // A page fetched by that browser.
  Reply get_page(const std::string& path, const std::string& cookie);
  std::unique_ptr<httplib::SSLClient> client();

  ManualClock clock_{test_start()};
  std::shared_ptr<Mailer> mailer_;  // handed to the service by start()
  std::unique_ptr<Service> service_;
};

}  // namespace quorlan::service::testing
