// The Range parser: forms of members, trimming, suffixes, overflow and the no-overlap outcome.
#include "web/range.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace web {
namespace {

using R = RangeResult;
using V = std::vector<ByteRange>;

struct Case {
  const char* label;
  const char* value;
  std::int64_t size;
  R result;
  // Each pair is a start and a length, not a first and last byte: "bytes=2-5" is {2, 4}. Compared
  // only when the result is Ok.
  V ranges;
};

TEST(ParseRange, Table) {
  // A last byte past the end is cut, so "8-100" of 10 bytes gives {8, 2}. A range starting at or
  // past the end is skipped, and NoOverlap results only if nothing else is left: "20-,0-0" is
  // still Ok. A malformed member makes the whole value Invalid, even after a skipped one, while a
  // value with only empty members is Ok with no ranges.
  const Case cases[] = {
      {"empty value", "", 10, R::Ok, {}},
      {"prefix alone", "bytes=", 10, R::Ok, {}},
      {"only empty members", "bytes= , ,\t", 10, R::Ok, {}},
      {"first byte only", "bytes=0-0", 10, R::Ok, {{0, 1}}},
      {"open end", "bytes=3-", 10, R::Ok, {{3, 7}}},
      {"closed", "bytes=2-5", 10, R::Ok, {{2, 4}}},
      {"last cut to size", "bytes=8-100", 10, R::Ok, {{8, 2}}},
      {"suffix", "bytes=-3", 10, R::Ok, {{7, 3}}},
      {"suffix larger than file", "bytes=-30", 10, R::Ok, {{0, 10}}},
      {"two ranges in order given", "bytes=4-5,0-1", 10, R::Ok, {{4, 2}, {0, 2}}},
      {"overlapping kept", "bytes=0-,0-", 10, R::Ok, {{0, 10}, {0, 10}}},
      {"blanks, tabs, CR and LF trimmed", "bytes= 1 - 2 ,\t\r\n3-4 ", 10, R::Ok, {{1, 2}, {3, 2}}},
      {"plus sign is a number", "bytes=+1-+2", 10, R::Ok, {{1, 2}}},
      {"skipped member beside a good one", "bytes=20-,0-0", 10, R::Ok, {{0, 1}}},
      {"start at size", "bytes=10-", 10, R::NoOverlap, {}},
      {"start beyond size, junk after dash ignored", "bytes=11-x", 10, R::NoOverlap, {}},
      {"empty file open range", "bytes=0-", 0, R::NoOverlap, {}},
      {"zero suffix has no bytes", "bytes=-0", 10, R::NoOverlap, {}},
      {"suffix on empty file", "bytes=-5", 0, R::NoOverlap, {}},
      {"wrong unit", "items=0-1", 10, R::Invalid, {}},
      {"unit in upper case", "Bytes=0-1", 10, R::Invalid, {}},
      {"blank before prefix", " bytes=0-1", 10, R::Invalid, {}},
      {"no dash", "bytes=5", 10, R::Invalid, {}},
      {"last before first", "bytes=5-2", 10, R::Invalid, {}},
      {"negative first", "bytes=-1-2", 10, R::Invalid, {}},
      {"suffix with dash", "bytes=--1", 10, R::Invalid, {}},
      {"suffix empty", "bytes=-", 10, R::Invalid, {}},
      {"suffix not a number", "bytes=-x", 10, R::Invalid, {}},
      {"first not a number", "bytes=a-1", 10, R::Invalid, {}},
      {"last not a number", "bytes=1-b", 10, R::Invalid, {}},
      {"inner blank in number", "bytes=1 0-", 100, R::Invalid, {}},
      {"first overflows", "bytes=9223372036854775808-", 10, R::Invalid, {}},
      {"last overflows", "bytes=0-9223372036854775808", 10, R::Invalid, {}},
      {"suffix overflows", "bytes=-9223372036854775808", 10, R::Invalid, {}},
      {"largest last is cut", "bytes=0-9223372036854775807", 10, R::Ok, {{0, 10}}},
      {"malformed after a good one", "bytes=0-1,x", 10, R::Invalid, {}},
      {"malformed after a skipped one", "bytes=20-,5-2", 10, R::Invalid, {}},
  };
  for (const Case& c : cases) {
    // A new vector for each row, so ranges from the row before cannot reach the comparison.
    V got;
    R r = parseRange(c.value, c.size, got);
    EXPECT_EQ(r, c.result) << c.label;
    // For the other results the vector is not looked at: the test does not settle whether
    // "bytes=0-1,x" leaves its first range behind.
    if (r == R::Ok) {
      EXPECT_EQ(got, c.ranges) << c.label;
    }
  }
}

TEST(ParseRange, LargeFile) {
  // 2 to the power 40 is 1099511627776, so the open range below has 776 bytes. Neither the start
  // nor the size fits in 32 bits.
  constexpr std::int64_t size = std::int64_t{1} << 40;
  V got;
  ASSERT_EQ(parseRange("bytes=1099511627000-", size, got), R::Ok);
  // The outer parentheses keep the macro from taking the commas inside the braces as separators of
  // its arguments.
  EXPECT_EQ(got, (V{{1099511627000, size - 1099511627000}}));
}

TEST(TotalLength, SaturatesInsteadOfOverflowing) {
  // This is 2 to the power 62. Two of them add up to one more than the largest int64, the smallest
  // sum that must saturate.
  constexpr std::int64_t big = std::numeric_limits<std::int64_t>::max() / 2 + 1;
  // Bytes that overlap count once for each range: bytes 0 to 2 and 1 to 4 give 3 + 4 = 7, though
  // only 5 different bytes are covered.
  EXPECT_EQ(totalLength({{0, 3}, {1, 4}}), 7);
  EXPECT_EQ(totalLength({{0, big}, {0, big}}), std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace web
