// quorlan-service: the reference service (see service/README.md).
#include <csignal>
#include <iostream>

#include "admin.h"
#include "mail.h"
#include "server.h"

namespace {
quorlan::service::Service* g_service = nullptr;
void on_signal(int) {
  if (g_service) g_service->stop();
}
}  // namespace

int main(int argc, char** argv) {
  using namespace quorlan::service;
  if (argc > 1 && std::string(argv[1]) == "admin")
    return run_admin(std::vector<std::string>(argv + 2, argv + argc), std::cout, std::cerr);
  auto options = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::cerr << "quorlan-service: " << options.error().message << "\n(--help lists the flags)"
              << std::endl;
    return 2;
  }
  if (options->help) {
    std::cout << usage();
    return 0;
  }
  Runtime runtime;
  if (!options->smtp_url.empty()) {
    auto mailer = SmtpMailer::create(SmtpSettings{
        options->smtp_url, options->smtp_from, options->smtp_credentials, options->smtp_insecure});
    if (!mailer) {
      std::cerr << "quorlan-service: " << mailer.error().message << std::endl;
      return 2;
    }
    runtime.mailer = std::move(*mailer);
  }
  auto service = Service::create(*options, std::move(runtime));
  if (!service) {
    std::cerr << "quorlan-service: " << service.error().message << std::endl;
    return 1;
  }
  auto port = (*service)->bind();
  if (!port) {
    std::cerr << "quorlan-service: " << port.error().message << std::endl;
    return 1;
  }
  g_service = service->get();
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGPIPE, SIG_IGN);
  std::cout << "quorlan-service: listening on " << (*service)->origin() << " (port " << *port << ")"
            << std::endl;
  (*service)->serve();
  return 0;
}
