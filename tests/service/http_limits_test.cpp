// Requests are bounded as they arrive: oversized bodies whatever their framing
// (with the service's memory staying flat), compressed bodies after inflation,
// oversized heads, stalled heads and bodies, and the connections one address
// may hold; meanwhile other clients are served and kept-alive connections
// stay open.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "harness.h"
#include "raw_tls.h"

extern char** environ;

namespace quorlan::service::testing {
namespace {

using namespace std::chrono_literals;

const std::string kVerifyPath = "/api/auth/device-approval/verify/";

std::string post_head(const std::string& fields) {
  return "POST " + kVerifyPath +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + fields + "\r\n";
}

// Waits (polling, up to a minute) for a condition.
template <typename F>
bool eventually(F&& condition) {
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The service as its own process, so that its memory can be read.
class ServiceProcess {
 public:
  explicit ServiceProcess(std::vector<std::string> extra) {
    dir_ = ::testing::TempDir() + "/limits-" + std::to_string(getpid());
    std::filesystem::create_directories(dir_);
    std::string out = dir_ + "/out";
    std::vector<std::string> args = {QUORLAN_SERVICE_EXE,
                                     "--port",
                                     "0",
                                     "--cert",
                                     source_path("build/tls/server.pem"),
                                     "--key",
                                     source_path("build/tls/server.key"),
                                     "--data",
                                     temp_store_path(),
                                     "--seed-demo",
                                     "--holidays",
                                     "",
                                     "--approval-code",
                                     "123456"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ + "/err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    eventually([&] {
      std::ifstream in(out);
      std::stringstream text;
      text << in.rdbuf();
      auto at = text.str().find("(port ");
      if (at != std::string::npos) port_ = std::atoi(text.str().c_str() + at + 6);
      return port_ > 0 || pid_ == 0 || waitpid(pid_, nullptr, WNOHANG) == pid_;
    });
  }
  ~ServiceProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }
  int port() const { return port_; }
  // The peak resident memory so far (VmHWM), in KiB.
  long peak_kib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
  }

 private:
  std::string dir_;
  pid_t pid_ = 0;
  int port_ = 0;
};

// Sends `head` and then up to `body_size` bytes made by `slice` as long as the
// service has not answered; returns the answer and how much of the body went out.
struct Upload {
  std::string answer, rest;  // the first answer, and what followed until the service closed
  size_t sent = 0;
};
template <typename Slice>
Upload upload(int port, const std::string& head, size_t body_size, Slice&& slice) {
  RawTls conn(port);
  Upload up;
  if (!conn.ok() || !conn.send(head)) return up;
  while (up.sent < body_size && !conn.has_input()) {
    std::string bytes = slice();
    if (!conn.send(bytes)) break;
    up.sent += bytes.size();
  }
  up.answer = conn.read_answer();
  up.rest = conn.read_to_end();
  return up;
}

TEST(BodyLimits, OversizedBodiesAreRefusedEarlyWhateverTheFramingAndMemoryStaysFlat) {
  signal(SIGPIPE, SIG_IGN);  // the service may close while a body is still being sent
  ServiceProcess service({"--max-body", "65536"});
  ASSERT_GT(service.port(), 0) << "the service did not start";
  // Warm up: one whole exchange, so the baseline holds the TLS and JSON machinery.
  upload(service.port(), post_head("Content-Length: 26\r\nConnection: close\r\n"), 26,
         [] { return std::string(R"({"approval_code":"000000"})"); });
  long before = service.peak_kib();
  ASSERT_GT(before, 0);

  const size_t kHuge = 64 << 20;  // 64 MiB, a thousand times the bound
  const std::string kSlice(64 << 10, ' ');
  std::string bomb = gzip(std::string(32 << 20, ' '));  // 32 KiB that inflate to 32 MiB
  struct Case {
    const char* name;
    std::string head;
    size_t body_size;
    std::function<std::string()> slice;
    int status;
  } cases[] = {
      {"chunked", post_head("Transfer-Encoding: chunked\r\n"), kHuge,
       [&] { return "10000\r\n" + kSlice + "\r\n"; }, 413},
      {"declared length", post_head("Content-Length: " + std::to_string(kHuge) + "\r\n"), kHuge,
       [&] { return kSlice; }, 413},
      // Without a length a request has no body: what follows is no request either.
      {"unsized", post_head(""), kHuge, [&] { return kSlice; }, 400},
      {"gzip inflating past the bound",
       post_head("Content-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size()) +
                 "\r\n"),
       bomb.size(), [&, done = false]() mutable { return std::exchange(done, true) ? "" : bomb; },
       413},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto up = upload(service.port(), c.head, c.body_size, c.slice);
    EXPECT_EQ(status_of(up.answer), c.status) << up.answer;
    // A refused body closes the connection; an unsized request's answer is an ordinary one (what
    // follows it is refused on its own, and how that reaches a client still sending varies).
    if (c.status == 413) {
      EXPECT_NE((up.answer + up.rest).find("Connection: close"), std::string::npos) << up.answer;
    }
    if (c.body_size == kHuge) {
      EXPECT_LT(up.sent, kHuge / 2) << "refused only after reading it";
    }
  }
  // Reading any of those bodies whole would have cost 32 MiB or more.
  long growth_kib = service.peak_kib() - before;
  EXPECT_LT(growth_kib, 12 * 1024) << "peak memory grew by " << growth_kib << " KiB";
}

