#pragma once
// The reference service the service fuzz targets drive: a store of its own with
// the demo team, the fixed code 123456, and a valid access token.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <date/date.h>

#include "server.h"

namespace quorlan::service::fuzzing {

namespace svc = quorlan::service;

struct Fixture {
  std::unique_ptr<svc::Service> service;
  std::string token;

  Fixture() {
    svc::Options o;
    o.cert = QUORLAN_TLS_DIR "/server.pem";
    o.key = QUORLAN_TLS_DIR "/server.key";
    o.port = 0;
    o.approval_code = "123456";
    // A store of its own with the demo team, so the code signs someone in.
    char dir[] = "/tmp/quorlan-fuzz-service-XXXXXX";
    if (::mkdtemp(dir) == nullptr) std::abort();
    o.data = std::string(dir) + "/quorlan.db";
    o.seed_demo = true;
    o.threads = 1;
    const auto now = date::sys_days(date::year(2026) / 3 / 1) + std::chrono::hours(12);
    auto created = svc::Service::create(o, svc::Runtime{[now] { return now; }, "UTC"});
    if (!created) {
      std::fprintf(stderr, "service: %s\n", created.error().message.c_str());
      std::abort();
    }
    service = std::move(*created);
    auto tokens = service->auth().verify_code("123456");
    if (!tokens) std::abort();
    token = tokens->access_token;
  }
};

}  // namespace quorlan::service::fuzzing
