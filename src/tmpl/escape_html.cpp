// HTML escapers (element text, RCDATA, quoted and unquoted attribute values), character
// reference decoding for the automaton.
#include <array>

#include "tmpl/escape_detail.hpp"

namespace tmpl::esc::detail {

namespace {

// Replacement texts per byte; empty: unchanged. A table of flags beside it lets the scan pass
// over runs of unchanged bytes with one load per byte.
using Table = std::array<std::string_view, 256>;
using Flags = ByteFlags;

constexpr Table htmlTable() {
  Table t{};
  t['\0'] = "\xEF\xBF\xBD";
  t['"'] = "&#34;";
  t['&'] = "&amp;";
  t['\''] = "&#39;";
  t['+'] = "&#43;";
  t['<'] = "&lt;";
  t['>'] = "&gt;";
  return t;
}

constexpr Table unquotedTable() {
  Table t = htmlTable();
  t['\0'] = "&#xfffd;";
  t['\t'] = "&#9;";
  t['\n'] = "&#10;";
  t['\v'] = "&#11;";
  t['\f'] = "&#12;";
  t['\r'] = "&#13;";
  t[' '] = "&#32;";
  t['='] = "&#61;";
  t['`'] = "&#96;";
  return t;
}

constexpr Flags flagsOf(const Table& t, bool nonAscii) {
  Flags f{};
  for (std::size_t i = 0; i < 256; ++i) f[i] = !t[i].empty() || (nonAscii && i >= 0x80) ? 1 : 0;
  return f;
}

constexpr Table kHtml = htmlTable();
constexpr Flags kHtmlFlags = flagsOf(kHtml, false);
constexpr Table kUnquoted = unquotedTable();
// Bytes from 0x80 stop the scan too: the code points they begin may need a reference.
constexpr Flags kUnquotedFlags = flagsOf(kUnquoted, true);

}  // namespace

// <b title="{{.}}"> with `" onmouseover="x` must stay one attribute value:
// &#34; onmouseover=&#34;x
// The bytes of the HTML table among 16: NUL, '"', '&' or '\'' (0x26, 0x27), '+', '<' or '>'
// (0x3C, 0x3E).
// A function object, so that the scan is compiled with it in place.
[[maybe_unused]] constexpr auto htmlBlock = []([[maybe_unused]] Block16 v) -> unsigned {
#if defined(__SSE2__)
  __m128i m = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()), _mm_cmpeq_epi8(v, bytes('"')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(_mm_or_si128(v, bytes(1)), bytes('\'')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, bytes('+')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(_mm_or_si128(v, bytes(2)), bytes('>')));
  return static_cast<unsigned>(_mm_movemask_epi8(m));
#else
  return 0;
#endif
};

namespace {

[[gnu::noinline]] void escapeHtmlSlow(std::string_view s, Sink& out) {
  const char* p = s.data();
  const char* const end = p + s.size();
  const char* run = p;
  while ((p = scan(kHtmlFlags, htmlBlock, s.data(), p, end)) != end) {
    out.append(run, static_cast<std::size_t>(p - run));
    out.append(kHtml[static_cast<unsigned char>(*p)]);
    run = ++p;
  }
  out.append(run, static_cast<std::size_t>(end - run));
}

}  // namespace

// Values that need nothing done take a path of their own, which then saves and restores none of
// the registers that the loop needs.
void escapeHtml(std::string_view s, Sink& out) {
  if (!copyClean(htmlBlock, s, out)) escapeHtmlSlow(s, out);
}

// <b title={{.}}> with `x onmouseover=y` must stay one value: x&#32;onmouseover&#61;y
void escapeAttrUnquoted(std::string_view s, Sink& out) {
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (!kUnquotedFlags[c]) {
      ++i;
      continue;
    }
    if (c < 128) {
      out.append(s.substr(run, i - run));
      out.append(kUnquoted[c]);
      run = ++i;
      continue;
    }
    char32_t cp;
    std::size_t n = decodeUtf8(s, i, cp);
    if (n == 0) {
      cp = 0xFFFD;
      n = 1;
    }
    if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp >= 0xFFF0 && cp <= 0xFFFF)) {
      out.append(s.substr(run, i - run));
      out += "&#x";
      appendHex(out, cp);
      out += ';';
      run = i + n;
    }
    i += n;
  }
  out.append(s.substr(run));
}

