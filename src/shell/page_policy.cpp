/*
 * Builds the policy text from the origins of the given URLs, dropping duplicates but keeping their
 * order. Order matters because the first origin kept is also the one allowed for pictures.
 */
#include "shell/page_policy.h"

#include <algorithm>

#include "shell/navigation.h"

namespace quorlan::shell {

namespace {

// The origin of `url` for a policy source: user information (a DSN's key) is
// dropped, and anything a source may not hold (";", ",", quotes) refuses it.
std::optional<std::string> source_origin(std::string_view url) {
  std::string text(url);
  if (const size_t sep = text.find("://"); sep != std::string::npos) {
    const size_t end = text.find_first_of("/?#", sep + 3);
    const size_t at = text.rfind('@', end == std::string::npos ? text.npos : end);
    if (at != std::string::npos && at > sep) text.erase(sep + 3, at - sep - 2);
  }
  auto origin = url_origin(text);
  if (!origin || origin->find_first_of(";,'\"") != std::string::npos) return std::nullopt;
  return origin;
}

}  // namespace

std::string page_content_security_policy(const std::vector<std::string>& connect_origins) {
  std::vector<std::string> origins;
  for (const auto& url : connect_origins) {
    auto o = source_origin(url);
    if (o && std::find(origins.begin(), origins.end(), *o) == origins.end())
      origins.push_back(std::move(*o));
  }
  std::string connect = "connect-src";
  for (const auto& o : origins) connect += " " + o;
  // 'none' is valid only as the sole source, so it is added just when the list is empty.
  if (origins.empty()) connect += " 'none'";
  std::string img = "img-src 'self' data:";
  if (!origins.empty()) img += " " + origins.front();
  return "default-src 'self'; script-src 'self'; style-src 'self'; " + connect + "; " + img +
         "; object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'";
}

}  // namespace quorlan::shell
