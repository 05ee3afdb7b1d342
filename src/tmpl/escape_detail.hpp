// Helpers shared by the escaping sources: byte classes, UTF-8 decoding and the text escapers
// that the automaton also uses on rewritten attribute text.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "tmpl/value.hpp"

namespace tmpl::esc::detail {

constexpr bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAsciiAlnum(char c) { return isAsciiAlpha(c) || isAsciiDigit(c); }
constexpr bool isHexDigit(char c) {
  return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr int hexValue(char c) {
  if (isAsciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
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
std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& cp);
void appendUtf8(std::string& out, char32_t cp);
void appendHex(std::string& out, std::uint32_t v);  // lower-case, no leading zeros

// Element text, RCDATA and quoted attribute values.
void escapeHtml(std::string_view s, std::string& out);
// Unquoted attribute values, without the rule for an empty value.
void escapeAttrUnquoted(std::string_view s, std::string& out);
// Attribute text with its character references decoded.
std::string decodeEntities(std::string_view s);

// The value escapers, one per Escaper; each appends to `out`.
void urlFilter(std::string_view s, std::string& out);
void urlNormalize(std::string_view s, std::string& out);
void urlEscape(std::string_view s, std::string& out);
// The same as urlNormalize, or urlFilter then urlNormalize, followed by escapeHtml.
void urlNormalizeHtml(std::string_view s, std::string& out);
void urlFilterNormalizeHtml(std::string_view s, std::string& out);
void jsValue(const Value& v, std::string& out);
void jsString(std::string_view s, std::string& out);
void jsRegexp(std::string_view s, std::string& out);
void jsTemplate(std::string_view s, std::string& out);
void cssValue(std::string_view s, std::string& out);
void cssString(std::string_view s, std::string& out);
void attrName(std::string_view s, std::string& out);

}  // namespace tmpl::esc::detail
