// A tiny program that starts the reporting client and then ends the way its
// first argument says, so tests can watch what a real dying process reports.
//   crash_probe <throw|fatal|segv|quit> <dsn> <trusted cert file> <database folder>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "reporting/reporting.h"

namespace rep = quorlan::reporting;

namespace {
// A real invalid write; the null check of sanitizer builds would stop it before
// the fault reaches the crash handler.
__attribute__((no_sanitize("undefined"))) void write_to_null() {
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string mode = argv[1];
  std::ifstream cert_file(argv[3]);
  std::stringstream cert;
  cert << cert_file.rdbuf();

  rep::Options options;
  options.dsn = rep::parse_dsn(argv[2]);
  options.release = "Quorlan@0.1.0";
  options.environment = "development";
  options.trusted_cert_pem = cert.str();
  options.trusted_host = "127.0.0.1";
  options.database_path = argv[4];
  auto guard = rep::init(options);
  if (!rep::has_client()) return 3;

  if (mode == "throw") throw std::runtime_error("probe failed on purpose");
  if (mode == "fatal") rep::fatal("valid plugin");
  if (mode == "segv") write_to_null();
  if (mode == "quit") {
    rep::capture_message("info", "leaving normally");
    return 0;  // the guard's destructor delivers the report
  }
  return 4;
}
