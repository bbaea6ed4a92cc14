// Whom a request comes from: forwarding headers believed only from trusted
// proxies, the walk through a chain of them, and IPv6 clients keyed by /64.
#include <gtest/gtest.h>

#include "client_address.h"

namespace quorlan::service {
namespace {

TEST(ClientAddress, ForwardingHeadersAreBelievedOnlyFromTrustedProxies) {
  TrustedProxies proxies;
  for (const char* n : {"10.0.0.1", "192.168.10.0/24", "fd00:1::/64"})
    ASSERT_TRUE(proxies.add(n).ok()) << n;
  struct Case {
    const char* name;
    std::string peer;
    httplib::Headers headers;
    std::string client;
  } cases[] = {
      {"direct client, no header", "203.0.113.5", {}, "203.0.113.5"},
      {"direct client forging a header",
       "203.0.113.5",
       {{"X-Forwarded-For", "1.2.3.4"}},
       "203.0.113.5"},
      {"direct client forging Forwarded",
       "203.0.113.5",
       {{"Forwarded", "for=1.2.3.4"}},
       "203.0.113.5"},
      {"trusted proxy", "10.0.0.1", {{"X-Forwarded-For", "198.51.100.7"}}, "198.51.100.7"},
      {"trusted proxy in a network",
       "192.168.10.77",
       {{"X-Forwarded-For", "198.51.100.7"}},
       "198.51.100.7"},
      {"just outside the network",
       "192.168.11.1",
       {{"X-Forwarded-For", "198.51.100.7"}},
       "192.168.11.1"},
      {"trusted proxy without a header", "10.0.0.1", {}, "10.0.0.1"},
      {"client-sent hops before the proxy's are not believed",
       "10.0.0.1",
       {{"X-Forwarded-For", "6.6.6.6, 198.51.100.7"}},
       "198.51.100.7"},
      {"a chain of trusted proxies",
       "10.0.0.1",
       {{"X-Forwarded-For", "6.6.6.6, 198.51.100.7, 192.168.10.2"}},
       "198.51.100.7"},
      {"hops across header lines",
       "10.0.0.1",
       {{"X-Forwarded-For", "198.51.100.7"}, {"X-Forwarded-For", "192.168.10.2"}},
       "198.51.100.7"},
      {"a hop that is no address ends the walk",
       "10.0.0.1",
       {{"X-Forwarded-For", "198.51.100.7, unknown"}},
       "10.0.0.1"},
      {"Forwarded with port and quotes",
       "10.0.0.1",
       {{"Forwarded", "for=6.6.6.6, for=\"198.51.100.7:4711\";proto=https"}},
       "198.51.100.7"},
      {"Forwarded IPv6", "10.0.0.1", {{"Forwarded", "For=\"[2001:db8::7]:4711\""}}, "2001:db8::7"},
      {"Forwarded wins over X-Forwarded-For",
       "10.0.0.1",
       {{"Forwarded", "for=198.51.100.7"}, {"X-Forwarded-For", "198.51.100.8"}},
       "198.51.100.7"},
      {"hidden Forwarded node", "10.0.0.1", {{"Forwarded", "for=_hidden"}}, "10.0.0.1"},
      {"IPv6 proxy", "fd00:1::5", {{"X-Forwarded-For", "2001:db8::7"}}, "2001:db8::7"},
      {"IPv4-mapped peer is the IPv4 proxy",
       "::ffff:10.0.0.1",
       {{"X-Forwarded-For", "198.51.100.7"}},
       "198.51.100.7"},
      {"IPv4-mapped client is written as IPv4", "::ffff:203.0.113.5", {}, "203.0.113.5"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(client_address(c.peer, c.headers, proxies), c.client) << c.name;

  TrustedProxies none;
  EXPECT_EQ(client_address("10.0.0.1", {{"X-Forwarded-For", "198.51.100.7"}}, none), "10.0.0.1");
}

// An IPv6 client is keyed by its first 64 bits, so changing the lower half gives it no new key,
// while 2001:db8:1:3::1 differs in the fourth group and gets its own. The IPv4-mapped form has to
// become plain IPv4 first: its upper 64 bits are zero, so otherwise every such client would share
// ::/64.
TEST(ClientAddress, RateLimitKeysAreTheIPv4AddressOrTheIPv6Slash64) {
  struct Case {
    const char* address;
    const char* key;
  } cases[] = {
      {"203.0.113.5", "203.0.113.5"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::ffff:203.0.113.5", "203.0.113.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(client_key(c.address), c.key) << c.address;
}

TEST(ClientAddress, NetworksAreParsedStrictly) {
  for (const char* good : {"10.0.0.1", "10.0.0.0/8", "0.0.0.0/0", "::1", "2001:db8::/32", "::/0"})
    EXPECT_TRUE(parse_network(good).ok()) << good;
  // Prefixes must fit the address family, so 33 is too long for IPv4 and 129 for IPv6. A missing
  // octet, an empty or non-numeric prefix, a host name and a second slash are refused too.
  for (const char* bad : {"", "10.0.0.0/33", "10.0.0/8", "2001:db8::/129", "10.0.0.0/",
                          "10.0.0.0/x", "host.example", "10.0.0.0/8/8"}) {
    auto n = parse_network(bad);
    ASSERT_FALSE(n.ok()) << bad;
    EXPECT_NE(n.error().message.find("is not an address"), std::string::npos);
  }
  auto n = parse_network("10.1.0.0/16");
  ASSERT_TRUE(n.ok());
  EXPECT_TRUE(n->contains(*parse_ip("10.1.255.3")));
  EXPECT_FALSE(n->contains(*parse_ip("10.2.0.1")));
  EXPECT_FALSE(n->contains(*parse_ip("::a01:1")));  // not IPv4, though the bits agree
}

}  // namespace
}  // namespace quorlan::service
