#pragma once
// Who a request comes from. Behind a reverse proxy every connection comes from
// the proxy, which names the client in a Forwarded or X-Forwarded-For header;
// those headers are believed only from the proxies the service was told to
// trust (--trusted-proxy), since any client can send them. Rate limits count
// an IPv4 client by its address and an IPv6 client by its /64 network, which
// is what one subscriber is given.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

#include "common/result.h"

namespace quorlan::service {

// An IP address as 16 bytes; IPv4 addresses are held IPv4-mapped (::ffff:a.b.c.d).
using IpBytes = std::array<std::uint8_t, 16>;

// The bytes of an IPv4 or IPv6 address in text form ("[v6]" brackets allowed); nothing otherwise.
std::optional<IpBytes> parse_ip(std::string_view text);
// The usual text of an address: dotted IPv4 for IPv4 (also IPv4-mapped), RFC 5952 IPv6 otherwise.
std::string ip_text(const IpBytes& ip);

// A network: an address and a prefix length, e.g. 10.0.0.0/8 or 2001:db8::/32.
struct Network {
  IpBytes base{};
  int prefix = 128;  // over the 16 bytes, so IPv4's /24 is 96 + 24
  bool contains(const IpBytes& ip) const;
};
// "ADDR" (a single address) or "ADDR/PREFIX".
Result<Network> parse_network(std::string_view text);

class TrustedProxies {
 public:
  Status add(std::string_view network);
  bool contains(std::string_view address) const;
  bool empty() const { return networks_.empty(); }

 private:
  std::vector<Network> networks_;
};

// The address a request comes from. That is `peer` (the connection's other end)
// unless `peer` is a trusted proxy; then the hops the proxies appended to
// Forwarded (or, without it, X-Forwarded-For) are walked from the nearest, and
// the first address that is not a trusted proxy is the client. A hop that is
// not an address (a hidden or "unknown" one) ends the walk at the last trusted
// proxy. Addresses come back in ip_text() form.
std::string client_address(std::string_view peer, const httplib::Headers& headers,
                           const TrustedProxies& proxies);

// The key a client is counted under by rate limits: an IPv4 address as it is,
// an IPv6 address as its /64 network ("2001:db8:1:2::/64").
std::string client_key(std::string_view address);
// The key of the client a request comes from (the server has put that client's
// address, proxies resolved, into req.remote_addr). Routes count clients by it.
std::string client_key(const httplib::Request& req);

}  // namespace quorlan::service
