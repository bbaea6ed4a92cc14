#include "shell/opener.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace quorlan::shell {

Status check_openable_url(std::string_view url) {
  if (url.empty()) return make_error("The URL is empty");
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return make_error("The URL contains spaces or control characters");
  }
  // RFC 3986: scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
  const auto colon = url.find(':');
  const auto scheme_text = url.substr(0, colon);
  const bool well_formed = colon != std::string_view::npos && colon > 0 &&
                           std::isalpha(static_cast<unsigned char>(url[0])) &&
                           std::all_of(scheme_text.begin(), scheme_text.end(), [](unsigned char c) {
                             return std::isalnum(c) || c == '+' || c == '-' || c == '.';
                           });
  if (!well_formed) return make_error("The URL has no scheme");
  std::string scheme(scheme_text);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::array<std::string_view, 4> kAllowed{"http", "https", "mailto", "tel"};
  if (std::find(kAllowed.begin(), kAllowed.end(), scheme) == kAllowed.end()) {
    return make_error("The URL scheme \"" + scheme.substr(0, 32) +
                      "\" is not allowed (only http, https, mailto and tel)");
  }
  if ((scheme == "http" || scheme == "https") && url.substr(colon + 1, 2) != "//") {
    return make_error("The URL has no host");
  }
  return {};
}

std::vector<std::string> OpenerPlugin::page_scripts() const {
  // A primary-button click without Meta or Alt on a link that opens a new
  // window (target "_blank", or Ctrl or Shift held) and leads to another
  // origin with an allowed scheme is cancelled and opened by the system.
  return {R"js((() => {
  const allowed = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
    if (!link) return;
    let url;
    try { url = new URL(link.href, document.baseURI); } catch { return; }
    const newWindow = link.target === '_blank' || event.ctrlKey || event.shiftKey;
    if (!newWindow || !allowed.has(url.protocol) || url.origin === window.location.origin) return;
    event.preventDefault();
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorlan;
    if (handler) handler.postMessage({ op: 'opener.open_url', args: { url: url.href } }).catch(() => {});
  });
})();)js"};
}

void OpenerPlugin::handle(const Call& call, Reply reply) {
  if (call.op != "opener.open_url") {
    reply.reject(not_available_message(call.op));
    return;
  }
  const auto url = call.args.find("url");
  if (url == call.args.end() || !url->is_string()) {
    reply.reject("opener.open_url needs a \"url\" text");
    return;
  }
  const std::string& text = url->get_ref<const std::string&>();
  if (auto allowed = check_openable_url(text); !allowed) {
    reply.reject(allowed.error().message);
    return;
  }
  if (auto launched = launcher_(text); !launched) {
    reply.reject(launched.error().message);
    return;
  }
  reply.resolve(nullptr);
}

}  // namespace quorlan::shell
