// The committed nginx front config (service/deploy/nginx-quorlan.conf) with a
// real nginx: a person signs in through it and reads their record, and the
// service counts them by the address nginx names, not by nginx's own or by
// what the client claims.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "harness.h"

// Puts a real nginx, running the deploy config with local paths and ports filled in, between a
// test client and the service, and checks which client address the service records. The service
// starts first, because Nginx writes its port into the config. The client connects from a loopback
// address of its own, so it can be told from nginx, and the result is read from the service's log
// after it has stopped.
extern char** environ;

namespace quorlan::service::testing {
namespace {

using namespace std::chrono_literals;

// A file that cannot be opened gives an empty string, so errors() also works when there is no
// output.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The search goes on behind the inserted text, so a replacement that contains from is not replaced
// again: a to aa turns "ab" into "aab". from must not be empty, as an empty text is found at every
// position.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
}

// The kernel picks the port. The socket is closed before the number is returned, because nginx has
// to bind the port itself.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  socklen_t size = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// nginx, unprivileged in its own folder, serving the deploy config with the
// demo certificate on a free port in front of the service on `service_port`.
class Nginx {
 public:
  explicit Nginx(int service_port) {
    dir_ = ::testing::TempDir() + "/nginx-" + std::to_string(getpid());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // An nginx started by root runs its worker under another account, which must be able to enter
    // this folder.
    std::filesystem::permissions(dir_, std::filesystem::perms(0755));
    port_ = free_port();
    std::string site = read_text(source_path("service/deploy/nginx-quorlan.conf"));
    std::string tls = source_path("build/tls");
    // The certificate paths contain the host name, so they go before it is replaced, or they would
    // no longer match. A text that is not found is passed over without an error, so a change to
    // the deploy config may need one here.
    replace_all(site, "/etc/letsencrypt/live/quorlan.example.com/fullchain.pem",
                tls + "/server.pem");
    replace_all(site, "/etc/letsencrypt/live/quorlan.example.com/privkey.pem", tls + "/server.key");
    replace_all(site, "/etc/ssl/certs/ca-certificates.crt", tls + "/ca.pem");
    replace_all(site, "quorlan.example.com", "localhost");
    replace_all(site, "listen 443 ", "listen 127.0.0.1:" + std::to_string(port_) + " ");
    replace_all(site, "127.0.0.1:7443", "127.0.0.1:" + std::to_string(service_port));
    std::ofstream(dir_ + "/site.conf") << site;
    // "daemon off" keeps nginx in the spawned process, so pid_ is the one to signal and wait for.
    // The temporary paths move into dir_ because the built-in ones may not be writable without
    // privileges.
    std::ofstream(dir_ + "/nginx.conf")
        << "daemon off;\nworker_processes 1;\npid " << dir_ << "/nginx.pid;\n"
        << "error_log stderr warn;\nevents { worker_connections 256; }\nhttp {\n"
        << "  access_log off;\n"
        << "  client_body_temp_path " << dir_ << "/body;\n  proxy_temp_path " << dir_
        << "/proxy;\n  fastcgi_temp_path " << dir_ << "/fastcgi;\n  uwsgi_temp_path " << dir_
        << "/uwsgi;\n  scgi_temp_path " << dir_ << "/scgi;\n"
        << "  include " << dir_ << "/site.conf;\n}\n";

    std::string exe = std::filesystem::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "nginx";
    std::vector<std::string> args = {exe, "-p", dir_, "-c", dir_ + "/nginx.conf", "-e", "stderr"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ + "/stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // 0 marks that there is no child, so the wait below and the destructor's kill are skipped.
    if (posix_spawnp(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      if (accepts(port_)) {
        up_ = true;
        break;
      }
      // An nginx that gives up is reaped here. pid_ goes to 0 so that the destructor does not
      // signal a number the system may have reused.
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = 0;
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  ~Nginx() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    // Takes the stderr file along, so errors() has to be read while the object lives.
    std::filesystem::remove_all(dir_);
  }
  bool up() const { return up_; }
  int port() const { return port_; }
  std::string errors() const { return read_text(dir_ + "/stderr"); }

 private:
  std::string dir_;
  pid_t pid_ = 0;
  int port_ = 0;
  bool up_ = false;
};

class ProxyTest : public ServiceTest {};

TEST_F(ProxyTest, SignInThroughNginxAndTheServiceCountsTheClientNginxNames) {
  Options o = base_options();
  o.bind = "127.0.0.1";
  // nginx connects from this address; the entry lets the service take the client address that
  // nginx reports.
  o.trusted_proxies = {"127.0.0.1"};
  o.log_path = ::testing::TempDir() + "/proxy-facts-" + std::to_string(getpid()) + ".jsonl";
  std::filesystem::remove(o.log_path);
  std::string log = o.log_path;
  start(o);
  Nginx nginx(service_->port());
  ASSERT_TRUE(nginx.up()) << "nginx did not start (scripts/install-deps installs it):\n"
                          << nginx.errors();

  httplib::SSLClient cli("127.0.0.1", nginx.port());
  cli.set_ca_cert_path(source_path("build/tls/ca.pem").c_str());
  cli.enable_server_certificate_verification(true);
  cli.set_read_timeout(30);
  // Runs before the connect: the bind sets the source address, with port 0 for a free port.
  cli.set_socket_options([](socket_t sock) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &local.sin_addr);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  });
  // The client's own claim about its address must not reach the service.
  httplib::Headers forged = {{"X-Forwarded-For", "198.51.100.66"},
                             {"Forwarded", "for=198.51.100.67"}};
  auto verified = cli.Post("/api/auth/device-approval/verify/", forged,
                           R"({"approval_code":"123456"})", "application/json");
  ASSERT_TRUE(verified) << httplib::to_string(verified.error()) << "\n" << nginx.errors();
  ASSERT_EQ(verified->status, 200) << verified->body;
  std::string token = Json::parse(verified->body)["access_token"];
  forged.emplace("Authorization", "Bearer " + token);
  auto me = cli.Get("/api/users/me/", forged);
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200) << me->body;
  // With exceptions off, bad JSON gives a discarded value, which is no object, so the check fails
  // and shows the body instead of throwing.
  EXPECT_TRUE(Json::parse(me->body, nullptr, false).is_object()) << me->body;

  service_->stop();
  std::string facts = read_text(log);
  EXPECT_NE(facts.find(R"("path":"/api/users/me/","status":200,"client":"127.0.0.2")"),
            std::string::npos)
      << facts;
  // One search covers both forged addresses, which differ just in their last digit.
  EXPECT_EQ(facts.find("198.51.100.6"), std::string::npos) << facts;
}

}  // namespace
}  // namespace quorlan::service::testing
