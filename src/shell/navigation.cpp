/*
 * Decides where a navigation may go by comparing origins as exact text. url_origin() reduces a URL
 * to a lower-cased origin or to nothing, and both the trusted list's development entry and each
 * checked URL pass through it, so the two sides have the same form. A URL without an origin
 * therefore never counts as trusted.
 */
#include "shell/navigation.h"

#include <algorithm>
#include <cctype>

#include "shell/app.h"

namespace quorlan::shell {
namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

std::optional<std::string> url_origin(std::string_view url) {
  for (unsigned char c : url) {
    // Browsers read a backslash in a web URL as a slash, so they could see a different host than
    // the search below does.
    if (c <= 0x20 || c == 0x7f || c == '\\') return std::nullopt;
  }
  // RFC 3986: scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then "://".
  const auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0 ||
      !std::isalpha(static_cast<unsigned char>(url[0]))) {
    return std::nullopt;
  }
  const std::string_view scheme = url.substr(0, sep);
  if (!std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
      })) {
    return std::nullopt;
  }
  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string origin;
  origin.reserve(sep + 3 + authority.size());
  for (char c : scheme) origin += lower(c);
  origin += "://";
  for (char c : authority) origin += lower(c);
  return origin;
}

std::vector<std::string> trusted_page_origins(std::string_view dev_url) {
  std::vector<std::string> origins{kAppOrigin};
  if (!dev_url.empty()) {
    if (auto dev = url_origin(dev_url)) origins.push_back(std::move(*dev));
  }
  return origins;
}

bool has_trusted_origin(std::string_view url, const std::vector<std::string>& trusted) {
  const auto origin = url_origin(url);
  return origin && std::find(trusted.begin(), trusted.end(), *origin) != trusted.end();
}

std::vector<std::string> script_allow_list(const std::vector<std::string>& trusted) {
  std::vector<std::string> patterns;
  patterns.reserve(trusted.size());
  for (const auto& origin : trusted) patterns.push_back(origin + "/*");
  return patterns;
}

NavigationVerdict decide_navigation(const NavigationRequest& request,
                                    const std::vector<std::string>& trusted) {
  // Trust is tested first, so trusted pages load in frames and without a user gesture too.
  if (has_trusted_origin(request.url, trusted)) return NavigationVerdict::allow;
  // Only the user's own click on a link in the page itself leaves for the opener.
  if (request.main_frame && request.link_click && request.user_gesture) {
    return NavigationVerdict::open_in_opener;
  }
  return NavigationVerdict::refuse;
}

NavigationVerdict decide_new_window(bool user_gesture) {
  return user_gesture ? NavigationVerdict::open_in_opener : NavigationVerdict::refuse;
}

}  // namespace quorlan::shell
