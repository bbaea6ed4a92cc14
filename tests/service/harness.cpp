/*
 * Runs the service inside the test process and turns each HTTPS exchange into a plain Reply. A
 * test calls start() first, which creates, binds and starts the service on a port the system
 * picks; the request helpers then open a new client to that port for each call, and TearDown()
 * stops the service. The fixture's clock is shared with the running service, so moving it changes
 * the time the service sees. Free functions supply what tests need around that: store paths, gzip
 * bodies and admin runs in-process.
 */
#include "harness.h"

#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <sstream>

#include "admin.h"

namespace quorlan::service::testing {

std::string source_path(const std::string& relative) {
  return std::string(QUORLAN_SOURCE_DIR) + "/" + relative;
}

std::string gzip(const std::string& data) {
  // Zeroed fields select zlib's default allocators.
  z_stream z{};
  // 15 is the largest window, and adding 16 asks for a gzip header and trailer instead of zlib's
  // own.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  // The bound is taken after deflateInit2 because it depends on those settings. With that much
  // room a single Z_FINISH call completes the stream.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TimePoint test_start() { return date::sys_days(date::year(2026) / 3 / 1) + std::chrono::hours(12); }

// httplib's header map ignores case in names. An absent header and an empty one both give "".
std::string Reply::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

AdminRun admin(const std::string& data, std::vector<std::string> args) {
  // The store option goes in front, so {"x"} becomes --data DATA x.
  args.insert(args.begin(), {"--data", data});
  std::ostringstream out, err;
  int status = run_admin(args, out, err);
  return {status, out.str(), err.str()};
}

// The process id separates test programs running at once, and the counter separates calls within
// one.
std::string temp_store_path() {
  static std::atomic<int> counter{0};
  std::string path = ::testing::TempDir() + "/quorlan-store-" + std::to_string(::getpid()) + "-" +
                     std::to_string(counter++) + ".db";
  // A process id can come round again, so leftovers are removed, including SQLite's -wal and -shm
  // files, which belong to the old database. Removing a file that is not there is no error.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  return path;
}

Options ServiceTest::base_options() {
  Options o;
  o.data = temp_store_path();
  o.seed_demo = true;
  o.demo = true;
  o.dev = true;
  // Appended, so origins that Options already holds stay.
  o.allow_origins.insert(o.allow_origins.end(), {"http://localhost:1420", "http://127.0.0.1:1420",
                                                 "http://localhost:4173", "http://127.0.0.1:4173"});
  o.cert = source_path("build/tls/server.pem");
  o.key = source_path("build/tls/server.key");
  o.port = 0;
  o.approval_code = "123456";
  o.test_hooks = true;
  o.threads = 8;
  o.holidays_file.clear();  // tests that need holiday data name a file of their own
  return o;
}

// A failed ASSERT returns from this function only, not from the test that called it.
void ServiceTest::start(Options options) {
  ASSERT_TRUE(std::filesystem::exists(options.cert))
      << "demo TLS files missing: run scripts/gen-demo-secrets";
  // The clock callback holds this fixture, and clock_ is declared before service_, so it is
  // destroyed after it. mailer_ is read here, so a test sets it before calling start().
  auto service =
      Service::create(std::move(options), Runtime{[this] { return clock_.now(); }, "UTC", mailer_});
  ASSERT_TRUE(service.ok()) << service.error().message;
  service_ = std::move(*service);
  auto port = service_->bind();
  ASSERT_TRUE(port.ok()) << port.error().message;
  service_->start();
}

void ServiceTest::TearDown() {
  // service_ is null when a test never started one or creation failed.
  if (service_) service_->stop();
}

std::unique_ptr<httplib::SSLClient> ServiceTest::client() {
  auto cli = std::make_unique<httplib::SSLClient>("127.0.0.1", service_->port());
  cli->set_ca_cert_path(source_path("build/tls/ca.pem").c_str());
  cli->enable_server_certificate_verification(true);
  cli->set_connection_timeout(5);
  cli->set_read_timeout(10);
  return cli;
}

namespace {
Reply to_reply(const httplib::Result& r) {
  Reply out;
  if (!r) {
    // A transport failure fails the test without stopping it, and the caller gets status 0.
    ADD_FAILURE() << "request failed: " << httplib::to_string(r.error());
    return out;
  }
  out.status = r->status;
  out.body = r->body;
  out.headers = r->headers;
  // Parsing without exceptions marks bad input as discarded; the next line turns that into null,
  // so a page or empty body is no error.
  out.json = Json::parse(r->body, nullptr, false);
  if (out.json.is_discarded()) out.json = nullptr;
  return out;
}
}  // namespace

Reply ServiceTest::get(const std::string& path, const std::string& token,
                       const httplib::Headers& headers) {
  auto h = headers;
  // An empty token sends no Authorization header at all.
  if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
  auto cli = client();
  return to_reply(cli->Get(path, h));
}

Reply ServiceTest::post(const std::string& path, const std::string& body, const std::string& token,
                        const httplib::Headers& headers, const std::string& type) {
  auto h = headers;
  if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
  auto cli = client();
  return to_reply(cli->Post(path, h, body, type));
}

Reply ServiceTest::send(const std::string& method, const std::string& path, const std::string& body,
                        const httplib::Headers& headers) {
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.headers = headers;
  req.body = body;
  if (!body.empty()) req.set_header("Content-Type", "application/json");
  auto cli = client();
  return to_reply(cli->send(req));
}

Json ServiceTest::sign_in(const std::string& code) {
  auto r = post("/api/auth/device-approval/verify/", Json{{"approval_code", code}}.dump());
  EXPECT_EQ(r.status, 200) << r.body;
  return r.json;
}

std::string ServiceTest::browser_sign_in(AccountId account) {
  auto link = service_->web().issue_link(account, "/dashboard");
  EXPECT_TRUE(link.ok());
  // EXPECT does not stop the function, so this guards the use of link->token below.
  if (!link) return {};
  auto r =
      post("/sign-in/link", "token=" + link->token, "", {}, "application/x-www-form-urlencoded");
  EXPECT_EQ(r.status, 303) << r.body;
  std::string set = r.header("Set-Cookie");
  // Keeps what precedes the first ";", so "name=value; Path=/" becomes "name=value", the form a
  // Cookie header takes.
  return set.substr(0, set.find(';'));
}

Reply ServiceTest::get_page(const std::string& path, const std::string& cookie) {
  return get(path, "", {{"Cookie", cookie}});
}

}  // namespace quorlan::service::testing
