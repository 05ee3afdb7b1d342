// Helpers shared by the escaping sources: byte classes, UTF-8 decoding and the text escapers
// that the automaton also uses on rewritten attribute text.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string>
#include <string_view>

#include "text/ascii.hpp"
#include "text/quote.hpp"
#include "tmpl/sink.hpp"
#include "tmpl/value.hpp"

namespace tmpl::esc::detail {

constexpr bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAsciiAlnum(char c) { return isAsciiAlpha(c) || isAsciiDigit(c); }
using text::hexValue;
constexpr bool isHexDigit(char c) { return hexValue(c) >= 0; }
// HTML white space.
constexpr bool isHtmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
constexpr char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether s[i...] begins with `lowerWord`, ASCII letters compared without case.
inline bool startsWithFold(std::string_view s, std::size_t i, std::string_view lowerWord) {
  if (i > s.size() || s.size() - i < lowerWord.size()) return false;
  for (std::size_t k = 0; k < lowerWord.size(); ++k)
    if (asciiLower(s[i + k]) != lowerWord[k]) return false;
  return true;
}

// Decodes one UTF-8 sequence at s[i]: returns its length and sets cp, or returns 0 when the byte
// at i does not begin a valid sequence (overlong forms, surrogates and truncation included).
inline std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& cp) {
  std::size_t len;
  cp = text::decodeUtf8(s, i, len);
  return cp == 0xFFFD && len == 1 ? 0 : len;
}

using text::appendUtf8;

// Lower-case, no leading zeros.
template <class Out>
void appendHex(Out& out, std::uint32_t v) {
  char buf[8];
  int n = 0;
  do {
    buf[n++] = "0123456789abcdef"[v & 0xF];
    v >>= 4;
  } while (v);
  while (n) out += buf[--n];
}

// Byte classes for the escapers' scans: non-zero for a byte that needs work.
using ByteFlags = std::array<std::uint8_t, 256>;

#if defined(__SSE2__)
using Block16 = __m128i;
inline __m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i bytes(char c) { return _mm_set1_epi8(c); }
// The first and the last eight of the n bytes at p (8 <= n <= 16), and the 16 bytes they make:
// the first eight, then the last eight.
struct Ends8 {
  std::uint64_t first, last;
  __m128i block;
};
inline Ends8 ends8(const char* p, std::size_t n) {
  Ends8 e;
  std::memcpy(&e.first, p, 8);
  std::memcpy(&e.last, p + n - 8, 8);
  e.block = _mm_set_epi64x(static_cast<long long>(e.last), static_cast<long long>(e.first));
  return e;
}
#else
struct Block16 {};
#endif

// Copies s to out when `block` finds no byte in it to stop at, and says whether it did: the
// common case of a short value that needs no escaping in one pass, without a scan and then a
// copy. Reads only the bytes of s. Makes no call (nor grows the output), so that it needs no
// registers saved.
template <class Block>
[[gnu::always_inline]] inline bool copyClean([[maybe_unused]] Block block, std::string_view s,
                                             [[maybe_unused]] Sink& out) {
#if defined(__SSE2__)
  const char* p = s.data();
  const std::size_t n = s.size();
  char* d = out.roomWithoutGrowing(n);
  if (d == nullptr) return false;
  if (n >= 16 && n <= 64) {
    unsigned m = 0;
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      __m128i v = load16(p + i);
      m |= block(v);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), v);
    }
    if (i < n) {
      __m128i v = load16(p + n - 16);
      m |= block(v);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + n - 16), v);
    }
    if (m != 0) return false;
    out.advance(n);
    return true;
  }
  if (n >= 8 && n < 16) {
    const Ends8 e = ends8(p, n);
    if (block(e.block) != 0) return false;
    std::memcpy(d, &e.first, 8);
    std::memcpy(d + n - 8, &e.last, 8);
    out.advance(n);
    return true;
  }
#endif
  return false;
}

// The first byte from p on whose flag is set, or end, where the text runs from lo to end.
// `block` gives, for 16 bytes, the bit mask of those that stop the scan (SSE2); without it,
// eight bytes a step. A last part shorter than 16 is read as the 16 bytes that end at `end` when
// the text is that long, else as two overlapping words: nothing outside the text is read.
template <class Block>
[[gnu::always_inline]] inline const char* scan(const ByteFlags& f, [[maybe_unused]] Block block,
                                               [[maybe_unused]] const char* lo, const char* p,
                                               const char* end) {
  auto at = [&](const char* q) { return f[static_cast<unsigned char>(*q)]; };
#if defined(__SSE2__)
  for (; end - p >= 16; p += 16)
    if (unsigned m = block(load16(p))) return p + __builtin_ctz(m);
  if (p == end) return end;
  auto left = static_cast<unsigned>(end - p);
  if (end - lo >= 16) {
    unsigned m = block(load16(end - 16)) >> (16 - left);
    return m ? p + __builtin_ctz(m) : end;
  }
  if (left >= 8) {
    unsigned m = block(ends8(p, left).block);
    if (m & 0xFF) return p + __builtin_ctz(m);
    return m ? end - 8 + __builtin_ctz(m >> 8) : end;
  }
  if (left >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, end - 4, 4);
    unsigned m = block(_mm_set_epi32(0, 0, static_cast<int>(b), static_cast<int>(a))) & 0xFF;
    if (m & 0xF) return p + __builtin_ctz(m);
    return m ? end - 4 + __builtin_ctz(m >> 4) : end;
  }
#else
  while (end - p >= 8 && !(at(p) | at(p + 1) | at(p + 2) | at(p + 3) | at(p + 4) | at(p + 5) |
                           at(p + 6) | at(p + 7)))
    p += 8;
#endif
  while (p != end && !at(p)) ++p;
  return p;
}

// Element text, RCDATA and quoted attribute values.
void escapeHtml(std::string_view s, Sink& out);
// Unquoted attribute values, without the rule for an empty value.
void escapeAttrUnquoted(std::string_view s, Sink& out);
// The same for the automaton's rewritten attribute text.
inline void escapeHtml(std::string_view s, std::string& out) {
  Sink k(out);
  escapeHtml(s, k);
}
inline void escapeAttrUnquoted(std::string_view s, std::string& out) {
  Sink k(out);
  escapeAttrUnquoted(s, k);
}
// Attribute text with its character references decoded.
std::string decodeEntities(std::string_view s);

// The value escapers, one per Escaper; each appends to `out`.
void urlFilter(std::string_view s, Sink& out);
void urlNormalize(std::string_view s, Sink& out);
void urlEscape(std::string_view s, Sink& out);
// The same as urlNormalize, or urlFilter then urlNormalize, followed by escapeHtml.
void urlNormalizeHtml(std::string_view s, Sink& out);
void urlFilterNormalizeHtml(std::string_view s, Sink& out);
void jsValue(const Value& v, Sink& out);
void jsString(std::string_view s, Sink& out);
void jsRegexp(std::string_view s, Sink& out);
void jsTemplate(std::string_view s, Sink& out);
void cssValue(std::string_view s, Sink& out);
void cssString(std::string_view s, Sink& out);
void attrName(std::string_view s, Sink& out);

}  // namespace tmpl::esc::detail
