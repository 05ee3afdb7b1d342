// Socket addresses as text (peer addresses in requests, the listening address) and the parsing of
// listen addresses such as ":1337" or "127.0.0.1:0".
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace http {

// An IPv4 or IPv6 socket address, small enough to keep per connection.
union SocketAddress {
  sockaddr any;
  sockaddr_in v4;
  sockaddr_in6 v6;
};

// The IP address alone: dotted IPv4 (also for IPv4-mapped IPv6), else RFC 5952 text with
// "%zone" for a scoped address.
void appendIp(std::string& out, const SocketAddress& a);
// "ip:port", an IPv6 address in square brackets.
void appendIpPort(std::string& out, const SocketAddress& a);

// A listen address "host:port"; an empty host means every local address.
struct ListenAddress {
  bool anyHost = false;
  SocketAddress addr{};  // for a given host; port set in either case
  std::uint16_t port = 0;
};
std::optional<ListenAddress> parseListenAddress(std::string_view text);

}  // namespace http
