// Native error-reporting client.
//
// Events are serialised as error-report envelopes and posted over HTTPS by a
// background transport thread. `init` creates the process's client and installs
// the fatal-error hooks (std::terminate and the fatal signals); the returned
// Guard flushes queued reports and stops the transport when it is destroyed.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorlan::reporting {

// A parsed DSN: https://<public key>@<host[:port]>/<project id>.
struct Dsn {
  std::string scheme, public_key, host /* host[:port] */, project_id;
  // https://<host>/api/<project>/envelope/
  std::string envelope_url() const;
  // The DSN text again, as the envelope header carries it.
  std::string to_string() const;
};

// nullopt when the text is not exactly of the form above (lower-case 32-digit
// hex key, https, numeric project id, no further path).
std::optional<Dsn> parse_dsn(std::string_view text);

struct Options {
  std::optional<Dsn> dsn;  // absent: the client exists but sends nothing
  std::string release;
  std::string environment;
  double sample_rate = 1.0;         // share of error events sent (1.0 = all)
  double traces_sample_rate = 1.0;  // kept for completeness; this client sends no traces
  std::string trusted_cert_pem;     // when set, trusted for trusted_host only
  std::string trusted_host;         // "host" or "host:port"
  // Folder for reports written while the process dies on a fatal signal; they
  // are sent by the next process that starts the client. Empty: a folder under
  // $XDG_CACHE_HOME (or ~/.cache) named "quorlan-reports".
  std::string database_path;
  // Upper bound of envelopes waiting for the transport; further events are dropped.
  std::size_t queue_capacity = 64;
};

namespace detail {
struct ClientState;
}

class Guard {
 public:
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard();  // flushes queued reports, stops the transport thread

 private:
  friend std::unique_ptr<Guard> init(Options options);
  explicit Guard(std::shared_ptr<detail::ClientState> state);
  std::shared_ptr<detail::ClientState> state_;
};

// Creates the client of the current reporting context (replacing any earlier
// one) and installs std::terminate and fatal-signal reporting.
std::unique_ptr<Guard> init(Options options);

// A client exists in the current reporting context.
bool has_client();

// Levels: "fatal", "error", "warning", "info", "debug".
void capture_message(std::string_view level, std::string_view message);
void capture_exception(std::string_view type, std::string_view value,
                       std::string_view level = "error");

// Reports `message` as a fatal event when a client is active, flushes, writes it
// to standard error and aborts.
[[noreturn]] void fatal(std::string_view message);

// Waits until every queued report has been handed to the server (or dropped)
// or the timeout passes; true when the queue is empty.
bool flush(std::chrono::milliseconds timeout);

}  // namespace quorlan::reporting
