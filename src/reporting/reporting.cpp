// The reporting client's public interface: events become envelopes for the
// transport thread; std::terminate and fatal() report before the process
// ends; reports written by a process dying on a signal are sent on the next
// start.
#include "reporting/reporting.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <typeinfo>

#include "reporting/client_state.h"
#include "reporting/envelope.h"

namespace quorlan::reporting {

using detail::ClientState;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Guards g_current and the terminate-handler bookkeeping. The queue and the sampler have their own
// mutex in the client state.
std::mutex g_mu;
std::shared_ptr<ClientState> g_current;
std::terminate_handler g_previous_terminate = nullptr;
bool g_terminate_installed = false;
constexpr std::chrono::milliseconds kFatalFlushTimeout{2000};

// Hands out a shared owner, so the state stays alive for the caller even if the guard drops it
// meanwhile.
std::shared_ptr<ClientState> current() {
  std::lock_guard lock(g_mu);
  return g_current;
}

// At rate 0.25, draws from 0 up to but not including 0.25 pass. The negated comparison also turns
// away NaN. The generator is shared by all reporting threads, so drawing needs the state's mutex.
bool sampled_in(ClientState& s) {
  const double rate = s.options.sample_rate;
  if (rate >= 1.0) return true;
  if (!(rate > 0.0)) return false;
  std::lock_guard lock(s.mu);
  return std::uniform_real_distribution<double>(0.0, 1.0)(s.sampler) < rate;
}

// Builds one event and queues it without waiting for delivery. It does nothing without an active
// client or when sampling leaves the event out.
void capture_event(json fields) {
  const auto s = current();
  if (!s || !s->active() || !sampled_in(*s)) return;
  json event = s->base;
  // The caller's fields replace base fields of the same name; id and timestamp are set afterwards,
  // so they win over both.
  event.update(fields);
  const std::string id = new_event_id();
  const auto now = std::chrono::system_clock::now();
  event["event_id"] = id;
  event["timestamp"] = rfc3339(now);
  detail::enqueue(*s, {make_envelope(*s->options.dsn, id, event.dump(), now), {}});
}

json exception_fields(std::string_view type, std::string_view value, std::string_view level,
                      std::string_view mechanism, bool handled) {
  return {
      {"level", level},
      {"exception",
       {{"values", json::array({{{"type", type},
                                 {"value", value},
                                 {"mechanism", {{"type", mechanism}, {"handled", handled}}}}})}}}};
}

// Turns "St13runtime_error" into "std::runtime_error", or returns the raw name when that fails.
// The buffer comes from malloc, hence free, which accepts null.
std::string demangle(const char* name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string result = (status == 0 && out) ? out : name;
  std::free(out);
  return result;
}

// Reports the exception that led here, waits up to two seconds for delivery, then hands over to
// the previous handler. The abort covers a missing handler or one that returns.
void on_terminate() {
  std::string type = "std::terminate";
  std::string value = "terminate called without an active exception";
  if (std::exception_ptr ex = std::current_exception()) {
    if (const std::type_info* t = abi::__cxa_current_exception_type()) type = demangle(t->name());
    // Rethrowing is how the text is reached, since an exception_ptr cannot be inspected directly.
    try {
      std::rethrow_exception(ex);
    } catch (const std::exception& e) {
      value = e.what();
    } catch (...) {
      value = "uncaught exception of type " + type;
    }
  }
  if (const auto s = current(); s && s->active()) {
    capture_event(exception_fields(type, value, "fatal", "terminate", false));
    detail::wait_idle(*s, kFatalFlushTimeout);
    // Ending the process raises SIGABRT, and without this flag the signal handler would store a
    // second report of the same failure.
    crash::set_fatal_reported(true);
  }
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

// A relative or empty XDG_CACHE_HOME is ignored in favour of HOME. If neither is absolute, the
// empty result makes init() work without stored crash reports.
std::string default_database_path() {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/')
    return std::string(cache) + "/quorlan-reports";
  if (const char* home = std::getenv("HOME"); home && *home == '/')
    return std::string(home) + "/.cache/quorlan-reports";
  return {};
}

// Queues the reports that earlier processes wrote while dying on a signal.
void queue_stored_crashes(ClientState& s, const fs::path& dir) {
  std::error_code ec;
  // With an error code, a directory that cannot be opened gives an empty loop instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().extension() != ".event" || !entry.is_regular_file(ec)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Broken text yields a discarded value, which is not an object and so falls into the removal
    // below.
    json event = json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (!event.is_object() || !event.contains("event_id") || !event["event_id"].is_string()) {
      fs::remove(entry.path(), ec);  // cut short mid-write; nothing to send
      continue;
    }
    // The stored id is kept, so a report sent again on a later start is still the same event. The
    // path goes along for removal after delivery; if the queue refuses the item, nothing here
    // deletes the file.
    const std::string id = event["event_id"];
    detail::enqueue(
        s, {make_envelope(*s.options.dsn, id, event.dump(), std::chrono::system_clock::now()),
            entry.path().string()});
  }
}

// Does all formatting and allocation ahead of time, because the signal handler may do neither. The
// file itself is not created here; its path is merely reserved by a fresh id.
std::unique_ptr<crash::CrashRecord> prepare_crash_record(const ClientState& s,
                                                         const fs::path& dir) {
  auto rec = std::make_unique<crash::CrashRecord>();
  const std::string id = new_event_id();
  rec->path = (dir / (id + ".event")).string();
  json event = s.base;
  event["event_id"] = id;
  event["level"] = "fatal";
  // The handler continues the text with the exception's type, value and
  // mechanism, the timestamp and the closing brace.
  std::string text = event.dump();
  // Drops the closing brace to reopen the object: {"level":"fatal"} would become {"level":"fatal"
  // and take the exception as its next member. The id and level set above guarantee a member
  // before the comma.
  text.pop_back();
  rec->prefix = text + R"(,"exception":{"values":[{"type":")";
  return rec;
}

}  // namespace

