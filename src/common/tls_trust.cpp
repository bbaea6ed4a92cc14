/*
 * Decides whether a request goes to the pinned host and sets a curl handle's trust to match. URLs
 * are taken apart by libcurl's own parser, so the host and port compared here follow the same
 * reading as the transfer. A URL that does not parse never matches the pin and leaves the default
 * trust store in place.
 */
#include "common/tls_trust.h"

#include <curl/curl.h>

#include <mutex>

namespace quorlan::net {

namespace {

struct UrlParts {
  std::string host, port;
};

bool split_url(std::string_view url, UrlParts& out) {
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK;
  char* host = nullptr;
  char* port = nullptr;
  if (ok) ok = curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK;
  if (ok) ok = curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK;
  if (ok) {
    out.host = host;
    out.port = port;
  }
  // Reached on failure too; curl_free and curl_url_cleanup accept null.
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(u);
  return ok;
}

}  // namespace

bool trust_applies(const TlsTrust& trust, std::string_view url) {
  if (trust.pem.empty() || trust.host.empty()) return false;
  UrlParts parts;
  if (!split_url(url, parts)) return false;
  std::string_view want = trust.host;
  // "host:port" unless the colon belongs to a bracketed IPv6 address.
  const auto colon = want.rfind(':');
  const auto bracket = want.rfind(']');
  // "[::1]:7443" splits at the last colon, while in "[::1]" that colon lies before the bracket and
  // the whole text is the host.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    return want.substr(0, colon) == parts.host && want.substr(colon + 1) == parts.port;
  }
  return want == parts.host;
}

std::string authority_of(std::string_view url) {
  UrlParts parts;
  if (!split_url(url, parts)) return {};
  CURLU* u = curl_url();
  char* port = nullptr;
  std::string out = parts.host;
  if (u && curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PORT, &port, 0) == CURLUE_OK && port)
    out += std::string(":") + port;
  curl_free(port);
  curl_url_cleanup(u);
  return out;
}

void apply_trust(CURL* curl, const TlsTrust& trust, std::string_view url) {
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!trust_applies(trust, url)) return;
  curl_blob blob{};
  blob.data = const_cast<char*>(trust.pem.data());
  blob.len = trust.pem.size();
  // libcurl takes its own copy, so `trust` need not outlive this call.
  blob.flags = CURL_BLOB_COPY;
  curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
  // Only the pinned certificate: no system folder of anchors besides it.
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
}

// call_once also holds concurrent callers back until the first initialisation has returned.
void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace quorlan::net
