#include "shell/opener.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "common/hex.h"

namespace quorlan::shell {
namespace {

// A query member's name as a mail program reads it: percent-decoded once, up
// to a decoded NUL (where C text ends), without surrounding blanks, lower-cased.
std::string member_name(std::string_view member) {
  const std::string_view raw = member.substr(0, member.find('='));
  std::string name;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const int hi = raw[i] == '%' && i + 2 < raw.size() ? hex_value(raw[i + 1]) : -1;
    const int lo = hi >= 0 ? hex_value(raw[i + 2]) : -1;
    if (lo >= 0) {
      name += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      name += raw[i];
    }
  }
  name = name.substr(0, name.find('\0'));
  const auto blank = [](unsigned char c) { return c <= 0x20 || c == 0x7f; };
  while (!name.empty() && blank(name.back())) name.pop_back();
  const auto first = std::find_if_not(name.begin(), name.end(), blank);
  name.erase(name.begin(), first);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

// Mail programs attach the files named by "attach" or "attachment" members,
// which would let a link send the user's files away; subject, body, cc, bcc
// and the like stay allowed.
Status check_mailto_query(std::string_view url) {
  const auto question = url.find('?');
  if (question == std::string_view::npos) return {};
  std::string_view query = url.substr(question + 1);
  query = query.substr(0, query.find('#'));
  while (true) {
    const auto end = query.find_first_of("&;");
    const std::string name = member_name(query.substr(0, end));
    if (name == "attach" || name == "attachment") {
      return make_error("The mailto URL asks to attach a file (\"" + name +
                        "\"), which is not allowed");
    }
    if (end == std::string_view::npos) return {};
    query.remove_prefix(end + 1);
  }
}

}  // namespace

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
  if (scheme == "mailto") return check_mailto_query(url);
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
    reply.reject(not_available(call.op));
    return;
  }
  const auto url = call.args.find("url");
  if (url == call.args.end() || !url->is_string()) {
    reply.reject(make_error(ErrorCode::invalid_argument, "opener.open_url needs a \"url\" text"));
    return;
  }
  const std::string& text = url->get_ref<const std::string&>();
  if (auto allowed = check_openable_url(text); !allowed) {
    reply.reject(std::move(allowed).error());
    return;
  }
  if (auto launched = launcher_(text); !launched) {
    reply.reject(std::move(launched).error());
    return;
  }
  reply.resolve(nullptr);
}

}  // namespace quorlan::shell
