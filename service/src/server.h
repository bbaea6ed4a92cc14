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
#include "common/result.h"
#include "routes.h"
#include "seed.h"

namespace quorlan::service {

class HttpServer;
class Store;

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
  HttpServer& http_server() { return *server_; }
  int port() const { return port_; }
  const std::string& origin() const { return origin_; }
  AuthStore& auth() { return *auth_; }
  WebAuth& web() { return *web_; }
  Recorder& recorder() { return *recorder_; }
  // The team as the store holds it now.
  std::shared_ptr<const Team> team() const;
  Store& store() { return *store_; }
  const Options& options() const { return options_; }

 private:
  Service(Options options, Runtime runtime);
  void install_routes();

  struct Impl;
  Options options_;
  Runtime runtime_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<AuthStore> auth_;
  std::unique_ptr<WebAuth> web_;
  std::unique_ptr<Recorder> recorder_;
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::string origin_;
};

}  // namespace quorlan::service
