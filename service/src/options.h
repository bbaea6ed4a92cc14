#pragma once
// Command-line flags of quorlan-service.

#include <chrono>
#include <string>
#include <vector>

#include "common/result.h"

namespace quorlan::service {

// The holiday data a service reads by default: the build folder's file for a
// program run from the build folder, PREFIX/share/quorlan-service/holidays.json
// for one installed as PREFIX/bin/quorlan-service.
std::string default_holiday_file();

struct Options {
  std::string bind = "127.0.0.1";
  int port = 7443;
  std::string cert, key;
  std::string data;           // the store file; Store::default_path() when empty
  bool seed_demo = false;     // load the built-in demo team into an empty store
  std::string seed_file;      // load this seed document into an empty store
  bool demo = false;          // the approval page lists the accounts and shows codes
  bool dev = false;           // also allow the dev origins (vite dev server and preview)
  std::string approval_code;  // fixed code for the first account; none when empty
  std::chrono::seconds access_ttl{15 * 60};
  std::chrono::seconds session_ttl{30 * 24 * 3600};
  std::chrono::seconds code_ttl{10 * 60};
  int max_failed_codes = 10;  // per minute; 0 = no limit
  std::string release_dir;
  std::string update_path = "updates";
  std::string log_path;
  std::string sentry_key = "6f1c2a9e4b7d40c8a3e5f2b1d0c9e8a7";
  std::vector<std::string> allow_origins = {"quorlan://app"};  // plus dev_origins() with --dev
  std::string public_origin;  // https://<host>:<port> used in absolute links
  bool test_hooks = false;
  long long download_rate =
      0;  // bytes per second of release downloads; 0 = unthrottled (test hook)
  // Holiday data imported at start for the years the store lacks; none when empty.
  std::string holidays_file = default_holiday_file();
  std::string smtp_url, smtp_from, smtp_credentials;  // mailing sign-in links; off when no URL
  bool smtp_insecure = false;                         // a plain (no TLS) mail relay is acceptable
  size_t max_body = 1024 * 1024;
  int threads = 32;
  // How requests are bounded as they arrive, and whose forwarding headers are believed.
  size_t max_header_bytes = 16 * 1024;
  size_t max_headers = 100;
  std::chrono::milliseconds header_timeout{10'000};
  size_t min_body_rate = 1024;  // bytes per second
  std::chrono::milliseconds keep_alive_timeout{75'000};
  int max_connections_per_address = 64;
  std::vector<std::string> trusted_proxies;  // ADDR or ADDR/PREFIX
  std::string config_file;  // --config: the file the options above were read from first
  bool help = false;
  bool version = false;  // --version: print the version and stop
};

// The origins of the page's dev server and preview, allowed with --dev.
std::vector<std::string> dev_origins();

// Parses the arguments after the program name; with --config FILE, FILE's
// entries first (errors name the file and line), then the command line.
// Repeatable flags (allow-origin, trusted-proxy) add to the file's values.
Result<Options> parse_options(const std::vector<std::string>& args);
std::string usage();

// What start-up should warn about in these options, one line each (e.g. a
// credentials file others can read).
std::vector<std::string> option_warnings(const Options& o);

// The origin written into absolute links when --public-origin is not given.
std::string default_public_origin(const Options& o);

}  // namespace quorlan::service
