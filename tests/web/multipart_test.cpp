// The multipart push parser: syntax, faults, header limits, and the same result for every way
// the body can be cut into chunks.
#include "web/multipart.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace web {
namespace {

// Records the events as text: "<name=value;...>" for a header, the content, "|" at a part's end.
class Recorder : public MultipartSink {
 public:
  // Roomy enough (100 fields, 1,048,576 bytes) that no body in the shared table reaches a limit.
  // The limit tests overwrite it before they build the parser.
  MultipartHeaderLimits limits{100, 1 << 20};
  // Makes onPartData() answer false. The bytes are still logged first, so the log shows what was
  // offered, not what was accepted.
  bool refuseData = false;
  std::string log;
  // One header size per part, in the order the parts begin.
  std::vector<std::int64_t> sizes;

  MultipartHeaderLimits headerLimits() override { return limits; }
  bool onPartBegin(http::Headers&& header, std::int64_t size) override {
    // The whole header goes in with one call, so a cut in the middle of a header must not show in
    // the log.
    log += '<';
    for (const auto& f : header.fields()) log += f.name + "=" + f.value + ";";
    log += '>';
    sizes.push_back(size);
    return true;
  }
  bool onPartData(std::string_view bytes) override {
    // No mark is left between calls: content handed over as "he" and "llo" logs the same as
    // "hello". The split tests can compare logs only because of this.
    log.append(bytes);
    return !refuseData;
  }
  bool onPartEnd() override {
    log += '|';
    return true;
  }
};

struct Outcome {
  MultipartError error;
  std::string log;
};

// Feeds the body in pieces and returns the first error with the log up to then. The cuts are
// absolute offsets into the body and must ascend: cut - at is unsigned, so a smaller cut would
// wrap round and feed the whole rest.
Outcome parseInPieces(std::string_view body, std::vector<std::size_t> cuts, std::string_view boundary = "xyz") {
  Recorder rec;
  MultipartParser parser(boundary, rec);
  std::size_t at = 0;
  MultipartError e = MultipartError::none;
  // The end of the body is the last cut, so the tail is fed too. With no cuts given, this makes
  // one feed of the whole body.
  cuts.push_back(body.size());
  for (std::size_t cut : cuts) {
    // Nothing more is fed after an error, so the error returned is the first one and later pieces
    // cannot add to the log.
    if (e == MultipartError::none) e = parser.feed(body.substr(at, cut - at));
    at = cut;
  }
  // A body that merely stops, such as "--xyz\r\n\r\nabc", looks like one still arriving until
  // finish() says that no more will come.
  if (e == MultipartError::none) e = parser.finish();
  return {e, rec.log};
}

struct Case {
  const char* label;
  std::string body;
  MultipartError error;
  // What the sink has received by the end, also for a malformed body: "<>a|" with an error means
  // that one whole part came out before the fault.
  std::string log;
};

const std::vector<Case>& cases() {
  using E = MultipartError;
  // The line break before a boundary belongs to the boundary, so "a\r\r\n--xyz--" has the content
  // "a\r". A folded line joins the value with one space and loses its outer blanks: "1", " \t2 "
  // and "\tx" give "1 2 x". In the row where LF alone follows the first "--xyz", that line counts
  // as preamble and the later "--xyz--" ends a body without parts, hence no error and an empty
  // log. Once a part has begun, a boundary followed by LF alone is malformed instead.
  static const std::vector<Case> all = {
      {"two parts", "--xyz\r\nA: 1\r\n\r\nhello\r\n--xyz\r\nB: 2\r\n\r\nworld\r\n--xyz--\r\n", E::none,
       "<A=1;>hello|<B=2;>world|"},
      {"preamble and epilogue ignored",
       "pre\r\nmore--xyz\r\n--xyzz\r\n--xyz\r\n\r\nv\r\n--xyz--\r\nafter\r\n--xyz\r\nX", E::none,
       "<>v|"},
      {"preamble lines may end in LF alone", "pre\n--xyz\r\n\r\nv\r\n--xyz--", E::none, "<>v|"},
      {"final boundary at the very end", "--xyz\r\n\r\nv\r\n--xyz--", E::none, "<>v|"},
      {"blanks after boundaries", "--xyz \t\r\n\r\nv\r\n--xyz  \r\n\r\nw\r\n--xyz-- \r\n", E::none,
       "<>v|<>w|"},
      {"near-boundaries are content",
       "--xyz\r\n\r\na\r\n--xy\r\n--xyzz\r\n--xyz-a\r\r\n--xyz--", E::none,
       "<>a\r\n--xy\r\n--xyzz\r\n--xyz-a\r|"},
      {"CR and LF inside content", "--xyz\r\n\r\n\r\n\r\r\n\n\r\n--xyz--", E::none,
       "<>\r\n\r\r\n\n|"},
      {"empty content", "--xyz\r\nA: 1\r\n\r\n\r\n--xyz--", E::none, "<A=1;>|"},
      {"boundary straight after the header", "--xyz\r\nA: 1\r\n\r\n--xyz--", E::none, "<A=1;>|"},
      {"folded header line", "--xyz\r\nA: 1\r\n \t2 \r\n\tx\r\n\r\n\r\n--xyz--", E::none,
       "<A=1 2 x;>|"},
      {"header lines ending in LF", "--xyz\r\nA:1\nB:  2  \n\nv\r\n--xyz--", E::none, "<A=1;B=2;>v|"},
      {"no parts", "--xyz--\r\n", E::none, ""},
      {"empty body", "", E::malformed, ""},
      {"preamble only", "hello\r\n", E::malformed, ""},
      {"boundary then LF alone is no boundary", "--xyz\nA: 1\n\nv\r\n--xyz--", E::none, ""},
      {"no final boundary", "--xyz\r\n\r\nabc", E::malformed, "<>abc"},
      {"body ends after a boundary", "--xyz\r\n\r\nabc\r\n--xyz", E::malformed, "<>abc"},
      {"body ends inside the header", "--xyz\r\nA: 1", E::malformed, ""},
      {"final boundary followed by a CR alone", "--xyz\r\n\r\na\r\n--xyz--\r", E::malformed, "<>a|"},
      {"header line without colon", "--xyz\r\nA\r\n\r\nv\r\n--xyz--", E::malformed, ""},
      {"header beginning with a blank", "--xyz\r\n A: 1\r\n\r\nv\r\n--xyz--", E::malformed, ""},
      {"blank in a field name", "--xyz\r\nA B: 1\r\n\r\nv\r\n--xyz--", E::malformed, ""},
      {"blank before the colon", "--xyz\r\nA : 1\r\n\r\nv\r\n--xyz--", E::malformed, ""},
      {"empty field name", "--xyz\r\n: 1\r\n\r\nv\r\n--xyz--", E::malformed, ""},
      {"boundary right after another", "--xyz\r\n--xyz--\r\n", E::malformed, ""},
      {"text after boundary blanks", "--xyz\r\n\r\na\r\n--xyz x\r\n\r\n--xyz--", E::malformed, "<>a|"},
      {"LF alone after a boundary", "--xyz\r\n\r\na\r\n--xyz\n\r\n--xyz--", E::malformed, "<>a|"},
      {"text after the final boundary", "--xyz\r\n\r\na\r\n--xyz--x\r\n", E::malformed, "<>a|"},
  };
  return all;
}

TEST(MultipartParser, WholeBodies) {
  for (const Case& c : cases()) {
    // Gives the plain result in one feed. If a row fails here as well as in the split test, the
    // fault is in the syntax rules and not in how state is carried between feeds.
    Outcome o = parseInPieces(c.body, {});
    EXPECT_EQ(o.error, c.error) << c.label;
    EXPECT_EQ(o.log, c.log) << c.label;
  }
}

TEST(MultipartParser, EveryTwoPieceSplitAndByteByByte) {
  for (const Case& c : cases()) {
    // Both ends are included: cut 0 makes the first feed empty and cut body.size() the last one,
    // and an empty feed must change nothing.
    for (std::size_t cut = 0; cut <= c.body.size(); ++cut) {
      // The braces make a vector holding the single offset cut, not one with cut elements.
      Outcome o = parseInPieces(c.body, {cut});
      EXPECT_EQ(o.error, c.error) << c.label << " cut at " << cut;
      EXPECT_EQ(o.log, c.log) << c.label << " cut at " << cut;
    }
    std::vector<std::size_t> bytes;
    // Offsets 1 to size - 1, with the end added by parseInPieces(), make every piece one byte
    // long. An empty body gets a single empty feed.
    for (std::size_t i = 1; i < c.body.size(); ++i) bytes.push_back(i);
    Outcome o = parseInPieces(c.body, bytes);
    EXPECT_EQ(o.error, c.error) << c.label << " byte by byte";
    EXPECT_EQ(o.log, c.log) << c.label << " byte by byte";
  }
}

TEST(MultipartParser, BoundaryWithLineBreakIsRefused) {
  Recorder rec;
  MultipartParser parser("a\r\nb", rec);
  // The body uses the odd boundary consistently, with an opening and a final line, so the error
  // can come only from the boundary itself.
  EXPECT_EQ(parser.feed("--a\r\nb\r\n\r\n\r\n--a\r\nb--"), MultipartError::malformed);
}

TEST(MultipartParser, HeaderSizeCountsEachNameOnce) {
  Recorder rec;
  MultipartParser parser("b", rec);
  // "a" repeats "A" in another case, so neither its name nor the 200 is charged again, only the 2
  // bytes of its value. The second part has no fields.
  ASSERT_EQ(parser.feed("--b\r\nA: 1\r\na: 22\r\nBc:\r\n\r\n\r\n--b\r\n\r\n\r\n--b--"),
            MultipartError::none);
  EXPECT_EQ(parser.finish(), MultipartError::none);
  // 400, then "A" 1 + 200 + 1 + 2, then "Bc" 2 + 200 + 0; an empty header is 400.
  EXPECT_EQ(rec.sizes, (std::vector<std::int64_t>{400 + 204 + 202, 400}));
}

TEST(MultipartParser, HeaderLimits) {
  struct Limit {
    const char* label;
    MultipartHeaderLimits limits;
    std::string header;
    MultipartError error;
  };
  // By the same count "A: 1" costs 400 + 1 + 200 + 1 = 602, which fits a limit of 602 and fails at
  // 601. Folding " 2" onto it makes the value "1 2", 3 bytes and so 604, one past 603. An empty
  // header already costs 400, so 399 refuses it.
  const std::vector<Limit> table = {
      {"fields at the limit", {2, 1 << 20}, "A: 1\r\nB: 2\r\n", MultipartError::none},
      {"one field more", {2, 1 << 20}, "A: 1\r\nB: 2\r\nC: 3\r\n", MultipartError::headerFields},
      {"folding adds no field", {1, 1 << 20}, "A: 1\r\n 2\r\n", MultipartError::none},
      {"no fields at all with none allowed", {0, 1 << 20}, "", MultipartError::none},
      {"size at the limit", {9, 602}, "A: 1\r\n", MultipartError::none},
      {"size one past", {9, 601}, "A: 1\r\n", MultipartError::headerSize},
      {"folded value past the size", {9, 603}, "A: 1\r\n 2\r\n", MultipartError::headerSize},
      {"less than an empty header", {9, 399}, "", MultipartError::headerSize},
      {"long line cut off early", {9, 1000}, "A: " + std::string(2000, 'x'), MultipartError::headerSize},
  };
  for (const Limit& l : table) {
    Recorder rec;
    rec.limits = l.limits;
    MultipartParser parser("b", rec);
    const bool open = !l.header.empty() && l.header.back() != '\n';  // a line left unfinished
    // The first line break ends the header and the second belongs to the final boundary, so the
    // content is empty. An unfinished line gets nothing after it: had its size gone unchecked
    // until the line ended, finish() would report malformed instead of headerSize.
    std::string body = "--b\r\n" + l.header + (open ? "" : "\r\n\r\n--b--");
    // Fed in small pieces so that the size of a line in progress is checked too.
    MultipartError e = MultipartError::none;
    for (std::size_t i = 0; i < body.size() && e == MultipartError::none; i += 100) {
      e = parser.feed(std::string_view(body).substr(i, 100));
    }
    if (e == MultipartError::none) e = parser.finish();
    EXPECT_EQ(e, l.error) << l.label;
  }
}

// A line still arriving is held to no more than it is charged once whole: blanks around a value
// are not charged, so a header at its size fits however the body is cut.
TEST(MultipartParser, HeaderAtItsSizeFitsInEveryCut) {
  // The 250 blanks make the line far longer than the 2 bytes of name and value it is charged for.
  // Counting raw bytes while the line arrives would refuse it in the one-byte run only.
  const std::string body = "--b\r\nA:" + std::string(250, ' ') + "1\r\n\r\n\r\n--b--";
  for (std::size_t piece : {body.size(), std::size_t{1}}) {
    // One limit that just fits and one that is a byte short, so the test also fails if the size is
    // no longer checked at all.
    for (std::int64_t size : {602, 601}) {
      Recorder rec;
      rec.limits = {9, size};  // 400, then "A" 1 + 200 + 1
      MultipartParser parser("b", rec);
      MultipartError e = MultipartError::none;
      for (std::size_t i = 0; i < body.size() && e == MultipartError::none; i += piece)
        e = parser.feed(std::string_view(body).substr(i, piece));
      if (e == MultipartError::none) e = parser.finish();
      EXPECT_EQ(e, size == 602 ? MultipartError::none : MultipartError::headerSize)
          << "pieces of " << piece << ", size " << size;
    }
  }
}

TEST(MultipartParser, RefusalStopsTheParse) {
  Recorder rec;
  rec.refuseData = true;
  MultipartParser parser("b", rec);
  // The body is well formed and complete, so the error can come only from the sink's refusal, and
  // the same feed() that met it must report it.
  EXPECT_EQ(parser.feed("--b\r\n\r\nabc\r\n--b--"), MultipartError::rejected);
  // The refusal sticks: later calls repeat it instead of starting afresh or turning it into
  // malformed.
  EXPECT_EQ(parser.feed("more"), MultipartError::rejected);
  EXPECT_EQ(parser.finish(), MultipartError::rejected);
}

}  // namespace
}  // namespace web
