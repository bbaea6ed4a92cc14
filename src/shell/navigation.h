// What the window may show. The window holds the app's own page and nothing
// else: navigations stay on the trusted page origins (the embedded page's
// "quorlan://app", plus the development server's origin in development
// builds); a link the user clicked that leads elsewhere goes to the system's
// opener instead; every other navigation is refused. These rules are pure so
// they can be tested without a webview; the backend only gathers the facts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlan::shell {

// The origin of an absolute hierarchical URL: "scheme://host[:port]" with the
// scheme and host lower-cased, e.g. "quorlan://app/index.html" ->
// "quorlan://app". nullopt for URLs without an authority (about:, data:,
// javascript:), with user information ("https://app@evil"), or with spaces,
// control characters or backslashes.
std::optional<std::string> url_origin(std::string_view url);

// The origins whose pages may be shown and may call the host: the embedded
// page's origin, and the origin of `dev_url` when it is non-empty.
std::vector<std::string> trusted_page_origins(std::string_view dev_url);

// True when `url`'s origin is one of `trusted`.
bool has_trusted_origin(std::string_view url, const std::vector<std::string>& trusted);

// URL patterns ("quorlan://app/*") that limit injected page scripts to `trusted`.
std::vector<std::string> script_allow_list(const std::vector<std::string>& trusted);

enum class NavigationVerdict {
  allow,           // the window loads it
  open_in_opener,  // the window stays; the URL goes to the opener under its rules
  refuse,          // nothing happens
};

struct NavigationRequest {
  std::string_view url;       // where the navigation leads
  bool main_frame = true;     // false for a frame inside the page
  bool link_click = false;    // started by clicking a link
  bool user_gesture = false;  // the user's input started it
};

NavigationVerdict decide_navigation(const NavigationRequest& request,
                                    const std::vector<std::string>& trusted);

// A request for a new window (window.open, target "_blank"): only one the
// user started reaches the opener; the window itself never opens another.
NavigationVerdict decide_new_window(bool user_gesture);

}  // namespace quorlan::shell
