// URL escapers: the scheme filter at the start of a URL, the normaliser before '?' / '#', and
// the encoder after them; each with its form folded with the HTML escaping of a quoted attribute.
#include <array>

#include "tmpl/escape.hpp"
#include "tmpl/escape_detail.hpp"

namespace tmpl::esc::detail {

namespace {

// What the normaliser does with a byte.
enum Class : std::uint8_t {
  Keep,
  Percent,  // written as %XX
  Sign,     // '%': kept when two hex digits follow, else written as %25
  Amp,      // kept, then "&amp;" in HTML
  Plus,     // kept, then "&#43;" in HTML
};
using Classes = std::array<Class, 256>;

constexpr Classes normalizeClasses() {
  Classes t{};
  for (std::size_t i = 0; i < 256; ++i) {
    auto c = static_cast<char>(i);
    bool keep = isAsciiAlnum(c) || (i != 0 && std::string_view("@-._~!#$*,/:;=?[]").find(c) !=
                                                  std::string_view::npos);
    t[i] = keep ? Keep : Percent;
  }
  t['%'] = Sign;
  t['&'] = Amp;
  t['+'] = Plus;
  return t;
}

constexpr Classes escapeClasses() {
  Classes t{};
  for (std::size_t i = 0; i < 256; ++i) {
    auto c = static_cast<char>(i);
    t[i] = isAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~' ? Keep : Percent;
  }
  return t;
}

constexpr Classes kNormalize = normalizeClasses();
constexpr Classes kEscape = escapeClasses();

// The bytes that stop the scan: all but those kept as they are. With `html`, '&' and '+' too.
constexpr ByteFlags stops(const Classes& t, bool html) {
  ByteFlags f{};
  for (std::size_t i = 0; i < 256; ++i)
    f[i] = t[i] == Keep || (!html && (t[i] == Amp || t[i] == Plus)) ? 0 : 1;
  return f;
}

constexpr ByteFlags kNormalizeStops = stops(kNormalize, false);
constexpr ByteFlags kNormalizeHtmlStops = stops(kNormalize, true);
constexpr ByteFlags kEscapeStops = stops(kEscape, false);

void percent(Sink& out, unsigned char c) {
  char b[3] = {'%', "0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 0xF]};
  out.append(b, 3);
}

#if defined(__SSE2__)
// Bytes of 16 in [lo, hi].
inline __m128i within(__m128i v, char lo, char hi) {
  __m128i d = _mm_sub_epi8(v, bytes(lo));
  return _mm_cmpeq_epi8(_mm_min_epu8(d, bytes(static_cast<char>(hi - lo))), d);
}
#endif

// Among 16 bytes, those the normaliser may have to change: control bytes, blank, bytes from
// 0x7F on, and " % & ' ( ) + < > \ ^ ` { | }. A few of them ('&', '+') it keeps when no HTML
// escaping follows; the scalar step sorts that out.
// A function object, so that the scan is compiled with it in place.
[[maybe_unused]] constexpr auto normalizeBlock = []([[maybe_unused]] Block16 v) -> unsigned {
#if defined(__SSE2__)
  __m128i m = _mm_cmplt_epi8(v, bytes(0x21));  // also every byte from 0x80, negative here
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, bytes('"')));
  m = _mm_or_si128(m, within(v, '%', ')'));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, bytes('+')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(_mm_or_si128(v, bytes(2)), bytes('>')));   // < >
  m = _mm_or_si128(m, _mm_cmpeq_epi8(_mm_or_si128(v, bytes(2)), bytes('^')));   // \ ^
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, bytes('`')));
  m = _mm_or_si128(m, within(v, '{', 0x7F));
  return static_cast<unsigned>(_mm_movemask_epi8(m));
#else
  return 0;
#endif
};

