// The fatal-signal handler. Everything here runs inside a signal handler or
// prepares for one, so it is async-signal-safe: atomics, open/write/close,
// clock_gettime, sigaction, raise; no allocation, no locks, no stdio.
#include "reporting/crash_handler.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>

namespace quorlan::reporting::crash {

namespace {

// The position of a signal in this list is also its index in g_previous.
constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGFPE};
// Borrowed from the client state, which must clear it before the record is freed. Atomic because
// the handler may read it at any instant.
std::atomic<const CrashRecord*> g_crash{nullptr};
std::atomic<bool> g_fatal_reported{false};  // a fatal event went out already
// Set by the first fatal signal and not cleared again, so a second one, even from another thread,
// skips the writing and cannot truncate the file.
std::atomic_flag g_in_signal = ATOMIC_FLAG_INIT;
struct sigaction g_previous[std::size(kFatalSignals)];
bool g_signals_installed = false;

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

// Continues after short writes and retries when a signal interrupts the call. Other errors end it
// silently, since a dying process has nobody to tell.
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
// Fills the buffer from its end, lowest digit first. With min_digits 3, the value 5 gives 5, 0, 0
// and is written as "005". The largest 64-bit value has 20 digits, so 24 bytes suffice.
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
    // Nothing is written without a record, or when the abort that ends a reported fatal error
    // arrives here as SIGABRT.
    if (rec && !g_fatal_reported.load()) {
      const int fd = ::open(rec->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        // The prefix stops inside the quotes of the exception's type, so the name follows
        // directly. SIGSEGV on Linux continues it as SIGSEGV","value":"Fatal signal SIGSEGV (11)",
        // and the later pieces close the objects opened by the prefix.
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
        // Milliseconds need their leading zeros: 5 ms must read ".005", as ".5" would mean half a
        // second.
        write_uint(fd, static_cast<unsigned long long>(ts.tv_nsec / 1000000), 3);
        write_str(fd, "}\n");
        ::close(fd);
      }
    }
  }
  // Hand the signal to whoever had it before (normally the default action).
  for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
    // Must come before raise(), or the signal would return to this handler again and again.
    if (kFatalSignals[i] == sig) sigaction(sig, &g_previous[i], nullptr);
  }
  errno = saved_errno;
  // The signal is blocked while its handler runs, so it stays pending and reaches the restored
  // action once this function returns.
  raise(sig);
}

// Gives the calling thread a separate 65,536-byte signal stack, because after a stack overflow the
// normal one has no room for the handler. A stack that is already set up is kept.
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

}  // namespace

void install_signal_handlers() {
  // A second pass would save this handler as its own predecessor, and the original actions would
  // be lost. The plain flag relies on callers to serialise; the reporting client calls in under
  // its own mutex.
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

void set_record(const CrashRecord* record) { g_crash.store(record); }
void set_fatal_reported(bool reported) { g_fatal_reported = reported; }

}  // namespace quorlan::reporting::crash
