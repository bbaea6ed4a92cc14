#include "reporting/reporting.h"

#include <cxxabi.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <typeinfo>

#include <nlohmann/json.hpp>

#include "reporting/envelope.h"
#include "reporting/tls_trust.h"

namespace quorlan::reporting {

using nlohmann::json;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// DSN

namespace {

bool all_of(std::string_view s, bool (*pred)(char)) {
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }
bool is_host_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
}
bool is_ipv6_char(char c) {
  return is_lower_hex(c) || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

bool valid_host_port(std::string_view hp) {
  std::string_view host = hp, port;
  if (hp.starts_with('[')) {
    const auto close = hp.find(']');
    if (close == std::string_view::npos || close < 2) return false;
    if (!all_of(hp.substr(1, close - 1), is_ipv6_char)) return false;
    host = {};
    if (close + 1 < hp.size()) {
      if (hp[close + 1] != ':') return false;
      port = hp.substr(close + 2);
      if (port.empty()) return false;
    }
  } else {
    const auto colon = hp.find(':');
    if (colon != std::string_view::npos) {
      host = hp.substr(0, colon);
      port = hp.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (host.empty() || !all_of(host, is_host_char)) return false;
  }
  if (!port.empty()) {
    if (port.size() > 5 || !all_of(port, is_digit)) return false;
    const int n = std::atoi(std::string(port).c_str());
    if (n < 1 || n > 65535) return false;
  }
  return true;
}

}  // namespace

std::optional<Dsn> parse_dsn(std::string_view text) {
  constexpr std::string_view kScheme = "https://";
  if (!text.starts_with(kScheme)) return std::nullopt;
  std::string_view rest = text.substr(kScheme.size());
  const auto at = rest.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view key = rest.substr(0, at);
  if (key.size() != 32 || !all_of(key, is_lower_hex)) return std::nullopt;
  rest = rest.substr(at + 1);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = rest.substr(0, slash);
  const std::string_view project = rest.substr(slash + 1);
  if (!valid_host_port(host)) return std::nullopt;
  if (project.empty() || project.size() > 18 || !all_of(project, is_digit)) return std::nullopt;
  return Dsn{"https", std::string(key), std::string(host), std::string(project)};
}

std::string Dsn::envelope_url() const {
  return scheme + "://" + host + "/api/" + project_id + "/envelope/";
}

std::string Dsn::to_string() const {
  return scheme + "://" + public_key + "@" + host + "/" + project_id;
}

// ---------------------------------------------------------------------------
// Client state and transport

namespace {

// What the fatal-signal handler writes: an event JSON assembled from parts
// prepared beforehand, so that the handler itself only formats integers and
// calls open/write/close.
struct CrashRecord {
  std::string path;    // <database>/<event id>.event
  std::string prefix;  // event JSON up to the exception type's value
};

struct QueueItem {
  std::string body;
  std::string remove_after_delivery;  // a stored crash report
};

}  // namespace

namespace detail {

struct ClientState {
  Options options;
  json base;
  net::TlsTrust trust;
  std::string url, auth;

  std::mutex mu;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<QueueItem> queue;
  int in_flight = 0;
  bool stopping = false;
  std::size_t dropped = 0;
  std::atomic<bool> abort_transfer{false};
  std::thread transport;

  std::mt19937_64 sampler{std::random_device{}()};
  std::unique_ptr<CrashRecord> crash;

  bool active() const { return options.dsn.has_value(); }
};

}  // namespace detail

using detail::ClientState;

namespace {

std::mutex g_mu;
std::shared_ptr<ClientState> g_current;

std::shared_ptr<ClientState> current() {
  std::lock_guard lock(g_mu);
  return g_current;
}

size_t discard_body(char*, size_t size, size_t n, void*) { return size * n; }

int abort_if_asked(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<ClientState*>(user)->abort_transfer.load() ? 1 : 0;
}

// Posts one envelope; true when the server answered (whatever the status).
bool post_envelope(ClientState& s, const std::string& body) {
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/x-sentry-envelope");
  headers = curl_slist_append(headers, ("X-Sentry-Auth: " + s.auth).c_str());
  const std::string agent = std::string(kClientName) + "/" + kClientVersion;
  curl_easy_setopt(curl, CURLOPT_URL, s.url.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_body);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abort_if_asked);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &s);
  net::apply_trust(curl, s.trust, s.url);
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) {
    // The message names the host, never the key.
    std::fprintf(stderr, "reporting: could not send a report: %s\n", curl_easy_strerror(rc));
    return false;
  }
  if (status < 200 || status > 299) {
    std::fprintf(stderr, "reporting: the server refused a report with status %ld\n", status);
  }
  return true;
}

