// Sniffing: byte prefixes against the signature table, its order, and its length rules.
#include "web/sniff.hpp"

#include <gtest/gtest.h>

#include <string>

namespace web {
namespace {

using namespace std::string_literals;

constexpr const char* kHtml = "text/html; charset=utf-8";
// Also the answer for empty data and for data that matches no signature and holds no binary
// control byte.
constexpr const char* kText = "text/plain; charset=utf-8";
// The answer when no signature matches and a control byte marks the data as binary. A signature
// cut short often ends here because of its own bytes.
constexpr const char* kBinary = "application/octet-stream";

// An MP4 header: box size, "ftyp", major brand, minor version, compatible brands.
std::string mp4(std::uint32_t boxSize, const std::string& major, const std::string& minor,
                const std::string& compatible) {
  // The size is a parameter and is not worked out from the strings, so that rows can state a wrong
  // one. The fixed part takes 16 bytes: size, "ftyp", major brand and minor version, 4 each.
  std::string s;
  // Highest byte first: a size of 24 becomes the bytes 00 00 00 18.
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((boxSize >> shift) & 0xFF);
  return s + "ftyp" + major + minor + compatible;
}

TEST(Sniff, Table) {
  // White space is skipped before HTML tags and "<?xml", but a vertical tab is not part of it and
  // counts as binary. A tag must be followed by a blank or ">", so "<html" with a line feed is
  // only text. In the MP4 rows, "mp41" at offset 20 lies inside a box of 24 and counts, while
  // "mp4x" at offset 12 is the minor version and does not. A box of 64 is refused because only 20
  // bytes are there. The "LP" of the font row stands at offset 34, so 35 bytes are too few.
  struct Row {
    const char* label;
    // Rows with zero bytes need the s suffix on the literal. A plain one would be converted as a C
    // string and end at its first zero.
    std::string data;
    const char* want;
  } rows[] = {
      {"empty is text", "", kText},
      {"plain text", "body { color: red }", kText},
      {"doctype any case after whitespace", " \t\r\n\f<!doctype html>", kHtml},
      {"html tag then blank", "<HtMl lang=en>", kHtml},
      {"tag needs blank or >", "<html\n", kText},
      {"tag cut short", "<html", kText},
      {"p tag", "<p>x</p>", kHtml},
      {"b is not body", "<bx>", kText},
      {"comment opener", "<!-- c -->", kHtml},
      {"comment needs blank or >", "<!--c-->", kText},
      {"vertical tab is no whitespace", "\v<html>", kBinary},
      {"xml after whitespace", "  <?xml version", "text/xml; charset=utf-8"},
      {"xml is case-sensitive", "<?XML ", kText},
      {"pdf", "%PDF-1.7", "application/pdf"},
      {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
      {"utf-16be bom", "\xFE\xFF\0a"s, "text/plain; charset=utf-16be"},
      {"utf-16be bom too short", "\xFE\xFF\0"s, kBinary},
      {"utf-16le bom", "\xFF\xFEz\0"s, "text/plain; charset=utf-16le"},
      {"utf-8 bom", "\xEF\xBB\xBFx", kText},
      {"icon", "\0\0\1\0rest"s, "image/x-icon"},
      {"cursor", "\0\0\2\0"s, "image/x-icon"},
      {"bmp", "BMxx", "image/bmp"},
      {"gif87a", "GIF87a...", "image/gif"},
      {"gif89a", "GIF89a", "image/gif"},
      {"webp", "RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
      {"png", "\x89PNG\r\n\x1A\n\0\0"s, "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"aiff", "FORM\0\0\0\0AIFF"s, "audio/aiff"},
      {"mp3", "ID3\x03", "audio/mpeg"},
      {"ogg", "OggS\0\2"s, "application/ogg"},
      {"ogg needs the zero", "OggS\1"s, kBinary},
      {"midi", "MThd\0\0\0\6\0\1"s, "audio/midi"},
      {"avi", "RIFF\0\0\0\0AVI LIST"s, "video/avi"},
      {"wave", "RIFF\0\0\0\0WAVEfmt "s, "audio/wave"},
      {"riff of no known kind", "RIFF\0\0\0\0ABCD"s, kBinary},
      {"mp4 major brand", mp4(16, "mp42", "\0\0\0\0"s, "isom"), "video/mp4"},
      {"mp4 compatible brand", mp4(24, "isom", "\0\0\2\0"s, "abcdmp41"), "video/mp4"},
      {"mp4 minor version is no brand", mp4(16, "isom", "mp4x", "abcd"), kBinary},
      {"mp4 box larger than data", mp4(64, "mp42", "\0\0\0\0"s, "isom"), kBinary},
      {"mp4 box not a multiple of 4", mp4(18, "mp42", "\0\0\0\0"s, "isomxx"), kBinary},
      {"webm", "\x1A\x45\xDF\xA3", "video/webm"},
      {"eot", std::string(34, '\1') + "LP", "application/vnd.ms-fontobject"},
      {"eot too short", std::string(34, '\1') + "L", kBinary},
      {"ttf", "\0\1\0\0"s, "font/ttf"},
      {"otf", "OTTO", "font/otf"},
      {"collection", "ttcf", "font/collection"},
      {"woff", "wOFF", "font/woff"},
      {"woff2", "wOF2", "font/woff2"},
      {"gzip", "\x1F\x8B\x08", "application/x-gzip"},
      {"zip", "PK\3\4", "application/zip"},
      {"rar 4", "Rar!\x1A\x07\0"s, "application/x-rar-compressed"},
      {"rar 5", "Rar!\x1A\x07\1\0"s, "application/x-rar-compressed"},
      {"wasm", "\0asm\1\0\0\0"s, "application/wasm"},
      {"control byte is binary", "abc\x01", kBinary},
      {"escape byte 1B is text", "abc\x1B[0m", kText},
      {"html wins over later text", "<b>\x01", kHtml},
  };
  for (const Row& r : rows) EXPECT_EQ(sniffContentType(r.data), r.want) << r.label;
}

TEST(Sniff, LooksAtFirst512BytesOnly) {
  std::string data(kSniffLength, 'a');
  // The control byte lands at offset 512, the first one outside the window, and must not be seen.
  EXPECT_EQ(sniffContentType(data + '\x01'), kText);
  // Offset 511 is the last one inside, so here the same byte turns the answer to binary. Together
  // the two checks fix the limit to the byte.
  data.back() = '\x01';
  EXPECT_EQ(sniffContentType(data), kBinary);
  // Whitespace beyond the window does not reach a tag.
  EXPECT_EQ(sniffContentType(std::string(kSniffLength, ' ') + "<html>"), kText);
}

}  // namespace
}  // namespace web