class LimitsTest : public ServiceTest {};

TEST_F(LimitsTest, OversizedOrUndecodableRequestsGetTheirStatusAndCloseTheConnection) {
  Options o = base_options();
  o.max_body = 4096;
  start(o);
  std::string fields;
  for (int i = 0; i < 150; ++i) fields += "X-Field-" + std::to_string(i) + ": x\r\n";
  std::string code = R"({"approval_code":"123456"})";
  auto with_body = [](const std::string& extra, const std::string& body) {
    return post_head(extra + "Content-Length: " + std::to_string(body.size()) + "\r\n") + body;
  };
  struct Case {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"long target", "GET /" + std::string(3000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
      {"target past the head bound", "GET /" + std::string(40000, 'a') + " HTTP/1.1\r\n\r\n", 414},
      {"too many fields", "GET /health HTTP/1.1\r\n" + fields + "\r\n", 431},
      {"one field past the head bound",
       "GET /health HTTP/1.1\r\nX-Big: " + std::string(40000, 'b') + "\r\n\r\n", 431},
      {"gzip past the bound", with_body("Content-Encoding: gzip\r\n", gzip(std::string(8192, '1'))),
       413},
      {"not gzip at all", with_body("Content-Encoding: gzip\r\n", code), 400},
      {"unknown encoding", with_body("Content-Encoding: zstd\r\n", code), 415},
      {"malformed head", "GET /health HTTP/1.1\r\nNo colon here\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawTls conn(service_->port());
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn.send(c.request));
    std::string answer = conn.read_answer();
    EXPECT_EQ(status_of(answer), c.status) << answer;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
    EXPECT_NE(answer.find("{\"error\":"), std::string::npos) << answer;
  }
  // A compressed body within the bound is inflated for the route.
  RawTls conn(service_->port());
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn.send(with_body("Content-Encoding: gzip\r\n", gzip(code))));
  EXPECT_EQ(status_of(conn.read_answer()), 200);
}

