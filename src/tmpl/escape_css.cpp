// Style escapers: the filter that lets only harmless values into style code, and character
// escapes inside CSS strings.
#include "tmpl/escape.hpp"
#include "tmpl/escape_detail.hpp"

namespace tmpl::esc::detail {

namespace {

// The value as the CSS tokenizer would read it once its escapes are decoded.
std::string decodeCss(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '\\') {
      out += s[i++];
      continue;
    }
    std::size_t k = i + 1;
    if (k == s.size() || s[k] == '\n' || s[k] == '\r' || s[k] == '\f') {
      out += '\\';  // no escape: a lone backslash
      i = k;
      continue;
    }
    if (!isHexDigit(s[k])) {
      out += s[k];
      i = k + 1;
      continue;
    }
    std::uint32_t v = 0;
    std::size_t e = k;
    while (e < s.size() && e - k < 6 && isHexDigit(s[e]))
      v = v * 16 + static_cast<std::uint32_t>(hexValue(s[e++]));
    if (s.compare(e, 2, "\r\n") == 0)
      e += 2;
    else if (e < s.size() && isHtmlSpace(s[e]))
      ++e;
    // An escaped zero counts as the NUL it spells (and is refused); browsers differ on it.
    if (v == 0) {
      out += '\0';
      i = e;
      continue;
    }
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) v = 0xFFFD;
    appendUtf8(out, v);
    i = e;
  }
  return out;
}

bool cssSafe(std::string_view d) {
  std::string word;
  for (std::size_t i = 0; i < d.size(); ++i) {
    char c = d[i];
    constexpr std::string_view kRefused("\0\"'()/;<>@[]\\`{}", 16);
    if (kRefused.find(c) != std::string_view::npos) return false;
    if (c == '-' && i + 1 < d.size() && d[i + 1] == '-') return false;
    // Hyphens stay out of the word: "-moz-binding" is the property that must be caught.
    if (isAsciiAlnum(c) || c == '_') word += asciiLower(c);
  }
  return word.find("expression") == std::string::npos &&
         word.find("mozbinding") == std::string::npos;
}

}  // namespace

// <p style="color: {{.}}"> with `red; background: url(javascript:x)`, `expr\65 ssion(x)` or
// `a@b.example`: ZgotmplZ; <p style="{{.}}: url(x.xml#b)"> with `-moz-binding`: ZgotmplZ
void cssValue(std::string_view s, Sink& out) {
  if (cssSafe(decodeCss(s)))
    out.append(s);
  else
    out += kUnsafeMarker;
}

// <style>p::after { content: "{{.}}" }</style> with `"}</style><script>`:
// \22 \7d \3c \2f style\3e \3c script\3e
void cssString(std::string_view s, Sink& out) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      char32_t cp;
      std::size_t n = decodeUtf8(s, i, cp);
      if (n == 0) {
        out += "\\fffd ";
        ++i;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    bool keep = isAsciiAlnum(static_cast<char>(c)) ||
                (c != 0 && std::string_view(" -_.,#%!?=~$|^").find(static_cast<char>(c)) !=
                               std::string_view::npos);
    if (keep) {
      out += static_cast<char>(c);
    } else {
      // The blank ends the escape, so a hex digit after it is not taken into it.
      out += '\\';
      appendHex(out, c == 0 ? 0xFFFD : c);
      out += ' ';
    }
    ++i;
  }
}

}  // namespace tmpl::esc::detail