void transport_loop(ClientState* s) {
  std::unique_lock lock(s->mu);
  for (;;) {
    s->wake.wait(lock, [&] { return s->stopping || !s->queue.empty(); });
    if (s->queue.empty()) break;
    QueueItem item = std::move(s->queue.front());
    s->queue.pop_front();
    ++s->in_flight;
    lock.unlock();
    const bool answered = post_envelope(*s, item.body);
    if (answered && !item.remove_after_delivery.empty()) {
      std::error_code ec;
      fs::remove(item.remove_after_delivery, ec);
    }
    lock.lock();
    --s->in_flight;
    s->idle.notify_all();
  }
  s->idle.notify_all();
}

bool enqueue(ClientState& s, QueueItem item) {
  {
    std::lock_guard lock(s.mu);
    if (s.stopping) return false;
    if (s.queue.size() >= s.options.queue_capacity) {
      ++s.dropped;
      return false;
    }
    s.queue.push_back(std::move(item));
  }
  s.wake.notify_one();
  return true;
}

bool wait_idle(ClientState& s, std::chrono::milliseconds timeout) {
  std::unique_lock lock(s.mu);
  return s.idle.wait_for(lock, timeout, [&] { return s.queue.empty() && s.in_flight == 0; });
}

bool sampled_in(ClientState& s) {
  const double rate = s.options.sample_rate;
  if (rate >= 1.0) return true;
  if (!(rate > 0.0)) return false;
  std::lock_guard lock(s.mu);
  return std::uniform_real_distribution<double>(0.0, 1.0)(s.sampler) < rate;
}

void capture_event(json fields) {
  const auto s = current();
  if (!s || !s->active() || !sampled_in(*s)) return;
  json event = s->base;
  event.update(fields);
  const std::string id = new_event_id();
  const auto now = std::chrono::system_clock::now();
  event["event_id"] = id;
  event["timestamp"] = rfc3339(now);
  enqueue(*s, {make_envelope(*s->options.dsn, id, event.dump(), now), {}});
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

// ---------------------------------------------------------------------------
// Fatal errors

constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGFPE};
std::atomic<const CrashRecord*> g_crash{nullptr};
std::atomic<bool> g_fatal_reported{false};  // a fatal event went out already
std::atomic_flag g_in_signal = ATOMIC_FLAG_INIT;
struct sigaction g_previous[std::size(kFatalSignals)];
bool g_signals_installed = false;
std::terminate_handler g_previous_terminate = nullptr;
bool g_terminate_installed = false;
constexpr std::chrono::milliseconds kFatalFlushTimeout{2000};

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGABRT:
      return "SIGABRT";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    default:
      return "signal";
  }
}

void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}
void write_str(int fd, const char* s) { write_all(fd, s, std::strlen(s)); }
void write_uint(int fd, unsigned long long v, int min_digits = 1) {
  char buf[24];
  int i = sizeof buf;
  do {
    buf[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
    --min_digits;
  } while (v != 0 || min_digits > 0);
  write_all(fd, buf + i, sizeof buf - i);
}

// Async-signal-safe: atomics, open/write/close, clock_gettime, sigaction, raise.
void on_fatal_signal(int sig, siginfo_t*, void*) {
  const int saved_errno = errno;
  if (!g_in_signal.test_and_set()) {
    const CrashRecord* rec = g_crash.load();
    if (rec && !g_fatal_reported.load()) {
      const int fd = ::open(rec->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        write_all(fd, rec->prefix.data(), rec->prefix.size());
        write_str(fd, signal_name(sig));
        write_str(fd, "\",\"value\":\"Fatal signal ");
        write_str(fd, signal_name(sig));
        write_str(fd, " (");
        write_uint(fd, static_cast<unsigned>(sig));
        write_str(
            fd,
            ")\",\"mechanism\":{\"type\":\"signalhandler\",\"handled\":false}}]},\"timestamp\":");
        write_uint(fd, static_cast<unsigned long long>(ts.tv_sec));
        write_str(fd, ".");
        write_uint(fd, static_cast<unsigned long long>(ts.tv_nsec / 1000000), 3);
        write_str(fd, "}\n");
        ::close(fd);
      }
    }
  }
  // Hand the signal to whoever had it before (normally the default action).
  for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
    if (kFatalSignals[i] == sig) sigaction(sig, &g_previous[i], nullptr);
  }
  errno = saved_errno;
  raise(sig);
}

