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

std::uint16_t origin_port(std::string_view origin) {
  constexpr std::string_view kHttps = "https://";
  if (!origin.starts_with(kHttps) || origin_host(origin).empty()) return 0;
  std::string_view rest = origin.substr(kHttps.size());
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (const auto close = rest.rfind(']'); close != std::string_view::npos) {
    rest = rest.substr(close + 1);
  }
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return 443;
  const std::string_view digits = rest.substr(colon + 1);
  if (digits.empty() || digits.size() > 5) return 0;
  unsigned port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  return port >= 1 && port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
}

}  // namespace quorlan::shell
