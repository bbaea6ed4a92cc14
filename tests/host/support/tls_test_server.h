// A cpp-httplib HTTPS server on a free loopback port, using the demo TLS files
// (or given ones), for tests of the HTTPS clients.
#pragma once

#include <httplib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace quorlan::testing {

inline std::string read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string tls_dir() { return QUORLAN_TEST_TLS_DIR; }
inline std::string server_cert_pem() { return read_text_file(tls_dir() + "/server.pem"); }

class TlsTestServer {
 public:
  TlsTestServer() : TlsTestServer(tls_dir() + "/server.pem", tls_dir() + "/server.key") {}
  // `cert_path` may hold the server's certificate followed by its authorities.
  TlsTestServer(const std::string& cert_path, const std::string& key_path)
      : server_(cert_path.c_str(), key_path.c_str()) {}
  ~TlsTestServer() { stop(); }

  httplib::Server& http() { return server_; }

  // Binds (connections queue from here on) and serves on a thread.
  int start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    return port_;
  }
  void stop() {
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }
  int port() const { return port_; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  bool valid() const { return server_.is_valid(); }

 private:
  httplib::SSLServer server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace quorlan::testing
