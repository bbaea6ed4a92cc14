/*
 * Builds HTML text for pages: html_page() wraps a body in the shared frame, while escape_html()
 * and url_encode() prepare single values to be put into markup or URLs.
 */
#include "html.h"

namespace quorlan::service {

// Replaces both kinds of quote too, so the result also fits inside a quoted attribute. Call it
// once per value: a second pass would escape the ampersands the first one wrote.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string url_encode(std::string_view text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes from 128 up give an index of 0 to 15 below. The byte 0xC3 splits into
  // 12 and 3 and becomes %C3.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string html_page(std::string_view title, std::string_view body) {
  std::string out =
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>";
  out += escape_html(title);
  out +=
      " · Quorlan</title><style>"
      "body{font-family:system-ui,sans-serif;max-width:44rem;margin:2rem auto;padding:0 1rem;"
      "color:#1d2330;background:#f7f8fb}"
      "h1{font-size:1.5rem}table{border-collapse:collapse;width:100%}"
      "td,th{text-align:left;padding:.35rem .5rem;border-bottom:1px solid #dde1ea}"
      ".code{font-size:2.5rem;letter-spacing:.4rem;font-weight:700;font-family:monospace}"
      "button{font:inherit;padding:.3rem .8rem;cursor:pointer}"
      ".muted{color:#667085}a{color:#2f5bd3}"
      "</style></head><body>\n";
  // Added as it stands, unlike the title, which is escaped above.
  out += body;
  out += "\n</body></html>\n";
  return out;
}

}  // namespace quorlan::service
