// Address text forms.
#include "http/address.hpp"

#include <arpa/inet.h>
#include <net/if.h>

#include <charconv>
#include <cstring>

namespace http {
namespace {

void appendV4(std::string& out, const unsigned char* b) {
  for (int i = 0; i < 4; ++i) {
    if (i) out += '.';
    // Three digits are the most a byte needs, and to_chars adds no terminator, so r.ptr alone
    // marks the end of the text.
    char buf[4];
    auto r = std::to_chars(buf, buf + 4, static_cast<unsigned>(b[i]));
    out.append(buf, r.ptr);
  }
}

void appendV6(std::string& out, const in6_addr& a, std::uint32_t scope) {
  const unsigned char* b = a.s6_addr;
  unsigned words[8];
  // The address is in network byte order: bytes 0x20 and 0x01 give the word 0x2001.
  for (int i = 0; i < 8; ++i) words[i] = (static_cast<unsigned>(b[2 * i]) << 8) | b[2 * i + 1];
  // The longest run of two or more zero words becomes "::" (the first of equal runs).
  int bestStart = -1, bestLen = 0;
  for (int i = 0; i < 8;) {
    if (words[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && words[j] == 0) ++j;
    if (j - i > bestLen && j - i >= 2) {
      bestStart = i;
      bestLen = j - i;
    }
    i = j;
  }
  for (int i = 0; i < 8; ++i) {
    // For 2001:db8:0:0:0:0:0:1 the run starts at word 2 with length 5: "::" is written, i becomes
    // 6, and the loop's own increment goes on to word 7, giving "2001:db8::1".
    if (i == bestStart) {
      out.append("::");
      i += bestLen - 1;
      continue;
    }
    // The word right after the run gets no colon, since "::" already separates it. Without a run
    // the sum is -1, which matches no index.
    if (i > 0 && i != bestStart + bestLen) out += ':';
    char buf[5];
    auto r = std::to_chars(buf, buf + 5, words[i], 16);
    out.append(buf, r.ptr);
  }
  if (scope != 0) {
    out += '%';
    char name[IF_NAMESIZE];
    // An index that names no interface now is written as its number.
    if (::if_indextoname(scope, name) != nullptr) {
      out.append(name);
    } else {
      char buf[12];
      auto r = std::to_chars(buf, buf + sizeof buf, scope);
      out.append(buf, r.ptr);
    }
  }
}

bool isV4Mapped(const in6_addr& a) {
  static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(a.s6_addr, prefix, 12) == 0;
}

std::uint16_t portOf(const SocketAddress& a) {
  return ntohs(a.any.sa_family == AF_INET6 ? a.v6.sin6_port : a.v4.sin_port);
}

}  // namespace

void appendIp(std::string& out, const SocketAddress& a) {
  if (a.any.sa_family == AF_INET) {
    appendV4(out, reinterpret_cast<const unsigned char*>(&a.v4.sin_addr));
  } else if (a.any.sa_family == AF_INET6) {
    if (isV4Mapped(a.v6.sin6_addr)) {
      appendV4(out, a.v6.sin6_addr.s6_addr + 12);
    } else {
      appendV6(out, a.v6.sin6_addr, a.v6.sin6_scope_id);
    }
  }
}

void appendIpPort(std::string& out, const SocketAddress& a) {
  // This must agree with the choice in appendIp: a mapped address comes out dotted, so it takes no
  // brackets.
  bool brackets = a.any.sa_family == AF_INET6 && !isV4Mapped(a.v6.sin6_addr);
  if (brackets) out += '[';
  appendIp(out, a);
  if (brackets) out += ']';
  out += ':';
  char buf[6];
  auto r = std::to_chars(buf, buf + sizeof buf, portOf(a));
  out.append(buf, r.ptr);
}

std::optional<ListenAddress> parseListenAddress(std::string_view text) {
  // Splitting at the last colon keeps those of an IPv6 host together: "[::1]:80" gives "[::1]" and
  // "80".
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  std::string_view port = text.substr(colon + 1);
  unsigned p = 0;
  if (port.empty()) return std::nullopt;
  auto r = std::from_chars(port.data(), port.data() + port.size(), p);
  // Digits must fill the whole port, so "80x" is refused; 70000 parses but fails the range check.
  if (r.ec != std::errc() || r.ptr != port.data() + port.size() || p > 65535) return std::nullopt;
  ListenAddress out;
  out.port = static_cast<std::uint16_t>(p);
  if (host.empty()) {
    out.anyHost = true;
    return out;
  }
  // inet_pton needs a terminated string, which a view does not promise. It takes numeric addresses
  // only, so a host name such as "localhost" gives nullopt.
  std::string h(host);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') {
    h = h.substr(1, h.size() - 2);
    if (::inet_pton(AF_INET6, h.c_str(), &out.addr.v6.sin6_addr) != 1) return std::nullopt;
    out.addr.v6.sin6_family = AF_INET6;
    out.addr.v6.sin6_port = htons(out.port);
    return out;
  }
  if (::inet_pton(AF_INET, h.c_str(), &out.addr.v4.sin_addr) != 1) return std::nullopt;
  out.addr.v4.sin_family = AF_INET;
  out.addr.v4.sin_port = htons(out.port);
  return out;
}

}  // namespace http
