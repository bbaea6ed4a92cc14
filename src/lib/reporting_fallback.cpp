// TEMPORARY: stands in until src/reporting is in the tree.
#include <cstdio>
#include <cstdlib>

#include "reporting/reporting.h"

namespace quorlan::reporting {
namespace detail {
// Empty because nothing here keeps client state; init gives its Guard a null pointer.
struct ClientState {};
}  // namespace detail
Guard::Guard(std::shared_ptr<detail::ClientState> state) : state_(std::move(state)) {}
Guard::~Guard() = default;
std::optional<Dsn> parse_dsn(std::string_view) { return std::nullopt; }
// Callers get a non-null Guard whatever the options are.
std::unique_ptr<Guard> init(Options) { return std::unique_ptr<Guard>(new Guard(nullptr)); }
bool has_client() { return true; }
void capture_message(std::string_view, std::string_view) {}
void capture_exception(std::string_view, std::string_view, std::string_view) {}
// The precision bounds the print, since a string_view need not end in a zero. abort does not
// return.
void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}
bool flush(std::chrono::milliseconds) { return true; }
}  // namespace quorlan::reporting
