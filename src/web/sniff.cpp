// The signature table, tried in order; the first match names the type.
#include "web/sniff.hpp"

#include <cstdint>

namespace web {
namespace {

// Names a content type for a block of leading bytes by walking a constant table and returning the
// type of the first row that fits. sniffContentType cuts the data and hands it with one row at a
// time to matches, which picks the test for that row's kind. Row order therefore decides between
// signatures that overlap. No state is kept between calls, and the returned view points at a
// string literal, so it outlives the data. Empty data fails the tests of all rows but the last and
// comes out as plain text.
bool isWhitespace(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

std::string_view skipWhitespace(std::string_view d) {
  // The index stops at the size, so data of nothing but whitespace gives an empty view.
  std::size_t i = 0;
  while (i < d.size() && isWhitespace(static_cast<unsigned char>(d[i]))) ++i;
  return d.substr(i);
}

enum class Kind { HtmlTag, Masked, Exact, Mp4, Text };

struct Signature {
  Kind kind;
  std::string_view pattern;  // tag with "<", masked pattern or exact prefix
  // A zero mask byte lets any data byte pass. The pattern must hold zero there too, since the
  // masked data byte is compared with it.
  std::string_view mask;     // Masked only: same length as pattern
  // The HtmlTag and Text tests skip whitespace by themselves and do not read this flag.
  bool skipWs;               // Masked only
  std::string_view type;
};

using namespace std::string_view_literals;

constexpr std::string_view kHtml = "text/html; charset=utf-8";

// The Text row has to stay last: it accepts whatever holds no binary control byte, so "%PDF-" or
// "GIF89a" would otherwise be plain text. Literals with a NUL inside need the sv suffix, because a
// view built from a plain literal ends at the first NUL. In the RIFF rows the mask leaves bytes 4
// to 7 open, and the letters from byte 8 on tell the types apart.
constexpr Signature kSignatures[] = {
    {Kind::HtmlTag, "<!DOCTYPE HTML", {}, true, kHtml},
    {Kind::HtmlTag, "<HTML", {}, true, kHtml},
    {Kind::HtmlTag, "<HEAD", {}, true, kHtml},
    {Kind::HtmlTag, "<SCRIPT", {}, true, kHtml},
    {Kind::HtmlTag, "<IFRAME", {}, true, kHtml},
    {Kind::HtmlTag, "<H1", {}, true, kHtml},
    {Kind::HtmlTag, "<DIV", {}, true, kHtml},
    {Kind::HtmlTag, "<FONT", {}, true, kHtml},
    {Kind::HtmlTag, "<TABLE", {}, true, kHtml},
    {Kind::HtmlTag, "<A", {}, true, kHtml},
    {Kind::HtmlTag, "<STYLE", {}, true, kHtml},
    {Kind::HtmlTag, "<TITLE", {}, true, kHtml},
    {Kind::HtmlTag, "<B", {}, true, kHtml},
    {Kind::HtmlTag, "<BODY", {}, true, kHtml},
    {Kind::HtmlTag, "<BR", {}, true, kHtml},
    {Kind::HtmlTag, "<P", {}, true, kHtml},
    {Kind::HtmlTag, "<!--", {}, true, kHtml},
    {Kind::Masked, "<?xml", "\xFF\xFF\xFF\xFF\xFF", true, "text/xml; charset=utf-8"},
    {Kind::Exact, "%PDF-", {}, false, "application/pdf"},
    {Kind::Exact, "%!PS-Adobe-", {}, false, "application/postscript"},
    {Kind::Masked, "\xFE\xFF\0\0"sv, "\xFF\xFF\0\0"sv, false, "text/plain; charset=utf-16be"},
    {Kind::Masked, "\xFF\xFE\0\0"sv, "\xFF\xFF\0\0"sv, false, "text/plain; charset=utf-16le"},
    {Kind::Masked, "\xEF\xBB\xBF\0"sv, "\xFF\xFF\xFF\0"sv, false, "text/plain; charset=utf-8"},
    {Kind::Exact, "\0\0\x01\0"sv, {}, false, "image/x-icon"},
    {Kind::Exact, "\0\0\x02\0"sv, {}, false, "image/x-icon"},
    {Kind::Exact, "BM", {}, false, "image/bmp"},
    {Kind::Exact, "GIF87a", {}, false, "image/gif"},
    {Kind::Exact, "GIF89a", {}, false, "image/gif"},
    {Kind::Masked, "RIFF\0\0\0\0WEBPVP"sv, "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     false, "image/webp"},
    {Kind::Exact, "\x89PNG\x0D\x0A\x1A\x0A", {}, false, "image/png"},
    {Kind::Exact, "\xFF\xD8\xFF", {}, false, "image/jpeg"},
    {Kind::Masked, "FORM\0\0\0\0AIFF"sv, "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF"sv, false,
     "audio/aiff"},
    {Kind::Masked, "ID3", "\xFF\xFF\xFF", false, "audio/mpeg"},
    {Kind::Masked, "OggS\0"sv, "\xFF\xFF\xFF\xFF\xFF", false, "application/ogg"},
    {Kind::Masked, "MThd\0\0\0\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", false, "audio/midi"},
    {Kind::Masked, "RIFF\0\0\0\0AVI "sv, "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF"sv, false,
     "video/avi"},
    {Kind::Masked, "RIFF\0\0\0\0WAVE"sv, "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF"sv, false,
     "audio/wave"},
    {Kind::Mp4, {}, {}, false, "video/mp4"},
    {Kind::Exact, "\x1A\x45\xDF\xA3", {}, false, "video/webm"},
    {Kind::Masked,
     "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"
     "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0LP"sv,
     "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"
     "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xFF\xFF"sv,
     false, "application/vnd.ms-fontobject"},
    {Kind::Exact, "\0\x01\0\0"sv, {}, false, "font/ttf"},
    {Kind::Exact, "OTTO", {}, false, "font/otf"},
    {Kind::Exact, "ttcf", {}, false, "font/collection"},
    {Kind::Exact, "wOFF", {}, false, "font/woff"},
    {Kind::Exact, "wOF2", {}, false, "font/woff2"},
    {Kind::Exact, "\x1F\x8B\x08", {}, false, "application/x-gzip"},
    {Kind::Exact, "PK\x03\x04", {}, false, "application/zip"},
    {Kind::Exact, "Rar!\x1A\x07\0"sv, {}, false, "application/x-rar-compressed"},
    {Kind::Exact, "Rar!\x1A\x07\x01\0"sv, {}, false, "application/x-rar-compressed"},
    {Kind::Exact, "\0asm"sv, {}, false, "application/wasm"},
    {Kind::Text, {}, {}, true, "text/plain; charset=utf-8"},
};

bool matchHtmlTag(std::string_view data, std::string_view tag) {
  data = skipWhitespace(data);
  // One byte beyond the tag must be present, because the byte after it is tested below.
  if (data.size() < tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    unsigned char want = static_cast<unsigned char>(tag[i]);
    unsigned char got = static_cast<unsigned char>(data[i]);
    // Clearing bit 0x20 turns 'b' (0x62) into 'B' (0x42). It is done only where the tag has a
    // letter: '<' (0x3C) would become 0x1C and no longer match. Tags in the table must be in upper
    // case for this to work.
    if (want >= 'A' && want <= 'Z') got &= 0xDF;  // fold letters to upper case
    if (got != want) return false;
  }
  char after = data[tag.size()];
  // The terminator keeps a short tag from claiming a longer one: "<br>" fails the "<B" row because
  // 'r' follows, and goes on to match "<BR".
  return after == ' ' || after == '>';
}

bool matchMasked(std::string_view data, const Signature& s) {
  if (s.skipWs) data = skipWhitespace(data);
  // Open bytes count towards the length as well, so a pattern with two of them at its end needs
  // two more data bytes there.
  if (data.size() < s.pattern.size()) return false;
  for (std::size_t i = 0; i < s.pattern.size(); ++i) {
    auto got = static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(s.mask[i]);
    if (got != static_cast<unsigned char>(s.pattern[i])) return false;
  }
  return true;
}

std::uint32_t bigEndian32(std::string_view d, std::size_t at) {
  // Each byte goes through unsigned char so that values from 0x80 up are not sign-extended, and is
  // widened before the shift so that the top byte fits. The caller ensures that four bytes exist
  // at the offset.
  return (std::uint32_t(static_cast<unsigned char>(d[at])) << 24) |
         (std::uint32_t(static_cast<unsigned char>(d[at + 1])) << 16) |
         (std::uint32_t(static_cast<unsigned char>(d[at + 2])) << 8) |
         std::uint32_t(static_cast<unsigned char>(d[at + 3]));
}

bool matchMp4(std::string_view data) {
  if (data.size() < 12) return false;
  std::uint64_t boxSize = bigEndian32(data, 0);
  // The whole box must lie within the data at hand, which keeps the brand reads below in range. A
  // size under 12 leaves the loop without a brand to accept, unless it is above 8, which the
  // multiple of 4 rules out.
  if (boxSize > data.size() || boxSize % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  // Brands: the major brand at 8, then the compatible ones from 16 (12 is the minor version).
  for (std::uint64_t at = 8; at < boxSize; at += 4) {
    if (at == 12) continue;
    // Three bytes are compared, so "mp41" and "mp42" both pass. A box of 24 bytes has its brands
    // read at 8, 16 and 20.
    if (data.substr(at, 3) == "mp4") return true;
  }
  return false;
}

bool matchText(std::string_view data) {
  for (char ch : skipWhitespace(data)) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Tab, line feed, form feed, carriage return and 0x1B are let through, as are all bytes from
    // 0x20 up, including those above 0x7F.
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F))
      return false;
  }
  return true;
}

bool matches(std::string_view data, const Signature& s) {
  switch (s.kind) {
    case Kind::HtmlTag:
      return matchHtmlTag(data, s.pattern);
    case Kind::Masked:
      return matchMasked(data, s);
    case Kind::Exact:
      // Data shorter than the pattern simply does not match, so no length check is needed here.
      return data.starts_with(s.pattern);
    case Kind::Mp4:
      return matchMp4(data);
    case Kind::Text:
      return matchText(data);
  }
  return false;
}

}  // namespace

std::string_view sniffContentType(std::string_view data) {
  // The cut comes before any test, so a control byte at offset 512 or later does not stop data
  // from being text.
  if (data.size() > kSniffLength) data = data.substr(0, kSniffLength);
  for (const Signature& s : kSignatures)
    if (matches(data, s)) return s.type;
  return "application/octet-stream";
}

}  // namespace web
