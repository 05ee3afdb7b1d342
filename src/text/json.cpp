/*
 * Escapes text for the inside of a JSON string, in a plain form and in one meant for HTML. Both
 * public functions run the same template, whose compile-time flag picks the byte table and the
 * extra escapes. It walks the input once, copies whole runs of plain bytes and breaks a run only
 * where an escape replaces something; multi-byte characters go through decodeUtf8.
 */
#include "text/json.hpp"

#include <array>

#include "text/quote.hpp"

namespace text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that need a closer look: controls, '"', '\\', bytes of multi-byte sequences, and for
// the HTML-safe form '<', '>' and '&'.
template <bool HtmlSafe>
constexpr auto makeSpecial() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[c] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\' ||
           (HtmlSafe && (c == '<' || c == '>' || c == '&'));
  return t;
}
template <bool HtmlSafe>
constexpr std::array<bool, 256> kSpecial = makeSpecial<HtmlSafe>();

template <bool HtmlSafe>
void appendJson(std::string& out, std::string_view s) {
  std::size_t start = 0;  // start of the pending run of bytes that need no escape
  // Appends the pending run but leaves start alone, so the caller must then move start past the
  // input it replaced. For a"b the quote at index 1 flushes a, start becomes 2, and the final
  // flush adds b.
  auto flush = [&](std::size_t i) {
    if (i > start) out.append(s.data() + start, i - start);
  };
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (!kSpecial<HtmlSafe>[c]) {  // the common case: a byte that stands as it is
      ++i;
      continue;
    }
    if (c < 0x80) {
      const char* esc = nullptr;
      switch (c) {
        case '"': esc = "\\\""; break;
        case '\\': esc = "\\\\"; break;
        case '\b': esc = "\\b"; break;
        case '\t': esc = "\\t"; break;
        case '\n': esc = "\\n"; break;
        case '\f': esc = "\\f"; break;
        case '\r': esc = "\\r"; break;
        case '<': esc = HtmlSafe ? "\\u003c" : nullptr; break;
        case '>': esc = HtmlSafe ? "\\u003e" : nullptr; break;
        case '&': esc = HtmlSafe ? "\\u0026" : nullptr; break;
        default: break;
      }
      if (esc) {
        flush(i);
        out += esc;
        start = ++i;
      } else if (c < 0x20) {
        flush(i);
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
        start = ++i;
      } else {
        ++i;
      }
      continue;
    }
    std::size_t len;
    char32_t cp = decodeUtf8(s, i, len);
    if (cp == 0xFFFD && len == 1) {
      flush(i);
      out += "\\ufffd";
      start = ++i;
    } else if (HtmlSafe && (cp == 0x2028 || cp == 0x2029)) {
      flush(i);
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      i += len;
      start = i;
    } else {
      i += len;
    }
  }
  flush(s.size());
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) { appendJson<false>(out, s); }
void appendJsonStringHtmlSafe(std::string& out, std::string_view s) { appendJson<true>(out, s); }

}  // namespace text
