/*
 * Builds the JSON and HTML answers of the routes and takes apart JSON and form bodies. Errors go
 * through send_error to send_json and so share one shape. A route calls json_object_body first and
 * passes its result to text_member; when either returns nothing, c.res already holds the 400
 * answer and the route only has to return.
 */
#include "http_util.h"

#include <openssl/crypto.h>

#include "common/hex.h"
#include "html.h"

namespace quorlan::service {

void send_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  // With the replace handler, invalid UTF-8 in a string becomes U+FFFD; the default handler would
  // throw here.
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& message) {
  send_json(res, status, Json{{"error", message}});
}

void send_html(httplib::Response& res, int status, const std::string& title,
               const std::string& body) {
  res.status = status;
  // default-src does not cover form-action and frame-ancestors, so both are named.
  res.set_header(
      "Content-Security-Policy",
      "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; img-src 'self'; "
      "form-action 'self'; frame-ancestors 'none'");
  // Pages carry team data and one-time secrets: kept by no cache, named to no other site.
  res.set_header("Referrer-Policy", "same-origin");
  // set_header adds a field and does not overwrite, so a caller's own Cache-Control is left as the
  // only one.
  if (!res.has_header("Cache-Control")) res.set_header("Cache-Control", "no-store");
  res.set_content(html_page(title, body), "text/html; charset=utf-8");
}

std::string status_text(int status) {
  switch (status) {
    case 400:
      return "Bad request";
    case 401:
      return "Not authenticated";
    case 403:
      return "Forbidden";
    case 404:
      return "Not found";
    case 405:
      return "Method not allowed";
    case 408:
      return "Request timed out";
    case 413:
      return "Request body too large";
    case 414:
      return "Request address too long";
    case 415:
      return "Unsupported media type";
    case 431:
      return "Request header fields too large";
    case 429:
      return "Too many requests";
    default:
      return status >= 500 ? "Internal server error" : "Request failed";
  }
}

std::optional<Json> json_object_body(Ctx& c) {
  // With exceptions off, a parse failure, an empty body included, gives a discarded value.
  Json body = Json::parse(c.req.body, nullptr, false);
  if (body.is_discarded()) {
    send_error(c.res, 400, "Request body is not valid JSON");
    return std::nullopt;
  }
  if (!body.is_object()) {
    send_error(c.res, 400, "Request body must be a JSON object");
    return std::nullopt;
  }
  return body;
}

std::optional<std::string> text_member(Ctx& c, const Json& body, const char* name,
                                       size_t max_size) {
  auto it = body.find(name);
  if (it == body.end() || it->is_null()) {
    send_error(c.res, 400, std::string("`") + name + "` is required");
    return std::nullopt;
  }
  if (!it->is_string()) {
    send_error(c.res, 400, std::string("`") + name + "` must be a text");
    return std::nullopt;
  }
  // The limit counts UTF-8 bytes, not characters.
  if (it->get_ref<const std::string&>().size() > max_size) {
    send_error(c.res, 400, std::string("`") + name + "` is too long");
    return std::nullopt;
  }
  return it->get<std::string>();
}

bool same_secret(const std::string& a, const std::string& b) {
  // CRYPTO_memcmp reads the same count from both sides, so the sizes must match first.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

namespace {
// Decodes one name or value: "a%2Bb+c" becomes "a+b c". A percent sign without two hex digits
// after it stays as it is, so "100%" is unchanged.
std::string form_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
               hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}
}  // namespace

// Splits before decoding, so an encoded %26 or %3D stays inside its value. "a=1&&b" gives a="1"
// and b="": empty pairs are skipped, and a repeated name keeps all its values.
httplib::Params parse_form(const std::string& body) {
  httplib::Params out;
  size_t start = 0;
  while (start <= body.size()) {
    size_t amp = body.find('&', start);
    if (amp == std::string::npos) amp = body.size();
    std::string_view pair(body.data() + start, amp - start);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      out.emplace(form_decode(pair.substr(0, eq)),
                  eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1)));
    }
    start = amp + 1;
  }
  return out;
}

}  // namespace quorlan::service