namespace {

struct Named {
  std::string_view name;  // without '&' and ';'
  std::string_view text;
};

// The references that decode to characters the script, style and URL automata care about.
constexpr Named kNamed[] = {
    {"Tab", "\t"},
    {"NewLine", "\n"},
    {"nbsp", "\xC2\xA0"},
    {"excl", "!"},
    {"quot", "\""},
    {"QUOT", "\""},
    {"num", "#"},
    {"dollar", "$"},
    {"percnt", "%"},
    {"amp", "&"},
    {"AMP", "&"},
    {"apos", "'"},
    {"lpar", "("},
    {"rpar", ")"},
    {"ast", "*"},
    {"midast", "*"},
    {"plus", "+"},
    {"comma", ","},
    {"period", "."},
    {"sol", "/"},
    {"colon", ":"},
    {"semi", ";"},
    {"lt", "<"},
    {"LT", "<"},
    {"equals", "="},
    {"gt", ">"},
    {"GT", ">"},
    {"quest", "?"},
    {"commat", "@"},
    {"lsqb", "["},
    {"lbrack", "["},
    {"bsol", "\\"},
    {"rsqb", "]"},
    {"rbrack", "]"},
    {"Hat", "^"},
    {"lowbar", "_"},
    {"UnderBar", "_"},
    {"grave", "`"},
    {"DiacriticalGrave", "`"},
    {"lcub", "{"},
    {"lbrace", "{"},
    {"verbar", "|"},
    {"vert", "|"},
    {"VerticalLine", "|"},
    {"rcub", "}"},
    {"rbrace", "}"},
    {"hyphen", "\xE2\x80\x90"},
    {"dash", "\xE2\x80\x90"},
    {"NonBreakingSpace", "\xC2\xA0"},
};

// Legacy references that also decode without the semicolon.
constexpr std::string_view kLegacy[] = {"amp", "AMP",  "lt",   "LT",  "gt",
                                        "GT",  "quot", "QUOT", "nbsp"};

}  // namespace

std::string decodeEntities(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t amp = s.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, amp - i));
    std::size_t k = amp + 1;
    if (k < s.size() && s[k] == '#') {
      ++k;
      bool hex = k < s.size() && (s[k] == 'x' || s[k] == 'X');
      if (hex) ++k;
      std::size_t digits = k;
      std::uint32_t v = 0;
      while (k < s.size() && (hex ? isHexDigit(s[k]) : isAsciiDigit(s[k]))) {
        if (v <= 0x10FFFF) v = v * (hex ? 16 : 10) + static_cast<std::uint32_t>(hexValue(s[k]));
        ++k;
      }
      if (k == digits) {  // no digits: not a reference
        out += '&';
        i = amp + 1;
        continue;
      }
      if (k < s.size() && s[k] == ';') ++k;
      if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) v = 0xFFFD;
      appendUtf8(out, v);
      i = k;
      continue;
    }
    std::size_t nameEnd = k;
    while (nameEnd < s.size() && isAsciiAlnum(s[nameEnd])) ++nameEnd;
    std::string_view name = s.substr(k, nameEnd - k);
    bool done = false;
    if (nameEnd < s.size() && s[nameEnd] == ';') {
      for (const Named& n : kNamed) {
        if (n.name == name) {
          out.append(n.text);
          i = nameEnd + 1;
          done = true;
          break;
        }
      }
    }
    if (!done) {
      // In attribute values a legacy reference counts only when no letter, digit or '='
      // follows it.
      for (std::string_view l : kLegacy) {
        if (s.substr(k).starts_with(l)) {
          std::size_t e = k + l.size();
          if (e < s.size() && (isAsciiAlnum(s[e]) || s[e] == '=')) break;
          for (const Named& n : kNamed)
            if (n.name == l) out.append(n.text);
          i = e;
          done = true;
          break;
        }
      }
    }
    if (!done) {
      out += '&';
      i = amp + 1;
    }
  }
  return out;
}

}  // namespace tmpl::esc::detail
