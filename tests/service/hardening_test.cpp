// Limits that keep one client from hurting the others, and the safe defaults:
// failed codes counted per client address, live codes capped, the approval
// page and the error sink throttled, the sink closed without its key, the
// recorder's log bounded, unread bodies closing the connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "harness.h"
#include "raw_tls.h"
#include "store.h"

namespace quorlan::service::testing {
namespace {

using namespace std::chrono_literals;

class HardeningTest : public ServiceTest {
 protected:
  // A client whose connections come from `address` (127.0.0.2, 127.0.0.3, ...).
  std::unique_ptr<httplib::SSLClient> client_from(const std::string& address) {
    auto cli = client();
    cli->set_socket_options([address](socket_t sock) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, address.c_str(), &local.sin_addr);
      ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local), 0)
          << "cannot bind a client to " << address;
    });
    return cli;
  }
  int verify_from(const std::string& address, const std::string& code) {
    auto r = client_from(address)->Post(kVerify, Json{{"approval_code", code}}.dump(),
                                        "application/json");
    return r ? r->status : -1;
  }
};

TEST_F(HardeningTest, WrongCodesFromOneAddressDoNotBlockAnother) {
  start();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(verify_from("127.0.0.2", "000001"), 400) << i;
  // The eleventh from the same address is throttled, even with a right code...
  EXPECT_EQ(verify_from("127.0.0.2", "123456"), 429);
  // ...while another address signs in.
  auto code = service_->auth().issue_code(2).value();
  EXPECT_EQ(verify_from("127.0.0.3", code.code), 200);
  EXPECT_EQ(verify_from("127.0.0.4", "123456"), 200);
  // A minute later the first address may try again.
  clock_.advance(61s);
  EXPECT_EQ(verify_from("127.0.0.2", "123456"), 200);
}

TEST_F(HardeningTest, ManyAddressesTogetherMeetTheGlobalCeiling) {
  Options o = base_options();
  o.max_failed_codes = 1;  // a ceiling of 100 failures a minute for everyone
  start(o);
  for (int i = 0; i < 100; ++i)
    ASSERT_EQ(verify_from("127.0.1." + std::to_string(i + 1), "000001"), 400) << i;
  EXPECT_EQ(verify_from("127.0.2.1", "123456"), 429);
}

TEST(LiveCodes, IssuingStopsAtTheCapAndResumesWhenCodesExpire) {
  auto store = Store::open(temp_store_path());
  ASSERT_TRUE(store.ok()) << store.error().message;
  TimePoint now = test_start();
  AuthSettings settings;
  settings.max_live_codes = 5;
  AuthStore auth(
      settings, [&now] { return now; }, **store);
  ASSERT_TRUE((*store)->import_team(embedded_seed()).ok());
  for (AccountId account = 1; account <= 5; ++account)
    ASSERT_TRUE(auth.issue_code(account).ok()) << account;
  // A new code for an account replaces its own, so it never counts twice.
  ASSERT_TRUE(auth.issue_code(5).ok());
  auto refused = auth.issue_code(6);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message,
            "Too many approval codes are waiting. Please try again later.");
  now += 11min;  // all five have expired
  EXPECT_TRUE(auth.issue_code(6).ok());
}

TEST_F(HardeningTest, ApprovalPagePostsAreThrottledPerAddress) {
  start();
  auto post_from = [&](const std::string& address) {
    auto r = client_from(address)->Post("/device-approval", "account=1",
                                        "application/x-www-form-urlencoded");
    return r ? r->status : -1;
  };
  for (int i = 0; i < 20; ++i) ASSERT_EQ(post_from("127.0.0.2"), 200) << i;
  EXPECT_EQ(post_from("127.0.0.2"), 429);
  EXPECT_EQ(post_from("127.0.0.3"), 200);
}

std::string tiny_envelope() {
  return "{\"event_id\":\"e1\"}\n{\"type\":\"event\",\"length\":2}\n{}\n";
}

TEST_F(HardeningTest, ErrorSinkWithAnEmptyKeyRefusesEveryPost) {
  Options o = base_options();
  o.sentry_key = "";
  start(o);
  for (const char* path : {"/api/1/envelope/", "/api/1/envelope/?sentry_key="})
    EXPECT_EQ(post(path, tiny_envelope()).status, 401) << path;
  EXPECT_EQ(post("/api/1/envelope/", tiny_envelope(), "", {{"X-Sentry-Auth", "Sentry sentry_key="}})
                .status,
            401);
}

TEST_F(HardeningTest, ErrorSinkPostsAreRateLimitedPerAddress) {
  start();
  std::string path = "/api/1/envelope/?sentry_key=" + base_options().sentry_key;
  auto post_from = [&](const std::string& address) {
    auto r = client_from(address)->Post(path, tiny_envelope(), "application/x-sentry-envelope");
    return r ? r->status : -1;
  };
  for (int i = 0; i < 60; ++i) ASSERT_EQ(post_from("127.0.0.2"), 200) << i;
  EXPECT_EQ(post_from("127.0.0.2"), 429);
  EXPECT_EQ(post_from("127.0.0.3"), 200);
}

TEST(RecorderLog, GrowsNoFurtherThanItsBoundAndKeepsOneOlderFile) {
  std::string path = ::testing::TempDir() + "/bounded-" + std::to_string(::getpid()) + ".jsonl";
  std::filesystem::remove(path);
  std::filesystem::remove(path + ".1");
  {
    auto recorder = Recorder::open(
        path, [] { return test_start(); }, 4096);
    ASSERT_TRUE(recorder.ok());
    for (int i = 0; i < 1000; ++i)
      (*recorder)->record(Json{{"kind", "request"}, {"n", i}, {"pad", std::string(40, 'x')}});
  }
  EXPECT_LE(std::filesystem::file_size(path), 4096u);
  EXPECT_LE(std::filesystem::file_size(path + ".1"), 4096u);
  std::ifstream in(path);
  std::string last, line;
  while (std::getline(in, line)) last = line;
  EXPECT_EQ(Json::parse(last)["n"], 999);  // the newest facts are the ones kept
}

// Sends raw bytes over TLS and returns everything the service sends back
// until it closes the connection.
std::string raw_exchange(int port, const std::string& bytes) {
  RawTls conn(port);
  if (!conn.ok() || !conn.send(bytes)) return {};
  return conn.read_to_end();
}

TEST_F(HardeningTest, UnreadBodiesCloseTheConnection) {
  start();
  // The body of each request is itself a request; it must never be answered.
  std::string smuggled = "GET /debug/events HTTP/1.1\r\nHost: x\r\n\r\n";
  for (const char* head :
       {"GET /health", "DELETE /health", "GET /nowhere", "PUT /api/users/me/", "OPTIONS /health"}) {
    std::string request = std::string(head) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                          std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled;
    std::string answer = raw_exchange(service_->port(), request);
    EXPECT_NE(answer.find("HTTP/1.1 "), std::string::npos) << head;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << head << ":\n" << answer;
    EXPECT_EQ(answer.find("HTTP/1.1 ", 1), std::string::npos) << head << ":\n" << answer;
  }
}

}  // namespace
}  // namespace quorlan::service::testing
