#include "text/quote.hpp"

namespace text {

char32_t decodeUtf8(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  len = 1;
  if (c < 0x80) return c;
  std::size_t n;
  char32_t cp;
  char32_t min;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0xFFFD;
  }
  if (i + n > s.size()) return 0xFFFD;
  for (std::size_t k = 1; k < n; ++k) {
    unsigned char d = b(k);
    if ((d & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (d & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  len = n;
  return cp;
}

bool validUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    char32_t cp = decodeUtf8(s, i, len);
    if (cp == 0xFFFD && len == 1) return false;
    i += len;
  }
  return true;
}

namespace {

// Printable outside ASCII: letters, marks, numbers, punctuation and symbols. Without Unicode
// tables we refuse the ranges that hold the other categories (controls, format characters,
// separators other than the ASCII space, private use, noncharacters, unassigned planes).
bool printableNonAscii(char32_t c) {
  if (c >= 0x80 && c <= 0xA0) return false;  // C1 controls, no-break space (Zs)
  if (c == 0xAD) return false;               // soft hyphen (Cf)
  if (c >= 0x600 && c <= 0x605) return false;
  if (c == 0x61C || c == 0x6DD || c == 0x70F || c == 0x180E) return false;
  if (c == 0x1680) return false;  // ogham space mark (Zs)
  if (c >= 0x2000 && c <= 0x200F) return false;  // spaces and zero-width format characters
  if (c >= 0x2028 && c <= 0x202F) return false;  // separators, bidi controls, narrow nbsp
  if (c >= 0x205F && c <= 0x206F) return false;
  if (c == 0x3000) return false;
  if (c >= 0xD800 && c <= 0xF8FF) return false;  // surrogates, private use
  if (c >= 0xFDD0 && c <= 0xFDEF) return false;  // noncharacters
  if (c == 0xFEFF) return false;
  if (c >= 0xFFF0 && c <= 0xFFFB) return false;
  if ((c & 0xFFFE) == 0xFFFE) return false;  // noncharacters at the end of each plane
  if (c >= 0xE0000) return false;            // tags, variation selectors supplement, private use
  if (c >= 0x30000 && c < 0xE0000) return false;  // unassigned planes
  return true;
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\a': out += "\\a"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\v': out += "\\v"; continue;
        default: break;
      }
      if (c < 0x20 || c == 0x7F) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      } else {
        out += static_cast<char>(c);
      }
      continue;
    }
    std::size_t len;
    char32_t cp = decodeUtf8(s, i, len);
    if (cp == 0xFFFD && len == 1) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      ++i;
      continue;
    }
    if (printableNonAscii(cp)) {
      out.append(s.substr(i, len));
    } else if (cp < 0x10000) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 15];
    } else {
      out += "\\U";
      for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 15];
    }
    i += len;
  }
  out += '"';
}

std::string quoted(std::string_view s) {
  std::string out;
  appendQuoted(out, s);
  return out;
}

}  // namespace text
