// Precondition evaluation: each header alone, their order of precedence, the three date forms,
// the epoch modification time, and the entity-tag scan.
#include "web/conditional.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace web {
namespace {

constexpr std::time_t kMtime = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
// The same second in the three date forms that HTTP accepts. Table rows that differ only in the
// form must therefore give the same result.
constexpr const char* kImf = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr const char* kRfc850 = "Sunday, 06-Nov-94 08:49:37 GMT";
constexpr const char* kAsctime = "Sun Nov  6 08:49:37 1994";
// One second either side of kMtime, the finest step an HTTP date can express. Together with the
// equal date they pin down the comparison: for If-Modified-Since, equal and later give NotModified
// while earlier gives Proceed.
constexpr const char* kEarlier = "Sun, 06 Nov 1994 08:49:36 GMT";
constexpr const char* kLater = "Sun, 06 Nov 1994 08:49:38 GMT";

using P = Precondition;

// One row of the table. The loop compares useRange only when the result is Proceed, so the false
// in the 304 and 412 rows is a filler and proves nothing.
struct Case {
  const char* label;
  ConditionalHeaders h;
  std::time_t mtime;
  P result;
  bool useRange;
};

// Request headers by name, as the file reply reads them.
ConditionalHeaders hdr(std::initializer_list<std::pair<std::string_view, const char*>> fields) {
  ConditionalHeaders h;
  // Names are compared exactly and an unknown one is dropped without notice, so a misspelt name in
  // a row would leave its field unset. A field given as "" still counts as given, which the rows
  // with an empty If-None-Match and an empty If-Range rely on.
  for (const auto& [name, value] : fields) {
    if (name == "If-Match") h.ifMatch = value;
    if (name == "If-Unmodified-Since") h.ifUnmodifiedSince = value;
    if (name == "If-None-Match") h.ifNoneMatch = value;
    if (name == "If-Modified-Since") h.ifModifiedSince = value;
    if (name == "Range") h.range = value;
    if (name == "If-Range") h.ifRange = value;
  }
  return h;
}
ConditionalHeaders im(const char* v) { return hdr({{"If-Match", v}}); }
ConditionalHeaders ius(const char* v) { return hdr({{"If-Unmodified-Since", v}}); }
ConditionalHeaders inm(const char* v) { return hdr({{"If-None-Match", v}}); }
ConditionalHeaders ims(const char* v) { return hdr({{"If-Modified-Since", v}}); }
// Null means that no If-Range is sent and the range is kept. An empty string sends a present but
// empty If-Range, which is no matching date and so cancels the range.
ConditionalHeaders range(const char* ifRange) {
  if (ifRange == nullptr) return hdr({{"Range", "bytes=0-1"}});
  return hdr({{"Range", "bytes=0-1"}, {"If-Range", ifRange}});
}

TEST(Preconditions, Table) {
  // The groups follow the order of evaluation: If-Match, If-Unmodified-Since, If-None-Match,
  // If-Modified-Since, then If-Range. A header that is present hides its date counterpart even
  // when it holds, and a 412 ends the evaluation before a 304 is considered. In the tag lists a
  // well-formed tag is passed over and a malformed member ends the scan: "a", "b", * reaches the
  // star, while abc, * does not.
  const Case cases[] = {
      {"nothing", hdr({}), kMtime, P::Proceed, false},
      {"range alone is kept", range(nullptr), kMtime, P::Proceed, true},

      {"if-match star", im("*"), kMtime, P::Proceed, false},
      {"if-match star after blanks and commas", im(" ,\t, *"), kMtime, P::Proceed, false},
      {"if-match entity tag never matches", im("\"abc\""), kMtime, P::PreconditionFailed, false},
      {"if-match weak tag", im("W/\"abc\""), kMtime, P::PreconditionFailed, false},
      {"if-match tags then star", im("\"a\", \"b\", *"), kMtime, P::Proceed, false},
      {"if-match malformed member stops the scan", im("abc, *"), kMtime, P::PreconditionFailed,
       false},
      {"if-match only commas", im(","), kMtime, P::PreconditionFailed, false},
      {"if-match star with more in its member", im("*x"), kMtime, P::PreconditionFailed, false},
      {"if-match tag and star in one member", im("\"x\" *"), kMtime, P::PreconditionFailed,
       false},
      {"if-match star and blanks before a comma", im("* ,\"x\""), kMtime, P::Proceed, false},
      {"if-match wins over if-unmodified-since",
       hdr({{"If-Match", "*"}, {"If-Unmodified-Since", kEarlier}}), kMtime, P::Proceed, false},

      {"if-unmodified-since equal", ius(kImf), kMtime, P::Proceed, false},
      {"if-unmodified-since earlier", ius(kEarlier), kMtime, P::PreconditionFailed, false},
      {"if-unmodified-since rfc 850 earlier", ius("Sunday, 06-Nov-94 08:49:36 GMT"), kMtime,
       P::PreconditionFailed, false},
      {"if-unmodified-since unparsable", ius("yesterday"), kMtime, P::Proceed, false},
      {"if-unmodified-since on epoch file", ius(kEarlier), 0, P::Proceed, false},

      {"if-none-match star", inm("*"), kMtime, P::NotModified, false},
      {"if-none-match tag holds", inm("\"x\""), kMtime, P::Proceed, false},
      {"if-none-match malformed before star", inm("x, *"), kMtime, P::Proceed, false},
      {"if-none-match tag then star", inm("\"x\",*"), kMtime, P::NotModified, false},
      {"if-none-match tag and star in one member", inm("\"x\"*"), kMtime, P::Proceed, false},
      {"if-none-match empty holds and skips if-modified-since",
       hdr({{"If-None-Match", ""}, {"If-Modified-Since", kLater}}), kMtime, P::Proceed, false},
      {"if-none-match holding skips if-modified-since",
       hdr({{"If-None-Match", "\"x\""}, {"If-Modified-Since", kLater}}), kMtime, P::Proceed, false},
      {"412 before 304", hdr({{"If-Match", "\"a\""}, {"If-None-Match", "*"}}), kMtime,
       P::PreconditionFailed, false},

      {"if-modified-since imf equal", ims(kImf), kMtime, P::NotModified, false},
      {"if-modified-since rfc 850 equal", ims(kRfc850), kMtime, P::NotModified, false},
      {"if-modified-since asctime equal", ims(kAsctime), kMtime, P::NotModified, false},
      {"if-modified-since later", ims(kLater), kMtime, P::NotModified, false},
      {"if-modified-since earlier", ims(kEarlier), kMtime, P::Proceed, false},
      {"if-modified-since unparsable", ims("Sun, 06 Nov 1994"), kMtime, P::Proceed, false},
      {"if-modified-since on epoch file", ims(kLater), 0, P::Proceed, false},

      {"if-range equal date keeps range", range(kImf), kMtime, P::Proceed, true},
      {"if-range asctime equal keeps range", range(kAsctime), kMtime, P::Proceed, true},
      {"if-range other date cancels", range(kEarlier), kMtime, P::Proceed, false},
      {"if-range entity tag cancels", range("\"abc\""), kMtime, P::Proceed, false},
      {"if-range not a date cancels", range("soon"), kMtime, P::Proceed, false},
      {"if-range empty cancels", range(""), kMtime, P::Proceed, false},
      {"if-range without range", hdr({{"If-Range", kImf}}), kMtime, P::Proceed, false},
      {"no range after 304", hdr({{"If-None-Match", "*"}, {"Range", "bytes=0-1"}}), kMtime,
       P::NotModified, false},
  };
  for (const Case& c : cases) {
    // The empty second argument says that the answer has no entity tag, so a listed tag cannot
    // match and a star is what decides. The last argument says whether the modification time is
    // known. With mtime 0 it is false, and both date conditions are skipped: If-Modified-Since
    // with kLater gives Proceed, although kLater is after the epoch.
    ConditionalOutcome got = evaluatePreconditions(c.h, "", c.mtime, c.mtime != 0);
    EXPECT_EQ(got.result, c.result) << c.label;
    // Whether to use the range matters just when a body is going to be sent, so it is not checked
    // for a 304 or 412.
    if (got.result == P::Proceed) {
      EXPECT_EQ(got.useRange, c.useRange) << c.label;
    }
  }
}

TEST(Preconditions, OwnEntityTagIsCompared) {
  // The file reply never sets one, but a tag of the answer takes part when present.
  EXPECT_EQ(evaluatePreconditions(im("\"v1\""), "\"v1\"", kMtime, true).result, P::Proceed);
  EXPECT_EQ(evaluatePreconditions(im("W/\"v1\""), "W/\"v1\"", kMtime, true).result,
            P::PreconditionFailed);  // If-Match compares strongly
  // If-None-Match compares weakly: the W/ mark is left out of the comparison, so W/"v1" and "v1"
  // are the same tag and the answer is a 304. The same pair under If-Match would not match.
  EXPECT_EQ(evaluatePreconditions(inm("W/\"v1\""), "\"v1\"", kMtime, true).result, P::NotModified);
}

TEST(ScanEntityTag, Forms) {
  // An empty tag column marks input in which no tag may be found. The valid empty tag is still
  // told apart from that, because the result keeps its quotes and is two characters long.
  struct Row {
    const char* label;
    const char* in;
    const char* tag;
    const char* rest;
  } rows[] = {
      {"strong", "\"abc\" rest", "\"abc\"", " rest"},
      {"weak", " W/\"a\",x", "W/\"a\"", ",x"},
      {"empty tag", "\"\"", "\"\"", ""},
      {"high bytes allowed", "\"\xC3\xA9\"", "\"\xC3\xA9\"", ""},
      {"unterminated", "\"abc", "", ""},
      {"blank inside", "\"a b\"", "", ""},
      {"no quote", "abc", "", ""},
      {"lone quote", "\"", "", ""},
  };
  for (const Row& r : rows) {
    std::string_view rest;
    // The result keeps the quotes and the W/ mark, and rest receives what follows the tag. Leading
    // blanks are skipped: from a blank, W/"a",x the tag is W/"a" and the rest is ,x.
    EXPECT_EQ(scanEntityTag(r.in, rest), r.tag) << r.label;
    // After a failed scan the value of rest is left open here, so callers should not build on it.
    if (*r.tag) {
      EXPECT_EQ(rest, r.rest) << r.label;
    }
  }
}

}  // namespace
}  // namespace web