// Among 16 bytes, those other than ASCII letters, digits and - . _ ~.
// A function object, so that the scan is compiled with it in place.
[[maybe_unused]] constexpr auto escapeBlock = []([[maybe_unused]] Block16 v) -> unsigned {
#if defined(__SSE2__)
  __m128i keep = _mm_or_si128(within(v, '0', '9'), within(_mm_or_si128(v, bytes(0x20)), 'a', 'z'));
  keep = _mm_or_si128(keep, within(v, '-', '.'));
  keep = _mm_or_si128(keep, _mm_cmpeq_epi8(v, bytes('_')));
  keep = _mm_or_si128(keep, _mm_cmpeq_epi8(v, bytes('~')));
  return static_cast<unsigned>(_mm_movemask_epi8(keep)) ^ 0xFFFFu;
#else
  return 0;
#endif
};

// One pass over s by a table; with `html` the kept '&' and '+' get their HTML references, as the
// escaping of a quoted attribute value would give them afterwards (the percent forms and every
// other kept byte pass that escaping unchanged).
template <bool html, class Block>
[[gnu::noinline]] void byTableSlow(const Classes& t, const ByteFlags& stop, Block block,
                                   std::string_view s, Sink& out) {
  const char* p = s.data();
  const char* const end = p + s.size();
  const char* run = p;
  while ((p = scan(stop, block, s.data(), p, end)) != end) {
    auto c = static_cast<unsigned char>(*p);
    Class k = t[c];
    bool keep = k == Keep || (!html && (k == Amp || k == Plus)) ||
                (k == Sign && end - p > 2 && isHexDigit(p[1]) && isHexDigit(p[2]));
    if (keep) {
      ++p;
      continue;
    }
    out.append(run, static_cast<std::size_t>(p - run));
    run = ++p;
    if (k == Amp)
      out.append("&amp;");
    else if (k == Plus)
      out.append("&#43;");
    else
      percent(out, c);
  }
  out.append(run, static_cast<std::size_t>(end - run));
}

// The same, with values that need nothing done in a pass of their own: that path then saves and
// restores none of the registers the loop above needs.
template <bool html, class Block>
inline void byTable(const Classes& t, const ByteFlags& stop, Block block, std::string_view s,
                    Sink& out) {
  if (!copyClean(block, s, out)) byTableSlow<html>(t, stop, block, s, out);
}

bool schemeAllowed(std::string_view scheme) {
  auto eq = [&](std::string_view w) {
    return scheme.size() == w.size() && startsWithFold(scheme, 0, w);
  };
  return eq("http") || eq("https") || eq("mailto");
}

bool urlRefused(std::string_view s) {
  std::size_t colon = s.find(':');
  return colon != std::string_view::npos &&
         s.substr(0, colon).find('/') == std::string_view::npos &&
         !schemeAllowed(s.substr(0, colon));
}

constexpr std::string_view kRefusedUrl = "#ZgotmplZ";
static_assert(kRefusedUrl.substr(1) == kUnsafeMarker);

}  // namespace

// <a href="{{.}}"> with `javascript:alert(1)` (any case, any other scheme): #ZgotmplZ
void urlFilter(std::string_view s, Sink& out) { out.append(urlRefused(s) ? kRefusedUrl : s); }

// <a href="/{{.}}"> with `x" onclick="y`: /x%22%20onclick=%22y
void urlNormalize(std::string_view s, Sink& out) { byTable<false>(kNormalize, kNormalizeStops, normalizeBlock, s, out); }

// <a href="/find?q={{.}}"> with `a&admin=1`: a%26admin%3d1
void urlEscape(std::string_view s, Sink& out) { byTable<false>(kEscape, kEscapeStops, escapeBlock, s, out); }

void urlNormalizeHtml(std::string_view s, Sink& out) { byTable<true>(kNormalize, kNormalizeHtmlStops, normalizeBlock, s, out); }

void urlFilterNormalizeHtml(std::string_view s, Sink& out) {
  // The refusal text is its own normal form.
  byTable<true>(kNormalize, kNormalizeHtmlStops, normalizeBlock,
                urlRefused(s) ? kRefusedUrl : s, out);
}

}  // namespace tmpl::esc::detail
