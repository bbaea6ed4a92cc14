// quorlan-service: the reference service (see service/README.md).
#include <pthread.h>

#include <csignal>
#include <iostream>
#include <thread>

#include "admin.h"
#include "mail.h"
#include "server.h"
#include "version.h"

// Hands everything after a leading "admin" to run_admin; otherwise starts the service by parsing
// options, building the mailer, creating the service and binding its port. serve() then runs on
// the main thread while a detached thread waits for a stop signal. Bad options or mail settings
// exit with 2, a failed creation or bind with 1.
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
  if (options->version) {
    std::cout << "quorlan-service " << service_version() << "\n";
    return 0;
  }
  for (const auto& warning : option_warnings(*options))
    std::cerr << "quorlan-service: warning: " << warning << std::endl;
  Runtime runtime;
  // An empty smtp_url leaves the runtime's mailer at its default.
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
  // Binding apart from serve() lets a port failure exit before the listening line is printed, and
  // gives that line its port number.
  auto port = (*service)->bind();
  if (!port) {
    std::cerr << "quorlan-service: " << port.error().message << std::endl;
    return 1;
  }
  // SIGINT and SIGTERM stop the service from a thread of their own (a signal
  // handler may not take the locks stopping needs); every thread started
  // after this inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // sigwait() needs these signals blocked beforehand, so this must come before the waiting thread
  // starts.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::thread([stop_signals, service = service->get()] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    service->stop();
  }).detach();
  // Writing to a connection the client has closed would otherwise end the process; now the write
  // fails with EPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  std::cout << "quorlan-service: listening on " << (*service)->origin() << " (port " << *port << ")"
            << std::endl;
  (*service)->serve();
  return 0;
}
