#pragma once
// Small helpers for the website pages. Everything shown goes through escape().

#include <string>
#include <string_view>

namespace quorlan::service {

std::string escape_html(std::string_view text);
// Percent-encodes all but A-Z a-z 0-9 - _ . ~ (for URL path segments and query values).
std::string url_encode(std::string_view text);
// A complete page with the shared head and style; `body` must already be escaped.
std::string html_page(std::string_view title, std::string_view body);

}  // namespace quorlan::service
