// Parsing and printing of the DSN that names where reports go.
#include <cstdlib>
#include <string>

#include "reporting/reporting.h"

namespace quorlan::reporting {

namespace {

// True for empty text, so callers that need at least one character test for that separately.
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

// Accepts a host name or a bracketed IPv6 address, each with an optional port. Only the characters
// are checked, not whether the name or address is well formed.
bool valid_host_port(std::string_view hp) {
  std::string_view host = hp, port;
  if (hp.starts_with('[')) {
    const auto close = hp.find(']');
    // A position below 2 means "[]", an address with nothing in it.
    if (close == std::string_view::npos || close < 2) return false;
    if (!all_of(hp.substr(1, close - 1), is_ipv6_char)) return false;
    host = {};
    // For "[::1]:8443" the bracket closes at index 4, the colon is at 5 and the port starts at 6.
    // Other text after the bracket is refused, as is a colon without a port.
    if (close + 1 < hp.size()) {
      if (hp[close + 1] != ':') return false;
      port = hp.substr(close + 2);
      if (port.empty()) return false;
    }
  } else {
    // Splits at the first colon, so a bare "::1" leaves an empty host and is refused.
    const auto colon = hp.find(':');
    if (colon != std::string_view::npos) {
      host = hp.substr(0, colon);
      port = hp.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (host.empty() || !all_of(host, is_host_char)) return false;
  }
  if (!port.empty()) {
    // Five digits at most keep atoi within int range; 99999 converts without overflow and then
    // fails the range test.
    if (port.size() > 5 || !all_of(port, is_digit)) return false;
    const int n = std::atoi(std::string(port).c_str());
    if (n < 1 || n > 65535) return false;
  }
  return true;
}

}  // namespace

// Takes the text apart from left to right and gives up at the first part that does not fit: a key
// of 32 lower-case hex digits up to "@", a host up to the next slash, and a project of 1 to 18
// digits. As the project must be digits to the end, a further slash or a query is refused.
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

// The key is left out here because it travels in the authentication header. Project 42 gives the
// path /api/42/envelope/, and a port stays part of the host.
std::string Dsn::envelope_url() const {
  return scheme + "://" + host + "/api/" + project_id + "/envelope/";
}

std::string Dsn::to_string() const {
  return scheme + "://" + public_key + "@" + host + "/" + project_id;
}

}  // namespace quorlan::reporting
