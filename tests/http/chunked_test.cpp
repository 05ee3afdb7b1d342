// Chunked body decoder: body bytes to decoded data, fed whole, in every two-part split and byte
// by byte, with small and large reads.
#include "http/chunked.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using http::ChunkedDecoder;
using http::ChunkError;
using Kind = ChunkedDecoder::Result::Kind;

// Turns the error into text, so a failed comparison shows the error by name and the rows can hold
// plain strings.
const char* errorName(ChunkError e) {
  switch (e) {
    case ChunkError::badSize: return "badSize";
    case ChunkError::badLineEnd: return "badLineEnd";
    case ChunkError::badDataEnd: return "badDataEnd";
    case ChunkError::badTrailer: return "badTrailer";
  }
  return "?";
}

// "<decoded>|<bytes after the body>", "need" or "error <name>".
std::string feed(const std::string& in, const std::vector<std::size_t>& cuts, std::size_t maxData) {
  // The cuts are ascending end positions, not lengths: {3, 8} feeds bytes 0 to 2 and then 3 to 7.
  // The last cut must be the input's size, or the tail is not offered to the decoder.
  ChunkedDecoder d;
  std::string pending, out;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    pending += in.substr(from, cut - from);
    from = cut;
    // One piece can yield several results, so the decoder is called again until it asks for more,
    // finishes or fails.
    for (;;) {
      auto r = d.decode(pending, maxData);
      // Data is copied before the erase below; were it a view into pending, erasing first would
      // shift the bytes under it.
      out.append(r.data);
      // Bytes the decoder did not consume stay in pending and are offered again, together with the
      // next piece.
      pending.erase(0, r.consumed);
      if (r.kind == Kind::needMore) break;
      // The rest is what pending still holds plus what was not yet fed, which makes the result the
      // same for every cut. Fed byte by byte, "1\r\na\r\n0\r\n\r\nGET ..." is done after 11 bytes
      // with pending empty, and the "GET ..." part comes from the input.
      if (r.kind == Kind::done) return out + "|" + pending + in.substr(from);
      // Data decoded before the error is left out of the result, so "5\r\nhelloX" gives just the
      // error.
      if (r.kind == Kind::error) return std::string("error ") + errorName(d.error());
    }
  }
  return "need";
}

// The wanted text has the form that feed returns, and it must hold for every way of cutting the
// input.
struct Row {
  const char* label;
  std::string in;
  std::string want;
} const rows[] = {
    {"one chunk", "5\r\nhello\r\n0\r\n\r\n", "hello|"},
    {"two chunks", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world|"},
    {"hex sizes either case", "a\r\n0123456789\r\nA\r\nabcdefghij\r\n0\r\n\r\n", "0123456789abcdefghij|"},
    {"leading zeros", "005\r\nhello\r\n000\r\n\r\n", "hello|"},
    {"extensions ignored", "5;name=\"v;x\"\r\nhello\r\n0;last\r\n\r\n", "hello|"},
    {"blanks before the line end", "5 \t;a\r\nhello\r\n0 \r\n\r\n", "hello|"},
    {"trailers dropped", "5\r\nhello\r\n0\r\nX-T: 1\r\nY:\r\n\r\n", "hello|"},
    {"bare line feeds in size lines", "5\nhello\r\n0\nX: 1\n\n", "hello|"},
    {"empty body", "0\r\n\r\n", "|"},
    {"bytes after the body stay", "1\r\na\r\n0\r\n\r\nGET / HTTP/1.1\r\n", "a|GET / HTTP/1.1\r\n"},
    {"cut inside data", "5\r\nhel", "need"},
    {"cut before the trailer end", "0\r\nX: 1\r\n", "need"},
    {"largest size", "7fffffffffffffff\r\n", "need"},
    {"not hex", "x\r\n", "error badSize"},
    {"no size", "\r\n", "error badSize"},
    {"leading blank", " 5\r\nhello\r\n0\r\n\r\n", "error badSize"},
    {"junk after the size", "5x\r\nhello\r\n0\r\n\r\n", "error badSize"},
    {"size beyond 63 bits", "8000000000000000\r\n", "error badSize"},
    {"many digits", "00000000000000000000001\r\na\r\n0\r\n\r\n", "a|"},
    {"carriage return alone", "5\rhello", "error badLineEnd"},
    {"data too long", "5\r\nhelloX\r\n0\r\n\r\n", "error badDataEnd"},
    {"data without its line feed", "5\r\nhello\rX", "error badDataEnd"},
    {"data ended by a line feed alone", "5\r\nhello\n0\r\n\r\n", "error badDataEnd"},
    {"trailer without colon", "0\r\nNoColon\r\n\r\n", "error badTrailer"},
    {"trailer with empty name", "0\r\n: v\r\n\r\n", "error badTrailer"},
    {"folded trailer", "0\r\nX: 1\r\n folded\r\n\r\n", "error badTrailer"},
    {"control byte in trailer", "0\r\nX: a\x01\r\n\r\n", "error badTrailer"},
    {"bad last line end", "0\r\n\rX", "error badTrailer"},
};

TEST(Chunked, WholeSplitAndByteByByte) {
  for (const Row& row : rows) {
    // A limit of one byte makes the decoder stop inside chunk data, while the large limit exceeds
    // the size of every row.
    for (std::size_t maxData : {std::size_t{1}, std::size_t{1} << 20}) {
      const std::size_t n = row.in.size();
      EXPECT_EQ(feed(row.in, {n}, maxData), row.want) << row.label;
      // Both parts are non-empty. The cut falls on every position in turn, also between a carriage
      // return and its line feed.
      for (std::size_t k = 1; k < n; ++k) {
        EXPECT_EQ(feed(row.in, {k, n}, maxData), row.want) << row.label << " split at " << k;
      }
      std::vector<std::size_t> every;
      for (std::size_t k = 1; k <= n; ++k) every.push_back(k);
      EXPECT_EQ(feed(row.in, every, maxData), row.want) << row.label << " byte by byte";
    }
  }
}

// Data bytes may bypass the decoder (read straight into the caller's buffer).
TEST(Chunked, DataTakenDirectly) {
  ChunkedDecoder d;
  // The size is hexadecimal, so "a" announces ten bytes. None has arrived, yet dataLeft already
  // tells how many a caller may read by itself.
  auto r = d.decode("a\r\n", 100);
  EXPECT_EQ(r.kind, Kind::needMore);
  EXPECT_EQ(d.dataLeft(), 10u);
  // Four bytes went past the decoder, which leaves 10 - 4 = 6 for it to expect.
  d.tookData(4);
  EXPECT_EQ(d.dataLeft(), 6u);
  r = d.decode("efghij", 100);
  EXPECT_EQ(r.kind, Kind::data);
  EXPECT_EQ(r.data, "efghij");
  EXPECT_EQ(d.dataLeft(), 0u);
  // The line end after the chunk's data still goes through the decoder, followed by the zero chunk
  // and the empty trailer.
  r = d.decode("\r\n0\r\n\r\n", 100);
  EXPECT_EQ(r.kind, Kind::done);
  EXPECT_TRUE(d.done());
}

}  // namespace
