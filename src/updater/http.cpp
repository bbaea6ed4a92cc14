#include "updater/http.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>

namespace quorlan::updater {

namespace {

struct Transfer {
  CURL* curl = nullptr;
  const HttpHooks* hooks = nullptr;
  HttpResponse response;
  bool started = false;
  std::optional<std::uint64_t> content_length;
};

bool is_success(long status) { return status >= 200 && status <= 299; }

std::optional<std::uint64_t> plain_decimal(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() &&
         (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
    v.remove_suffix(1);
  if (v.empty() || v.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) t->content_length.reset();  // a new response (after a redirect)
  constexpr std::string_view kName = "content-length:";
  if (line.size() > kName.size() && strncasecmp(line.data(), kName.data(), kName.size()) == 0)
    t->content_length = plain_decimal(line.substr(kName.size()));
  return size * n;
}

void start_if_needed(Transfer& t) {
  if (t.started) return;
  t.started = true;
  if (t.hooks->on_start) t.hooks->on_start(t.content_length);
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  try {
    t->response.body.append(data, len);
  } catch (const std::bad_alloc&) {
    return 0;  // aborts the transfer
  }
  if (is_success(status)) {
    start_if_needed(*t);
    if (t->hooks->on_chunk) t->hooks->on_chunk(len);
  }
  return len;
}

}  // namespace

Result<HttpResponse> http_get(const std::string& url, const std::string& accept,
                              const net::TlsTrust& trust, const HttpHooks& hooks) {
  net::ensure_curl_initialised();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Error{"could not create an HTTP request"};
  Transfer t;
  t.curl = curl.get();
  t.hooks = &hooks;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = curl_slist_append(nullptr, ("Accept: " + accept).c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers,
                                                                          curl_slist_free_all);

  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  net::apply_trust(h, trust, url);

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    std::string message = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    while (!message.empty() && message.back() == '\n') message.pop_back();
    return Error{"error sending request for url (" + url + "): " + message};
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.response.status);
  t.response.content_length = t.content_length;
  if (is_success(t.response.status)) start_if_needed(t);
  return std::move(t.response);
}

std::string status_text(long status) {
  struct Reason {
    long code;
    const char* text;
  };
  static constexpr Reason kReasons[] = {
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {204, "No Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {413, "Payload Too Large"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  for (const auto& r : kReasons)
    if (r.code == status) return std::to_string(status) + " " + r.text;
  return std::to_string(status);
}

}  // namespace quorlan::updater
