#pragma once
// The reference service: API, website pages, update server, error-report sink and
// CORS, over TLS. Runs in its own threads; tests may run it in-process.

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "auth.h"
#include "dates.h"
#include "options.h"
#include "recorder.h"
#include "result.h"
#include "seed.h"

namespace httplib {
class SSLServer;
}

namespace quorlan::service {

struct Runtime {
  Clock clock = [] { return std::chrono::system_clock::now(); };
  std::string zone;  // the zone "today" is reckoned in; machine_zone() when empty
};

class Service {
 public:
  // Loads the seed, the TLS files and the log; nothing listens yet.
  static Result<std::unique_ptr<Service>> create(Options options, Runtime runtime = {});
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Binds the listening socket and returns the port (a free one for --port 0).
  Result<int> bind();
  // Serves until stop(); bind() first.
  void serve();
  // serve() on a background thread.
  void start();
  void stop();

  // The HTTP server with every route installed; fuzzers hand it requests without a socket.
  httplib::SSLServer& http_server() { return *server_; }
  int port() const { return port_; }
  const std::string& origin() const { return origin_; }
  AuthStore& auth() { return *auth_; }
  Recorder& recorder() { return *recorder_; }
  const Team& team() const { return team_; }
  const Options& options() const { return options_; }

 private:
  Service(Options options, Runtime runtime, Team team);
  void install_routes();

  struct Impl;
  Options options_;
  Runtime runtime_;
  Team team_;
  std::unique_ptr<AuthStore> auth_;
  std::unique_ptr<Recorder> recorder_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
  int port_ = 0;
  std::string origin_;
};

}  // namespace quorlan::service