void install_alternate_stack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  static std::unique_ptr<char[]> stack;  // lives for the process
  const size_t size = 64 * 1024;
  stack = std::make_unique<char[]>(size);
  stack_t ss{};
  ss.ss_sp = stack.get();
  ss.ss_size = size;
  sigaltstack(&ss, nullptr);
}

void install_signal_handlers() {
  if (g_signals_installed) return;
  install_alternate_stack();
  for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
    struct sigaction sa {};
    sa.sa_sigaction = on_fatal_signal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(kFatalSignals[i], &sa, &g_previous[i]);
  }
  g_signals_installed = true;
}

void uninstall_signal_handlers() {
  if (!g_signals_installed) return;
  for (size_t i = 0; i < std::size(kFatalSignals); ++i)
    sigaction(kFatalSignals[i], &g_previous[i], nullptr);
  g_signals_installed = false;
}

std::string demangle(const char* name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string result = (status == 0 && out) ? out : name;
  std::free(out);
  return result;
}

void on_terminate() {
  std::string type = "std::terminate";
  std::string value = "terminate called without an active exception";
  if (std::exception_ptr ex = std::current_exception()) {
    if (const std::type_info* t = abi::__cxa_current_exception_type()) type = demangle(t->name());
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
    wait_idle(*s, kFatalFlushTimeout);
    g_fatal_reported = true;
  }
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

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
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().extension() != ".event" || !entry.is_regular_file(ec)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    json event = json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (!event.is_object() || !event.contains("event_id") || !event["event_id"].is_string()) {
      fs::remove(entry.path(), ec);  // cut short mid-write; nothing to send
      continue;
    }
    const std::string id = event["event_id"];
    enqueue(s, {make_envelope(*s.options.dsn, id, event.dump(), std::chrono::system_clock::now()),
                entry.path().string()});
  }
}

std::unique_ptr<CrashRecord> prepare_crash_record(const ClientState& s, const fs::path& dir) {
  auto rec = std::make_unique<CrashRecord>();
  const std::string id = new_event_id();
  rec->path = (dir / (id + ".event")).string();
  json event = s.base;
  event["event_id"] = id;
  event["level"] = "fatal";
  // The handler continues the text with the exception's type, value and
  // mechanism, the timestamp and the closing brace.
  std::string text = event.dump();
  text.pop_back();
  rec->prefix = text + R"(,"exception":{"values":[{"type":")";
  return rec;
}

}  // namespace

// ---------------------------------------------------------------------------
// Public interface

Guard::Guard(std::shared_ptr<ClientState> state) : state_(std::move(state)) {}

Guard::~Guard() {
  ClientState& s = *state_;
  {
    std::lock_guard lock(g_mu);
    if (g_current == state_) {
      g_crash.store(nullptr);
      uninstall_signal_handlers();
      if (g_terminate_installed) {
        std::set_terminate(g_previous_terminate);
        g_terminate_installed = false;
      }
      g_current.reset();
    }
  }
  if (s.transport.joinable()) {
    wait_idle(s, std::chrono::milliseconds(5000));
    {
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
      fs::permissions(db, fs::perms::owner_all, fs::perm_options::replace, ec);
      if (fs::is_directory(db, ec)) {
        s->crash = prepare_crash_record(*s, db);
        queue_stored_crashes(*s, db);
      }
    }
    s->transport = std::thread(transport_loop, s.get());
  }

  {
    std::lock_guard lock(g_mu);
    g_current = s;
    g_crash.store(s->crash.get());
    g_fatal_reported = false;
    if (!g_terminate_installed) {
      g_previous_terminate = std::set_terminate(on_terminate);
      g_terminate_installed = true;
    }
    install_signal_handlers();
  }
  return std::unique_ptr<Guard>(new Guard(std::move(s)));
}

bool has_client() { return current() != nullptr; }

void capture_message(std::string_view level, std::string_view message) {
  capture_event({{"level", level}, {"message", {{"formatted", message}}}});
}

void capture_exception(std::string_view type, std::string_view value, std::string_view level) {
  capture_event(exception_fields(type, value, level, "generic", true));
}

void fatal(std::string_view message) {
  if (const auto s = current(); s && s->active()) {
    capture_event({{"level", "fatal"}, {"message", {{"formatted", message}}}});
    wait_idle(*s, kFatalFlushTimeout);
    g_fatal_reported = true;
  }
  std::fprintf(stderr, "fatal error: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

bool flush(std::chrono::milliseconds timeout) {
  const auto s = current();
  if (!s || !s->active()) return true;
  return wait_idle(*s, timeout);
}

}  // namespace quorlan::reporting
