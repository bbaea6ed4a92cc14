/*
 * Performs one blocking HTTP GET with libcurl and collects the body in memory, ending early on a
 * limit or a cancellation. http_get keeps a Transfer on its stack and gives it to libcurl's
 * header, body and progress callbacks, which run inside curl_easy_perform. The callbacks signal a
 * stop through their return values, and http_get then turns the Transfer and libcurl's result code
 * into a response or an error. The two text helpers word sizes and statuses for messages.
 */
#include "updater/http.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

namespace quorlan::updater {

namespace {

// State shared by http_get and its callbacks. The pointers refer to http_get's own handle and
// reference parameters, so a Transfer must not outlive that call.
struct Transfer {
  CURL* curl = nullptr;
  const HttpHooks* hooks = nullptr;
  const HttpLimits* limits = nullptr;
  // Set before a callback aborts for size: libcurl reports such an abort as a plain write error,
  // and this flag lets http_get name the real reason.
  bool too_large = false;
  HttpResponse response;
  bool started = false;
  std::optional<std::uint64_t> content_length;
};

bool is_success(long status) { return status >= 200 && status <= 299; }

// Blanks and the line end around the digits are dropped, so " 1024\r\n" gives 1024. A sign, an
// inner space or an empty value gives nullopt, which counts as no announced length.
std::optional<std::uint64_t> plain_decimal(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() &&
         (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
    v.remove_suffix(1);
  // Nineteen digits reach at most 9999999999999999999, below the 64-bit maximum of
  // 18446744073709551615, so the sum below cannot overflow.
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
  // The size test comes first because the line is not null-terminated and the comparison reads the
  // full length of kName.
  if (line.size() > kName.size() && strncasecmp(line.data(), kName.data(), kName.size()) == 0)
    t->content_length = plain_decimal(line.substr(kName.size()));
  // Refuse early when the final answer announces more than the limit.
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    // Checked at the blank line, when the whole header block is known. Redirects and error answers
    // pass, and their bodies are still bounded in on_body.
    if (is_success(status) && t->content_length && *t->content_length > t->limits->max_bytes) {
      t->too_large = true;
      return 0;
    }
  }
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
  // Tested before appending, for every status, so the body stays within the limit even without a
  // Content-Length. With a limit of 100 and 90 bytes held, a chunk of 10 is kept and one of 11
  // aborts.
  if (t->response.body.size() + len > t->limits->max_bytes) {
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  // An exception must not travel through libcurl's C code. Running out of memory leaves too_large
  // unset, so http_get reports it as a failed transfer.
  try {
    t->response.body.append(data, len);
  } catch (const std::bad_alloc&) {
    return 0;  // aborts the transfer
  }
  // The body of an error answer is collected as well, but the hooks hear nothing of it.
  if (is_success(status)) {
    start_if_needed(*t);
    if (t->hooks->on_chunk) t->hooks->on_chunk(len);
  }
  return len;
}

// A nonzero return makes curl_easy_perform end with CURLE_ABORTED_BY_CALLBACK, which http_get
// reports as cancelled.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* t = static_cast<Transfer*>(user);
  return t->limits->cancel && t->limits->cancel->load() ? 1 : 0;
}

}  // namespace

std::string size_text(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  double value = static_cast<double>(bytes);
  int unit = -1;
  // For 1536 bytes one division gives 1.5 and unit 0, so "1.5 KiB". The unit stops at TiB, so
  // larger sizes just get a larger number.
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  char buf[32];
  if (value == static_cast<double>(static_cast<std::uint64_t>(value)))
    std::snprintf(buf, sizeof buf, "%.0f %s", value, kUnits[unit]);
  else
    std::snprintf(buf, sizeof buf, "%.1f %s", value, kUnits[unit]);
  return buf;
}

Result<HttpResponse> http_get(const std::string& url, const std::string& accept,
                              const net::TlsTrust& trust, const HttpHooks& hooks,
                              const HttpLimits& limits) {
  if (limits.https_only) {
    std::string scheme;
    for (char c : url.substr(0, url.find(':')))
      scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (url.find(':') == std::string::npos || scheme != "https")
      return make_error(ErrorCode::refused,
                        "The update download URL must use a secure protocol like `https`: " + url);
  }
  net::ensure_curl_initialised();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return make_error("could not create an HTTP request");
  Transfer t;
  t.curl = curl.get();
  t.hooks = &hooks;
  t.limits = &limits;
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
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, limits.https_only ? "https" : "http,https");
  // Redirects must lead to https even when the first URL may be plain http.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.low_speed_seconds);
  // libcurl calls the progress function only while this is off; otherwise a cancellation would go
  // unnoticed.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  net::apply_trust(h, trust, url);

  const CURLcode rc = curl_easy_perform(h);
  // Must come before the tests of rc, where a size abort would look like a network error.
  if (t.too_large)
    return make_error(
        ErrorCode::refused,
        "The download from " + url + " is larger than the limit of " + size_text(limits.max_bytes));
  if (rc == CURLE_ABORTED_BY_CALLBACK)
    return make_error(ErrorCode::cancelled, "The download from " + url + " was cancelled");
  if (rc == CURLE_OPERATION_TIMEDOUT)
    return make_error(ErrorCode::network,
                      "The download from " + url + " stalled: less than " +
                          size_text(static_cast<std::uint64_t>(limits.low_speed_bytes)) +
                          " a second for " + std::to_string(limits.low_speed_seconds) + " seconds");
  if (rc != CURLE_OK) {
    std::string message = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    while (!message.empty() && message.back() == '\n') message.pop_back();
    return make_error(ErrorCode::network,
                      "error sending request for url (" + url + "): " + message);
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.response.status);
  t.response.content_length = t.content_length;
  // An empty 2xx body may never reach on_body, so on_start is made up for here; the started flag
  // prevents a second call.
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
  // 404 gives "404 Not Found", while 418 is not in the table and gives "418".
  for (const auto& r : kReasons)
    if (r.code == status) return std::to_string(status) + " " + r.text;
  return std::to_string(status);
}

}  // namespace quorlan::updater
