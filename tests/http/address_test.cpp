// Peer addresses as text and the parsing of listen addresses.
#include "http/address.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// Starts from a zeroed structure, so fields that are not set here stay 0. The text must be a valid
// IPv6 literal, since the result of inet_pton is not looked at. The port is stored in network byte
// order, the scope as given.
http::SocketAddress v6(const char* text, unsigned short port, unsigned scope = 0) {
  http::SocketAddress a{};
  a.v6.sin6_family = AF_INET6;
  inet_pton(AF_INET6, text, &a.v6.sin6_addr);
  a.v6.sin6_port = htons(port);
  a.v6.sin6_scope_id = scope;
  return a;
}

// Each address is written twice, bare and with its port. IPv6 text gets brackets, which enclose
// the zone too, so the colon before the port cannot be taken for part of the address.
TEST(Address, PeerText) {
  http::SocketAddress four{};
  four.v4.sin_family = AF_INET;
  inet_pton(AF_INET, "192.0.2.7", &four.v4.sin_addr);
  four.v4.sin_port = htons(40000);
  struct {
    const char* label;
    http::SocketAddress addr;
    const char* ip;
    const char* ipPort;
  } cases[] = {
      {"IPv4", four, "192.0.2.7", "192.0.2.7:40000"},
      {"IPv4-mapped", v6("::ffff:192.0.2.7", 1), "192.0.2.7", "192.0.2.7:1"},
      {"loopback", v6("::1", 80), "::1", "[::1]:80"},
      {"unspecified", v6("::", 1337), "::", "[::]:1337"},
      {"longest zero run", v6("2001:db8:0:0:1:0:0:0", 2), "2001:db8:0:0:1::", "[2001:db8:0:0:1::]:2"},
      {"first of equal runs", v6("2001:db8:0:0:1:0:0:1", 2), "2001:db8::1:0:0:1", "[2001:db8::1:0:0:1]:2"},
      {"single zero word kept", v6("2001:db8:0:1:1:1:1:1", 2), "2001:db8:0:1:1:1:1:1", "[2001:db8:0:1:1:1:1:1]:2"},
      {"lower case, no leading zeros", v6("2001:0DB8::00AB", 2), "2001:db8::ab", "[2001:db8::ab]:2"},
      {"compatible form stays hex", v6("::102:304", 2), "::102:304", "[::102:304]:2"},
      {"zone without a name", v6("fe80::1", 9, 4000000), "fe80::1%4000000", "[fe80::1%4000000]:9"},
  };
  for (const auto& c : cases) {
    // Declared inside the loop, so text from an earlier row cannot end up in this comparison.
    std::string ip, ipPort;
    http::appendIp(ip, c.addr);
    http::appendIpPort(ipPort, c.addr);
    EXPECT_EQ(ip, c.ip) << c.label;
    EXPECT_EQ(ipPort, c.ipPort) << c.label;
  }
}

// Leaving out the host means any host, while the port is required: ":" fails. Port 0 is accepted,
// 70000 exceeds the 16-bit limit of 65535, and a host name such as localhost is refused.
TEST(Address, ListenAddresses) {
  struct {
    const char* text;
    bool ok;
    bool any;
    int family;
    unsigned port;
  } cases[] = {
      {":1337", true, true, 0, 1337},        {"127.0.0.1:0", true, false, AF_INET, 0},
      {"[::1]:8080", true, false, AF_INET6, 8080}, {"1337", false, false, 0, 0},
      {":", false, false, 0, 0},             {":70000", false, false, 0, 0},
      {"localhost:80", false, false, 0, 0},  {"[::1:80", false, false, 0, 0},
  };
  for (const auto& c : cases) {
    auto got = http::parseListenAddress(c.text);
    ASSERT_EQ(got.has_value(), c.ok) << c.text;
    // Rows that expect a refusal end here, as there is no value to read.
    if (!got) continue;
    EXPECT_EQ(got->anyHost, c.any) << c.text;
    EXPECT_EQ(got->port, c.port) << c.text;
    // Without a host the row's family of 0 is only a filler, so it is not compared.
    if (!c.any) EXPECT_EQ(got->addr.any.sa_family, c.family) << c.text;
  }
}

}  // namespace
