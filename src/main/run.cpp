#include "main/run.h"

#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>

#include "lib/commands.h"
#include "lib/config.h"
#include "lib/embedded.h"
#include "lib/hooks.h"
#include "lib/timezone.h"
#include "lib/op_audit.h"
#include "lib/plugins.h"
#include "quorlan/settings.h"
#include "reporting/reporting.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/opener.h"
#include "shell/process.h"

namespace quorlan {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;  // 8,388,608 bytes

// Shared between the waiting thread and the worker. The result starts empty because the worker
// fills it in, and the join makes it visible to the waiting side.
struct ContextJob {
  app::ContextInputs inputs;
  std::optional<Result<shell::Context>> result;
};

// An exception that left a thread's start function would end the process through std::terminate,
// so each one becomes an error result that the waiting thread can report with its message.
void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result.emplace(app::build_context(job->inputs));
  } catch (const std::exception& e) {
    job->result.emplace(make_error(e.what()));
  } catch (...) {
    job->result.emplace(make_error("unknown failure"));
  }
  return nullptr;
}

// Builds the context on a named thread with an 8 MiB stack and waits for it.
shell::Context build_context_on_thread(const RunOptions& options) {
  // Lives on this stack frame while the worker holds a pointer to it, so this function must not
  // return before the join.
  ContextJob job;
  job.inputs.page = &assets::page();
  job.inputs.icons = &assets::icons();
#ifdef QUORLAN_DEV_SERVER
  job.inputs.dev_url = "http://localhost:1420";
#endif
  job.inputs.trusted_cert_pem = settings::kTrustedCert;
  job.inputs.api_origin = settings::kApiOrigin;
  // The list starts with the reporting DSN, and the caller's extra origins are appended after it.
  job.inputs.connect_origins = {settings::kSentryDsn};
  job.inputs.connect_origins.insert(job.inputs.connect_origins.end(),
                                    options.extra_connect_origins.begin(),
                                    options.extra_connect_origins.end());

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The pthread calls return their error number instead of setting errno. The first failure is
  // kept in rc, skips the creation and reaches strerror below.
  int rc = pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    reporting::fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  }
  // Linux limits a thread name to 16 bytes with its terminator; these 15 characters just fit, and
  // a longer name would be refused.
  pthread_setname_np(thread, "quorlan-context");
  pthread_join(thread, nullptr);

  // Covers both a missing result and one that holds an error, so the value below is taken only
  // from a success.
  if (!job.result || !job.result->ok()) {
    const std::string why = job.result ? job.result->error().message : "no result";
    std::cerr << "quorlan: the generated context failed during creation: " << why << std::endl;
    reporting::capture_message("fatal", "the generated context failed during creation: " + why);
    reporting::flush(std::chrono::seconds(2));
    // _Exit runs no destructors or exit handlers, so the guard in run() would not send the report;
    // that is why it is flushed by hand above, for at most two seconds.
    std::_Exit(101);
  }
  return std::move(job.result->value());
}

}  // namespace

void run(const RunOptions& run_options) {
  // Where this executable was started from, before an update can move it.
  (void)shell::startup_command();

  // Native error reporting, before anything else can fail.
  reporting::Options options;
  options.dsn = reporting::parse_dsn(settings::kSentryDsn);
  options.release = app::release_name();
  options.environment = app::kEnvironment;
  options.sample_rate = 1.0;
  options.traces_sample_rate = 1.0;
  options.trusted_cert_pem = settings::kTrustedCert;
  options.trusted_host = shell::origin_host(settings::kApiOrigin);
  std::unique_ptr<reporting::Guard> guard = reporting::init(std::move(options));
  if (!reporting::has_client()) reporting::fatal("no error-reporting client after initialisation");

  // The updater plugin is made before the others and registered last.
  std::unique_ptr<shell::Plugin> updater = app::make_updater_plugin();

  // The builder and the plugins, in registration order.
  shell::Builder builder;
  auto add = [&builder](std::unique_ptr<shell::Plugin> plugin) {
    if (auto added = builder.plugin(std::move(plugin)); !added) {
      reporting::fatal("valid plugin: " + added.error().message);
    }
  };
  add(std::make_unique<app::ReportingBridgePlugin>());
  add(std::make_unique<shell::OpenerPlugin>(shell::gtk::launch_default_for_uri));
  add(std::make_unique<shell::ProcessPlugin>());
  add(std::move(updater));

  // The hooks.
  builder.command_handler(app::handle_command);
  builder.setup([](shell::Shell& shell) { return app::setup(shell, std::cout); });
  builder.on_window_event([](shell::Shell& shell, shell::Window&, const shell::WindowEvent& event) {
    app::on_window_event(shell, event, std::cout);
  });
  // The zone the pages hear of is the one get_timezone answers.
  builder.machine_zone([] { return app::get_timezone(); });

  // The context, built on its own thread.
  const shell::Context context = build_context_on_thread(run_options);

  // Name, once, every grant that no plugin serves (the shell's own window and
  // command plugins included); not fatal.
  {
    const shell::WindowPlugin window_ops;
    const shell::CommandPlugin command_ops{nullptr};
    std::vector<const shell::Plugin*> served{&window_ops, &command_ops};
    for (const auto& plugin : builder.plugins()) served.push_back(plugin.get());
    for (const auto& table : context.permissions) app::log_unserved_ops(std::cerr, table, served);
  }

  // The event loop.
  auto outcome = shell::gtk::run(builder, context);
  if (!outcome) {
    reporting::fatal("error while running the Quorlan application: " + outcome.error().message);
  }

  int exit_code = outcome->exit_code;
  if (outcome->restart) {
    const auto& self = shell::startup_command();
    Status spawned = self ? shell::spawn_detached(*self) : Status(self.error());
    if (!spawned) {
      std::cerr << "quorlan: cannot restart: " << spawned.error().message << std::endl;
      reporting::capture_message("error", "cannot restart: " + spawned.error().message);
      exit_code = 1;
    }
  }

  // Dropping the guard flushes queued reports.
  guard.reset();
  if (exit_code != 0) std::exit(exit_code);
}

}  // namespace quorlan
