// Pinning one PEM certificate as the only trust anchor for one host, for the
// HTTPS clients of the host (error reports, updates). Every other host keeps the
// system's certificate store.
#pragma once

#include <string>
#include <string_view>

typedef void CURL;

namespace quorlan::net {

struct TlsTrust {
  std::string pem;   // empty: no pinning at all
  std::string host;  // "host" (any port) or "host:port"
};

// True when `url` names the pinned host (and port, when one is given).
bool trust_applies(const TlsTrust& trust, std::string_view url);

// Sets libcurl's trust store for a request to `url`: the pinned PEM alone when
// it applies, else the defaults. Peer and host-name verification stay on.
void apply_trust(CURL* curl, const TlsTrust& trust, std::string_view url);

// "host[:port]" of an origin or URL ("https://127.0.0.1:7443" → "127.0.0.1:7443"),
// the form TlsTrust::host takes; empty when it does not parse.
std::string authority_of(std::string_view url);

// curl_global_init, once per process.
void ensure_curl_initialised();

}  // namespace quorlan::net