TEST_F(LimitsTest, StalledHeadsAndBodiesGet408WhileAnotherAddressIsServed) {
  signal(SIGPIPE, SIG_IGN);
  Options o = base_options();
  o.header_timeout = 1s;
  start(o);
  struct Case {
    const char* name;
    std::string from, bytes;
  } cases[] = {
      {"head never ends", "127.0.0.2", "GET /health HTTP/1.1\r\nHost: x\r\n"},
      {"body stalls", "127.0.0.3",
       post_head("Content-Length: 100000\r\n") + R"({"approval_code":)"},
      {"chunked body stalls", "127.0.0.4",
       post_head("Transfer-Encoding: chunked\r\n") + "100\r\n{\"appro"},
  };
  std::vector<std::unique_ptr<RawTls>> stalled;
  for (const auto& c : cases) {
    stalled.push_back(std::make_unique<RawTls>(service_->port(), c.from));
    ASSERT_TRUE(stalled.back()->ok()) << c.name;
    ASSERT_TRUE(stalled.back()->send(c.bytes)) << c.name;
  }
  // A connection that never starts its TLS handshake is closed too.
  RawTls silent(service_->port(), "127.0.0.5", /*tls=*/false);
  ASSERT_TRUE(silent.ok());

  RawTls normal(service_->port(), "127.0.0.6");
  ASSERT_TRUE(normal.ok());
  ASSERT_TRUE(normal.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(status_of(normal.read_answer()), 200);

  for (size_t i = 0; i < stalled.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    std::string answer = stalled[i]->read_to_end();  // the service closes after answering
    EXPECT_EQ(status_of(answer), 408) << answer;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
  }
  EXPECT_EQ(silent.read_to_end(), "");
  EXPECT_TRUE(silent.closed_by_peer());
}

TEST_F(LimitsTest, OneAddressHoldsAtMostItsConnectionsAndOthersAreUnaffected) {
  Options o = base_options();
  o.max_connections_per_address = 3;
  start(o);
  auto serves = [](RawTls& conn) {
    return conn.ok() && conn.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n") &&
           status_of(conn.read_answer()) == 200;
  };
  std::vector<std::unique_ptr<RawTls>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<RawTls>(service_->port(), "127.0.0.2"));
    ASSERT_TRUE(serves(*held.back())) << i;
  }
  RawTls fourth(service_->port(), "127.0.0.2");
  EXPECT_FALSE(serves(fourth));
  RawTls other(service_->port(), "127.0.0.3");
  EXPECT_TRUE(serves(other));
  // Once one of the three closes, the address may connect again.
  held.pop_back();
  EXPECT_TRUE(eventually([&] {
    RawTls again(service_->port(), "127.0.0.2");
    return serves(again);
  }));
}

TEST_F(LimitsTest, KeptAliveConnectionsServeManyRequests) {
  start();
  RawTls conn(service_->port());
  ASSERT_TRUE(conn.ok());
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(conn.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n")) << i;
    std::string answer = conn.read_answer();
    ASSERT_EQ(status_of(answer), 200) << i << ": " << answer;
    ASSERT_EQ(answer.find("Connection: close"), std::string::npos) << i;
  }
  // Pipelined requests are answered in order on the same connection.
  ASSERT_TRUE(
      conn.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\nGET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(status_of(conn.read_answer()), 200);
  EXPECT_EQ(status_of(conn.read_answer()), 404);
}

TEST_F(LimitsTest, ForwardedClientsAreBelievedOnlyFromTrustedProxies) {
  Options o = base_options();
  o.trusted_proxies = {"127.0.0.2", "127.0.1.0/24"};
  start(o);
  // The approval page allows 20 posts a minute per client.
  auto post_from = [&](const std::string& address, const std::string& forwarded) {
    auto cli = client();
    cli->set_socket_options([address](socket_t sock) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, address.c_str(), &local.sin_addr);
      ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    });
    httplib::Headers h;
    if (!forwarded.empty()) h.emplace("X-Forwarded-For", forwarded);
    auto r = cli->Post("/device-approval", h, "account=1", "application/x-www-form-urlencoded");
    return r ? r->status : -1;
  };
  auto exhaust = [&](const std::string& address, const std::string& forwarded) {
    for (int i = 0; i < 20; ++i) ASSERT_EQ(post_from(address, forwarded), 200) << forwarded << i;
  };
  // Through a trusted proxy each forwarded client has its own allowance...
  exhaust("127.0.0.2", "198.51.100.7");
  EXPECT_EQ(post_from("127.0.0.2", "198.51.100.7"), 429);
  EXPECT_EQ(post_from("127.0.0.2", "198.51.100.8"), 200);
  // ...also behind a chain of trusted proxies, where the nearest untrusted hop counts...
  EXPECT_EQ(post_from("127.0.1.9", "198.51.100.7, 127.0.0.2"), 429);
  EXPECT_EQ(post_from("127.0.1.9", "198.51.100.7, 198.51.100.9, 127.0.0.2"), 200);
  // ...and IPv6 clients count by their /64.
  exhaust("127.0.0.2", "2001:db8:1:2::1");
  EXPECT_EQ(post_from("127.0.0.2", "2001:db8:1:2:ffff::9"), 429);
  EXPECT_EQ(post_from("127.0.0.2", "2001:db8:1:3::1"), 200);
  // From an untrusted address the header changes nothing.
  exhaust("127.0.0.3", "198.51.100.20");
  EXPECT_EQ(post_from("127.0.0.3", "198.51.100.21"), 429);
  EXPECT_EQ(post_from("127.0.0.3", ""), 429);
}

}  // namespace
}  // namespace quorlan::service::testing
