/*
 * Pins the exact output of the text helpers for durations, timestamps, HTTP dates, JSON strings,
 * quoting, percent escapes and UTF-8 checks. Each test feeds literal input to the helpers and
 * compares whole results, so a change of one byte in a format fails here. The tests are
 * independent, except that the timestamp test changes the process-wide time zone and must put it
 * back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "text/json.hpp"
#include "text/percent.hpp"
#include "text/quote.hpp"
#include "text/timefmt.hpp"

namespace {

// The largest fitting unit leads, and fractions lose trailing zeros: 123250000000 ns is 2 minutes
// plus 3.25 s, giving "2m3.25s". Zero minutes stay once hours appear, as in "1h0m0.5s".
TEST(Duration, Forms) {
  struct Row {
    std::int64_t ns;
    const char* want;
  } rows[] = {
      {0, "0s"},
      {850, "850ns"},
      {1000, "1\xC2\xB5s"},
      {812300, "812.3\xC2\xB5s"},
      {2500000, "2.5ms"},
      {1000512345, "1.000512345s"},
      {120000000000, "2m0s"},
      {123250000000, "2m3.25s"},
      {3600500000000, "1h0m0.5s"},
      {5000000, "5ms"},
      {1000000000, "1s"},
  };
  for (const auto& r : rows) EXPECT_EQ(text::durationText(r.ns), r.want) << r.ns;
}

TEST(LogTimestamp, ZonesAndFractions) {
  using namespace std::chrono;
  struct Row {
    // POSIX TZ offsets count westward, so "EET-2" is two hours ahead of UTC and prints +02:00.
    const char* tz;
    std::int64_t ns;
    const char* want;
  } rows[] = {
      {"UTC", 0, "1970-01-01T00:00:00Z"},
      {"UTC", 1500000000, "1970-01-01T00:00:01.5Z"},
      {"UTC", 123456789, "1970-01-01T00:00:00.123456789Z"},
      {"EET-2", 0, "1970-01-01T02:00:00+02:00"},
      {"EST5", 0, "1969-12-31T19:00:00-05:00"},
      {"XYZ0", 10, "1970-01-01T00:00:00.00000001Z"},
  };
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer from getenv; afterwards old only tells
  // whether TZ was set.
  std::string saved = old ? old : "";
  for (const auto& r : rows) {
    setenv("TZ", r.tz, 1);
    tzset();
    EXPECT_EQ(text::logTimestamp(system_clock::time_point(duration_cast<system_clock::duration>(
                  nanoseconds(r.ns)))),
              r.want)
        << r.tz;
  }
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(HttpDate, FormatAndParse) {
  EXPECT_EQ(text::httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  struct Row {
    const char* in;
    // nullopt marks input that must be rejected, including 31 Feb, which must not roll over into
    // March.
    std::optional<std::time_t> want;
  } rows[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37 EST", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
      {"", std::nullopt},
      {"garbage", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(text::parseHttpDate(r.in), r.want) << r.in;
}

TEST(Json, Escaping) {
  std::string plain, safe;
  std::string in = "a\"b\\c\td\x01<>&\xff\xe2\x80\xa8\xc3\xa9";
  text::appendJsonString(plain, in);
  text::appendJsonStringHtmlSafe(safe, in);
  EXPECT_EQ(plain, "a\\\"b\\\\c\\td\\u0001<>&\\ufffd\xe2\x80\xa8\xc3\xa9");
  EXPECT_EQ(safe, "a\\\"b\\\\c\\td\\u0001\\u003c\\u003e\\u0026\\ufffd\\u2028\xc3\xa9");
}

TEST(Quote, Forms) {
  EXPECT_EQ(text::quoted("a\"b\\"), "\"a\\\"b\\\\\"");
  EXPECT_EQ(text::quoted("\a\b\f\n\r\t\v\x01\x7f"), "\"\\a\\b\\f\\n\\r\\t\\v\\x01\\x7f\"");
  EXPECT_EQ(text::quoted("\xff\xc3\xa9"), "\"\\xff\xc3\xa9\"");
  EXPECT_EQ(text::quoted("\xe2\x80\xa8"), "\"\\u2028\"");
  EXPECT_EQ(text::quoted("%zz"), "\"%zz\"");
}

TEST(Percent, DecodeAndCanonical) {
  std::string out, bad;
  EXPECT_TRUE(text::percentDecode("a%20b+c%2f", out, false));
  EXPECT_EQ(out, "a b+c/");
  out.clear();
  // The last flag turns plus into a space; with false, above, it stays literal.
  EXPECT_TRUE(text::percentDecode("a+b", out, true));
  EXPECT_EQ(out, "a b");
  out.clear();
  EXPECT_FALSE(text::percentDecode("x%zzy", out, false, &bad));
  EXPECT_EQ(bad, "%zz");
  EXPECT_FALSE(text::percentDecode("x%4", out, false, &bad));
  EXPECT_EQ(bad, "%4");
  EXPECT_FALSE(text::validPercentEscapes("%"));
  EXPECT_TRUE(text::validPercentEscapes("%41%4a"));
  std::string canon;
  // The percent sign here starts no valid escape, so it is itself encoded as %25, while slashes
  // and the dot stay.
  text::appendCanonicalPath(canon, "/css/a b(%?.css");
  EXPECT_EQ(canon, "/css/a%20b%28%25%3F.css");
}

TEST(Utf8, Validity) {
  EXPECT_TRUE(text::validUtf8("abc\xc3\xa9"));
  EXPECT_FALSE(text::validUtf8("\xc0\xaf"));       // overlong
  EXPECT_FALSE(text::validUtf8("\xed\xa0\x80"));   // surrogate
  EXPECT_FALSE(text::validUtf8("\xe2\x80"));       // truncated
}

}  // namespace
