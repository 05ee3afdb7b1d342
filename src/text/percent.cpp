/*
 * Handles percent escapes in single, stateless passes: the decoder and the checker accept the same
 * escapes through hexValue, while the encoder expects bytes that are already decoded.
 */
#include "text/percent.hpp"

#include "text/ascii.hpp"

namespace text {
namespace {

// Bytes that the canonical path form keeps as they are.
constexpr bool keepsInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '$': case '&': case '+': case ',':
    case '/': case ':': case ';': case '=': case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

// Appends to out, which on failure keeps what was decoded before the bad escape. Decoded output is
// not scanned again, so %2541 gives %41.
bool percentDecode(std::string_view in, std::string& out, bool plusAsSpace, std::string* badEscape) {
  out.reserve(out.size() + in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      int hi = i + 1 < in.size() ? hexValue(in[i + 1]) : -1;
      int lo = i + 2 < in.size() ? hexValue(in[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        if (badEscape) *badEscape = std::string(in.substr(i, 3));
        return false;
      }
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plusAsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return true;
}

bool validPercentEscapes(std::string_view in) {
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') continue;
    // With the two bytes checked here, the step of 2 plus the loop's own increment passes the
    // whole escape.
    if (i + 2 >= in.size() || hexValue(in[i + 1]) < 0 || hexValue(in[i + 2]) < 0) return false;
    i += 2;
  }
  return true;
}

// '%' is not a kept byte, so text that still holds escapes gets them encoded twice: %20 becomes
// %2520.
void appendCanonicalPath(std::string& out, std::string_view decoded) {
  static constexpr char kHexUpper[] = "0123456789ABCDEF";
  for (char ch : decoded) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (keepsInPath(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHexUpper[c >> 4];
      out += kHexUpper[c & 15];
    }
  }
}

}  // namespace text
