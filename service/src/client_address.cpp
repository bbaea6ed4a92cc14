/*
 * Works out which address a request came from and turns it into a key for counting. client_address
 * starts at the connection's peer and, as long as the current address lies in a trusted network,
 * moves on to the next hop named by the proxy headers. Address tests go through parse_ip, which
 * brings IPv4 and IPv6 to one 16-byte form, so a single prefix comparison serves both.
 * TrustedProxies takes no lock, so its networks must be added before threads read them.
 */
#include "client_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

namespace quorlan::service {
namespace {

// Bytes 0 to 11 of an IPv4 address in the 16-byte form; its own four bytes follow. parse_ip writes
// this prefix and is_mapped_v4 tests for it.
constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool is_mapped_v4(const IpBytes& ip) { return std::memcmp(ip.data(), kMapped, 12) == 0; }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The parts of a comma-separated header list, in order, across every line of that header.
std::vector<std::string_view> list_items(const httplib::Headers& headers, const std::string& name) {
  std::vector<std::string_view> out;
  auto [first, last] = headers.equal_range(name);
  for (auto it = first; it != last; ++it) {
    std::string_view line = it->second;
    size_t start = 0;
    // The test is <= so that an empty last part still counts: "a," gives "a" and an empty item.
    // client_address stops at an empty item rather than skipping a hop.
    while (start <= line.size()) {
      size_t comma = line.find(',', start);
      if (comma == std::string_view::npos) comma = line.size();
      out.push_back(trim_blanks(line.substr(start, comma - start)));
      start = comma + 1;
    }
  }
  return out;
}

// The node of a Forwarded element's for= parameter without quotes and port:
// for=192.0.2.60, for="192.0.2.60:4711", for="[2001:db8::1]:4711".
std::string_view forwarded_for(std::string_view element) {
  size_t start = 0;
  while (start <= element.size()) {
    size_t semi = element.find(';', start);
    if (semi == std::string_view::npos) semi = element.size();
    std::string_view pair = trim_blanks(element.substr(start, semi - start));
    start = semi + 1;
    // The length test comes first because the comparison reads four characters. The parameter name
    // matches in any letter case.
    if (pair.size() < 4 || !std::equal(pair.begin(), pair.begin() + 4, "for=", [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        }))
      continue;
    std::string_view node = pair.substr(4);
    if (node.size() >= 2 && node.front() == '"' && node.back() == '"')
      node = node.substr(1, node.size() - 2);
    // The brackets stay on, since parse_ip removes them; a port behind them is dropped. A missing
    // "]" gives empty text, which parse_ip refuses.
    if (!node.empty() && node.front() == '[') {
      size_t close = node.find(']');
      return close == std::string_view::npos ? std::string_view() : node.substr(0, close + 1);
    }
    if (size_t colon = node.find(':'); colon != std::string_view::npos)
      node = node.substr(0, colon);
    return node;
  }
  return {};
}

}  // namespace

std::optional<IpBytes> parse_ip(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  char buf[INET6_ADDRSTRLEN];
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  IpBytes ip{};
  // IPv4 goes into the last four bytes. An IPv4-mapped text is read by the IPv6 branch below but
  // yields the same 16 bytes, so both spellings compare equal.
  if (inet_pton(AF_INET, buf, ip.data() + 12) == 1) {
    std::memcpy(ip.data(), kMapped, 12);
    return ip;
  }
  if (inet_pton(AF_INET6, buf, ip.data()) == 1) return ip;
  return std::nullopt;
}

std::string ip_text(const IpBytes& ip) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (is_mapped_v4(ip))
    inet_ntop(AF_INET, ip.data() + 12, buf, sizeof buf);
  else
    inet_ntop(AF_INET6, ip.data(), buf, sizeof buf);
  return buf;
}

bool Network::contains(const IpBytes& ip) const {
  int full = prefix / 8, rest = prefix % 8;
  if (std::memcmp(ip.data(), base.data(), static_cast<size_t>(full)) != 0) return false;
  // For prefix 128 this return also keeps the code below from reading a byte 16.
  if (rest == 0) return true;
  // An IPv4 /20 is stored as prefix 116: 14 whole bytes are compared above, rest is 4, and 0xff <<
  // 4 cut to eight bits is the mask 0xf0.
  auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
  return (ip[static_cast<size_t>(full)] & mask) == (base[static_cast<size_t>(full)] & mask);
}

Result<Network> parse_network(std::string_view text) {
  auto bad = [&] {
    return make_error(ErrorCode::invalid_argument,
                      "\"" + std::string(text) + "\" is not an address or ADDRESS/PREFIX network");
  };
  size_t slash = text.find('/');
  auto ip = parse_ip(text.substr(0, slash));
  if (!ip) return bad();
  bool v4 = is_mapped_v4(*ip);
  int bits = v4 ? 32 : 128;
  if (slash != std::string_view::npos) {
    std::string_view p = text.substr(slash + 1);
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), bits);
    if (p.empty() || ec != std::errc() || end != p.data() + p.size() || bits < 0 ||
        bits > (v4 ? 32 : 128))
      return bad();
  }
  Network n;
  n.base = *ip;
  // Because of the 96, an IPv4 /0 still matches IPv4 addresses alone, while ::/0 has prefix 0 and
  // matches both families.
  n.prefix = v4 ? 96 + bits : bits;
  return n;
}

Status TrustedProxies::add(std::string_view network) {
  auto n = parse_network(network);
  if (!n) return std::move(n).error();
  networks_.push_back(*n);
  return {};
}

bool TrustedProxies::contains(std::string_view address) const {
  auto ip = parse_ip(address);
  return ip && std::any_of(networks_.begin(), networks_.end(),
                           [&](const Network& n) { return n.contains(*ip); });
}

std::string client_address(std::string_view peer, const httplib::Headers& headers,
                           const TrustedProxies& proxies) {
  auto peer_ip = parse_ip(peer);
  std::string current = peer_ip ? ip_text(*peer_ip) : std::string(peer);
  if (proxies.empty() || !proxies.contains(current)) return current;
  std::vector<std::string_view> hops;
  // The header's presence decides: X-Forwarded-For is then ignored, even if Forwarded names no
  // usable node.
  if (headers.count("Forwarded")) {
    for (auto element : list_items(headers, "Forwarded")) hops.push_back(forwarded_for(element));
  } else {
    hops = list_items(headers, "X-Forwarded-For");
  }
  // With trusted peer P1 and the list "A, B, P2", where P2 is trusted too, current goes from P1 to
  // P2 to B and stops there. A is not read, since B could have sent it itself.
  for (auto hop = hops.rbegin(); hop != hops.rend() && proxies.contains(current); ++hop) {
    auto ip = parse_ip(*hop);
    if (!ip) break;
    current = ip_text(*ip);
  }
  return current;
}

std::string client_key(std::string_view address) {
  auto ip = parse_ip(address);
  if (!ip) return std::string(address);
  if (is_mapped_v4(*ip)) return ip_text(*ip);
  std::fill(ip->begin() + 8, ip->end(), 0);
  return ip_text(*ip) + "/64";
}

std::string client_key(const httplib::Request& req) { return client_key(req.remote_addr); }

}  // namespace quorlan::service