// ---------------------------------------------------------------------------
// Public interface

Guard::Guard(std::shared_ptr<ClientState> state) : state_(std::move(state)) {}

// Detaches the client first, so that no new events find it, then lets the transport finish. The
// thread uses a bare pointer to the state, so it must be joined before the state can go.
Guard::~Guard() {
  ClientState& s = *state_;
  {
    std::lock_guard lock(g_mu);
    // A later init() may have installed another client, whose handlers and record must then stay
    // in place.
    if (g_current == state_) {
      // The record belongs to the state, so the handler must lose its pointer before the state is
      // freed.
      crash::set_record(nullptr);
      crash::uninstall_signal_handlers();
      if (g_terminate_installed) {
        std::set_terminate(g_previous_terminate);
        g_terminate_installed = false;
      }
      g_current.reset();
    }
  }
  if (s.transport.joinable()) {
    // Queued reports get up to five seconds; whatever remains is discarded below.
    detail::wait_idle(s, std::chrono::milliseconds(5000));
    {
      // The transport loop ends when stopping is set and the queue is empty, so both change
      // together under the lock it waits with. Clearing the queue keeps leftovers from delaying
      // the join.
      std::lock_guard lock(s.mu);
      s.stopping = true;
      s.queue.clear();
    }
    s.abort_transfer = true;
    s.wake.notify_all();
    s.transport.join();
  }
}

std::unique_ptr<Guard> init(Options options) {
  net::ensure_curl_initialised();
  auto s = std::make_shared<ClientState>();
  s->options = std::move(options);
  // A capacity of zero would leave no room for even one report.
  if (s->options.queue_capacity == 0) s->options.queue_capacity = 1;
  s->base = base_event(s->options);
  s->trust = {s->options.trusted_cert_pem, s->options.trusted_host};

  if (s->active()) {
    s->url = s->options.dsn->envelope_url();
    s->auth = auth_header(*s->options.dsn);
    std::string db =
        s->options.database_path.empty() ? default_database_path() : s->options.database_path;
    if (!db.empty()) {
      std::error_code ec;
      fs::create_directories(db, ec);
      // Stored reports are readable by the owner alone.
      fs::permissions(db, fs::perms::owner_all, fs::perm_options::replace, ec);
      if (fs::is_directory(db, ec)) {
        s->crash = prepare_crash_record(*s, db);
        queue_stored_crashes(*s, db);
      }
    }
    // Started last, when address, authentication and stored reports are in place, so the thread
    // sees a complete state.
    s->transport = std::thread(detail::transport_loop, s.get());
  }

  {
    std::lock_guard lock(g_mu);
    g_current = s;
    // Set before the handlers are installed, so that a signal arriving right afterwards finds its
    // record. Null when reporting is inactive or there is no usable directory.
    crash::set_record(s->crash.get());
    crash::set_fatal_reported(false);
    // Installing twice would record on_terminate as its own predecessor, and it would then call
    // itself without end.
    if (!g_terminate_installed) {
      g_previous_terminate = std::set_terminate(on_terminate);
      g_terminate_installed = true;
    }
    crash::install_signal_handlers();
  }
  return std::unique_ptr<Guard>(new Guard(std::move(s)));
}

// True for an inactive client as well, one whose options hold no DSN.
bool has_client() { return current() != nullptr; }

void capture_message(std::string_view level, std::string_view message) {
  capture_event({{"level", level}, {"message", {{"formatted", message}}}});
}

void capture_exception(std::string_view type, std::string_view value, std::string_view level) {
  capture_event(exception_fields(type, value, level, "generic", true));
}

// Does not return. The message reaches stderr even without an active client, and the flag keeps
// the abort from being reported again.
void fatal(std::string_view message) {
  if (const auto s = current(); s && s->active()) {
    capture_event({{"level", "fatal"}, {"message", {{"formatted", message}}}});
    detail::wait_idle(*s, kFatalFlushTimeout);
    crash::set_fatal_reported(true);
  }
  // A string_view need not end in a null byte, so its length is passed as the precision.
  std::fprintf(stderr, "fatal error: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

bool flush(std::chrono::milliseconds timeout) {
  const auto s = current();
  // With no active client nothing can be waiting, which counts as flushed.
  if (!s || !s->active()) return true;
  return detail::wait_idle(*s, timeout);
}

}  // namespace quorlan::reporting
