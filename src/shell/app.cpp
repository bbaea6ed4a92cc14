/*
 * Collects plugins in registration order, refusing null, badly named and repeated ones before
 * taking them over, and extracts the bare host from an origin text.
 */
#include "shell/app.h"

namespace quorlan::shell {

Status Builder::plugin(std::unique_ptr<Plugin> plugin) {
  if (!plugin) return make_error("no plugin given");
  if (!is_valid_plugin_name(plugin->name())) {
    return make_error("invalid plugin name \"" + std::string(plugin->name()) + "\"");
  }
  for (const auto& p : plugins_) {
    if (p->name() == plugin->name()) {
      return make_error("plugin \"" + std::string(plugin->name()) + "\" registered twice");
    }
  }
  plugins_.push_back(std::move(plugin));
  return {};
}

std::string origin_host(std::string_view origin) {
  const auto sep = origin.find("://");
  if (sep == std::string_view::npos || sep == 0) return {};
  std::string_view rest = origin.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    return close == std::string_view::npos ? std::string{} : std::string(rest.substr(1, close - 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

}  // namespace quorlan::shell
