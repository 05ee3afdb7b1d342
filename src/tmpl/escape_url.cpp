// URL escapers: the scheme filter at the start of a URL, the normaliser before '?' / '#', and
// the encoder after them.
#include "tmpl/escape.hpp"
#include "tmpl/escape_detail.hpp"

namespace tmpl::esc::detail {

namespace {

void percent(std::string& out, unsigned char c) {
  out += '%';
  out += "0123456789abcdef"[c >> 4];
  out += "0123456789abcdef"[c & 0xF];
}

bool schemeAllowed(std::string_view scheme) {
  auto eq = [&](std::string_view w) {
    return scheme.size() == w.size() && startsWithFold(scheme, 0, w);
  };
  return eq("http") || eq("https") || eq("mailto");
}

}  // namespace

// <a href="{{.}}"> with `javascript:alert(1)` (any case, any other scheme): #ZgotmplZ
void urlFilter(std::string_view s, std::string& out) {
  std::size_t colon = s.find(':');
  if (colon != std::string_view::npos && s.substr(0, colon).find('/') == std::string_view::npos &&
      !schemeAllowed(s.substr(0, colon))) {
    out += '#';
    out += kUnsafeMarker;
    return;
  }
  out.append(s);
}

// <a href="/{{.}}"> with `x" onclick="y`: /x%22%20onclick=%22y
void urlNormalize(std::string_view s, std::string& out) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool keep =
        isAsciiAlnum(c) ||
        (c != '\0' && std::string_view("@-._~!#$&*+,/:;=?[]").find(c) != std::string_view::npos) ||
        (c == '%' && i + 2 < s.size() && isHexDigit(s[i + 1]) && isHexDigit(s[i + 2]));
    if (!keep) {
      out.append(s.substr(run, i - run));
      percent(out, static_cast<unsigned char>(c));
      run = i + 1;
    }
  }
  out.append(s.substr(run));
}

// <a href="/find?q={{.}}"> with `a&admin=1`: a%26admin%3d1
void urlEscape(std::string_view s, std::string& out) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (isAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~') continue;
    out.append(s.substr(run, i - run));
    percent(out, static_cast<unsigned char>(c));
    run = i + 1;
  }
  out.append(s.substr(run));
}

}  // namespace tmpl::esc::detail
