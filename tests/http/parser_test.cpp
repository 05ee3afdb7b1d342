// Request-head parser: raw bytes to result, fed whole, in every two-part split and byte by byte.
#include "http/parser.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "http/request.hpp"

namespace {

using http::ParseError;
using http::ParseResult;
using Kind = ParseResult::Kind;

// The returned names are the second word of the "error ..." texts in the tables, so a name changed
// here has to be changed there too.
const char* errorName(ParseError e) {
  switch (e) {
    case ParseError::badRequestLine: return "badRequestLine";
    case ParseError::badMethod: return "badMethod";
    case ParseError::badVersion: return "badVersion";
    case ParseError::badTarget: return "badTarget";
    case ParseError::badHeaderLine: return "badHeaderLine";
    case ParseError::badHeaderName: return "badHeaderName";
    case ParseError::badHeaderValue: return "badHeaderValue";
    case ParseError::leadingFold: return "leadingFold";
    case ParseError::duplicateHost: return "duplicateHost";
    case ParseError::badContentLength: return "badContentLength";
    case ParseError::truncated: return "truncated";
    case ParseError::headTooLarge: return "headTooLarge";
    case ParseError::unsupportedTransferEncoding: return "unsupportedTransferEncoding";
    case ParseError::unsupportedVersion: return "unsupportedVersion";
    case ParseError::missingHost: return "missingHost";
    case ParseError::malformedHost: return "malformedHost";
    case ParseError::blankInHeaderName: return "blankInHeaderName";
  }
  return "?";
}

// One line that shows everything the parser found, e.g.
// "GET /a?b 1.1 @auth host=x len=5 chunked both te preface [Name=value]..."
std::string describe(const ParseResult& r, const http::RequestHead& h) {
  // Both early returns come before the head is looked at, since it may be only partly filled then.
  // For these outcomes the tests compare the kind and the error, not the fields.
  if (r.kind == Kind::needMore) return "need";
  if (r.kind == Kind::error) return std::string("error ") + errorName(r.error);
  std::string s(h.method);
  s += " ";
  s += h.path;
  // The flag, not the text, decides: "/a?" has an empty query and prints a lone "?", while "/a"
  // prints nothing.
  if (h.hasQuery) s += "?" + std::string(h.query);
  s += " " + std::to_string(h.versionMajor) + "." + std::to_string(h.versionMinor);
  if (!h.authority.empty()) s += " @" + std::string(h.authority);
  // As with the query, a present but empty Host prints "host=", which tells it from a missing one.
  if (h.hasHost) s += " host=" + std::string(h.host);
  // A negative length means that none applies, so a declared length of 0 would still be shown as
  // "len=0".
  if (h.contentLength >= 0) s += " len=" + std::to_string(h.contentLength);
  if (h.chunked) s += " chunked";
  if (h.lengthAndChunked) s += " both";
  if (h.transferEncoding) s += " te";
  if (h.http2Preface) s += " preface";
  // Fields appear in the order of the input with their names spelled as sent, so changes in order
  // or case would fail a row too.
  for (const auto& f : h.headers) s += " [" + std::string(f.name) + "=" + std::string(f.value) + "]";
  return s;
}

// Parses a copy of exactly the given bytes, so that reading past them trips the sanitizer.
struct Feed {
  // The head and the progress live across steps, as they would for a connection that receives its
  // request bit by bit. The buffer belongs here as well, so a Feed has to outlive any reading of
  // its head.
  http::RequestHead head;
  http::ParseProgress progress;
  std::unique_ptr<char[]> copy;
  ParseResult step(std::string_view bytes) {
    // The new buffer is allocated before the old one is freed, so the bytes lie at a different
    // address on each step. Progress kept from an earlier step must therefore work as positions; a
    // pointer into the former buffer would be stale.
    copy = std::make_unique<char[]>(bytes.size() + 1);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    return http::parse(std::string_view(copy.get(), bytes.size()), head, progress);
  }
};

std::string whole(std::string_view in, std::size_t* consumed = nullptr) {
  // The head is described while the Feed and its buffer still exist, and the returned string is a
  // copy that can be kept.
  Feed f;
  ParseResult r = f.step(in);
  // Written for every outcome, but the tests compare it only for complete heads.
  if (consumed) *consumed = r.consumed;
  return describe(r, f.head);
}

// The buffer grows as bytes arrive; the same progress goes from call to call.
std::string inPieces(std::string_view in, const std::vector<std::size_t>& cuts) {
  // The cuts are lengths of growing prefixes: {4, 9} offers the first 4 bytes and then all 9 from
  // the start. This differs from a decoder that is given only the new bytes.
  Feed f;
  // With no cuts at all the loop is skipped and this default result is described. The row with
  // empty input depends on that: it expects "need", so a default ParseResult has to be of kind
  // needMore.
  ParseResult r;
  for (std::size_t cut : cuts) {
    r = f.step(in.substr(0, cut));
    // The first verdict is final and later bytes are not offered. A parser that reports an error
    // too early, before a fault of higher rank has arrived, fails here even though whole feeding
    // gives the right answer.
    if (r.kind != Kind::needMore) break;
  }
  return describe(r, f.head);
}

// The wanted text has the form produced by describe, so a row fixes every part it prints and not
// just the outcome.
struct Row {
  const char* label;
  std::string in;
  std::string want;
};

// Which fault is reported matters when a head has several. An unsupported transfer coding wins
// over a duplicate Host and a bad length, although the second Host arrives first; so field faults
// must wait until the whole head is there. A request line with no version is refused as soon as
// its line ends, as the row with "GET /\r\n" shows. A missing host comes before a blank in a name,
// and a bad value also comes before that blank.
const std::vector<Row>& rows() {
  // The request line is cut at its first two blanks, and the version is checked before the target.
  // "GET  / HTTP/1.1" thus has an empty target and the version "/ HTTP/1.1", which gives
  // badVersion, while "GET  HTTP/1.1" has a good version and gives badTarget. Repeated lengths are
  // compared as text: 5 and 5 pass, 5 and 05 do not. On 1.1 chunked suppresses the length, yet a
  // malformed length beside it is still an error. On 1.0 the transfer coding is noted but has no
  // effect, so the length counts.
  static const std::vector<Row> r = {
      // Complete heads.
      {"simple", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "GET / 1.1 host=x [Host=x]"},
      {"bare line feeds", "GET / HTTP/1.1\nHost: x\n\n", "GET / 1.1 host=x [Host=x]"},
      {"query", "GET /a/b?c=d&e HTTP/1.1\r\nHost: x\r\n\r\n", "GET /a/b?c=d&e 1.1 host=x [Host=x]"},
      {"empty query", "GET /a? HTTP/1.1\r\nHost: x\r\n\r\n", "GET /a? 1.1 host=x [Host=x]"},
      {"query keeps a bad escape", "GET /?q=100% HTTP/1.1\r\nHost: x\r\n\r\n", "GET /?q=100% 1.1 host=x [Host=x]"},
      {"escapes and non-ASCII", "GET /a%2Fb/caf\xC3\xA9 HTTP/1.1\r\nHost: x\r\n\r\n",
       "GET /a%2Fb/caf\xC3\xA9 1.1 host=x [Host=x]"},
      {"absolute form", "GET http://example.com:8080/p?q HTTP/1.1\r\nHost: other\r\n\r\n",
       "GET /p?q 1.1 @example.com:8080 host=other [Host=other]"},
      {"absolute without path", "GET http://example.com HTTP/1.1\r\nHost: x\r\n\r\n",
       "GET  1.1 @example.com host=x [Host=x]"},
      {"absolute with user info", "GET http://u:p@h/p HTTP/1.1\r\nHost: x\r\n\r\n", "GET /p 1.1 @h host=x [Host=x]"},
      {"absolute IPv6 literal", "GET http://[::1]:80/ HTTP/1.1\r\nHost: x\r\n\r\n",
       "GET / 1.1 @[::1]:80 host=x [Host=x]"},
      {"absolute path only", "GET http:/p HTTP/1.1\r\nHost: x\r\n\r\n", "GET /p 1.1 host=x [Host=x]"},
      {"opaque absolute form", "GET mailto:x HTTP/1.1\r\nHost: x\r\n\r\n", "GET  1.1 host=x [Host=x]"},
      {"connect needs no host", "CONNECT example.com:443 HTTP/1.1\r\n\r\n", "CONNECT  1.1 @example.com:443"},
      {"asterisk", "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", "OPTIONS * 1.1 host=x [Host=x]"},
      {"1.0 without host", "GET / HTTP/1.0\r\n\r\n", "GET / 1.0"},
      {"higher minor version", "GET / HTTP/1.9\r\nHost: x\r\n\r\n", "GET / 1.9 host=x [Host=x]"},
      {"values trimmed", "GET / HTTP/1.1\r\nHost: x\r\nX:  a b \t\r\nY:\r\n\r\n",
       "GET / 1.1 host=x [Host=x] [X=a b] [Y=]"},
      {"folded value", "GET / HTTP/1.1\r\nHost: x\r\nX: a\r\n  b\r\n\tc \r\nZ: d\r\n\r\n",
       "GET / 1.1 host=x [Host=x] [X=a b c] [Z=d]"},
      {"token name", "GET / HTTP/1.1\r\nHost: x\r\nX-A!#$%&'*+-.^_`|~: v\r\n\r\n",
       "GET / 1.1 host=x [Host=x] [X-A!#$%&'*+-.^_`|~=v]"},
      {"tab and high bytes in value", "GET / HTTP/1.1\r\nHost: x\r\nX: a\tb\xFF\r\n\r\n",
       "GET / 1.1 host=x [Host=x] [X=a\tb\xFF]"},
      {"empty host", "GET / HTTP/1.1\r\nHost:\r\n\r\n", "GET / 1.1 host= [Host=]"},
      {"host with port and brackets", "GET / HTTP/1.1\r\nHost: [::1]:80\r\n\r\n",
       "GET / 1.1 host=[::1]:80 [Host=[::1]:80]"},
      {"length with leading zeros", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 007\r\n\r\n",
       "POST / 1.1 host=x len=7 [Host=x] [Content-Length=007]"},
      {"repeated equal lengths", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\ncontent-length: 5\r\n\r\n",
       "POST / 1.1 host=x len=5 [Host=x] [Content-Length=5] [content-length=5]"},
      {"chunked", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n",
       "POST / 1.1 host=x chunked te [Host=x] [Transfer-Encoding=Chunked]"},
      {"chunked beats length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
       "POST / 1.1 host=x chunked both te [Host=x] [Content-Length=5] [Transfer-Encoding=chunked]"},
      {"1.0 disregards transfer coding", "POST / HTTP/1.0\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\n",
       "POST / 1.0 len=3 te [Transfer-Encoding=gzip] [Content-Length=3]"},
      {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\n", "PRI * 2.0 preface"},

      // Incomplete heads.
      {"nothing", "", "need"},
      {"no end of head", "GET / HTTP/1.1\r\nHost: x\r\n", "need"},
      {"half an empty line", "GET / HTTP/1.1\r\nHost: x\r\n\r", "need"},
      {"inside the request line", "GET / HT", "need"},

      // The generic 400, in the order the checks run.
      {"empty request line", "\r\nGET / HTTP/1.1\r\n\r\n", "error badRequestLine"},
      {"no version", "GET /\r\n\r\n", "error badRequestLine"},
      {"leading blank", " GET / HTTP/1.1\r\n\r\n", "error badRequestLine"},
      {"two blanks", "GET  / HTTP/1.1\r\n\r\n", "error badVersion"},
      {"empty target", "GET  HTTP/1.1\r\n\r\n", "error badTarget"},
      {"trailing blank", "GET / HTTP/1.1 \r\n\r\n", "error badVersion"},
      {"blank in target", "GET /a b HTTP/1.1\r\n\r\n", "error badVersion"},
      {"method not a token", "G(T / HTTP/1.1\r\nHost: x\r\n\r\n", "error badMethod"},
      {"version 1.10", "GET / HTTP/1.10\r\nHost: x\r\n\r\n", "error badVersion"},
      {"lower-case version", "GET / http/1.1\r\nHost: x\r\n\r\n", "error badVersion"},
      {"version letter", "GET / HTTP/1.x\r\nHost: x\r\n\r\n", "error badVersion"},
      {"request line alone answered early", "GET /\r\n", "error badRequestLine"},
      {"relative target", "GET a HTTP/1.1\r\nHost: x\r\n\r\n", "error badTarget"},
      {"control byte in target", "GET /a\x01 HTTP/1.1\r\nHost: x\r\n\r\n", "error badTarget"},
      {"DEL in target", "GET /a\x7f HTTP/1.1\r\nHost: x\r\n\r\n", "error badTarget"},
      {"carriage return in target", "GET /a\rb HTTP/1.1\r\nHost: x\r\n\r\n", "error badTarget"},
      {"bad escape", "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", "error badTarget"},
      {"short escape", "GET /a%4 HTTP/1.1\r\nHost: x\r\n\r\n", "error badTarget"},
      {"escape at the end", "GET /a% HTTP/1.1\r\nHost: x\r\n\r\n", "error badTarget"},
      {"bad host in target", "GET http://a{b}/ HTTP/1.1\r\nHost: x\r\n\r\n", "error badTarget"},
      {"bad port in target", "GET http://h:8x/ HTTP/1.1\r\nHost: x\r\n\r\n", "error badTarget"},
      {"unclosed IPv6 literal", "GET http://[::1/ HTTP/1.1\r\nHost: x\r\n\r\n", "error badTarget"},

      {"bad connect authority", "CONNECT a{b}:443 HTTP/1.1\r\n\r\n", "error badTarget"},
      {"no colon", "GET / HTTP/1.1\r\nHost: x\r\nNoColon\r\n\r\n", "error badHeaderLine"},
      {"empty name", "GET / HTTP/1.1\r\nHost: x\r\n: v\r\n\r\n", "error badHeaderName"},
      {"tab in name", "GET / HTTP/1.1\r\nHost: x\r\nBad\tName: v\r\n\r\n", "error badHeaderName"},
      {"separator in name", "GET / HTTP/1.1\r\nHost: x\r\nBad(Name: v\r\n\r\n", "error badHeaderName"},
      {"control byte in value", "GET / HTTP/1.1\r\nHost: x\r\nX: a\x01z\r\n\r\n", "error badHeaderValue"},
      {"carriage return in value", "GET / HTTP/1.1\r\nHost: x\r\nX: a\rb\r\n\r\n", "error badHeaderValue"},
      {"DEL in value", "GET / HTTP/1.1\r\nHost: x\r\nX: a\x7f\r\n\r\n", "error badHeaderValue"},
      {"control byte in a folded line", "GET / HTTP/1.1\r\nHost: x\r\nX: a\r\n b\x01\r\n\r\n", "error badHeaderValue"},
      {"first field folded", "GET / HTTP/1.1\r\n Host: x\r\n\r\n", "error leadingFold"},
      {"first field after tab", "GET / HTTP/1.1\r\n\tHost: x\r\n\r\n", "error leadingFold"},
      {"two hosts", "GET / HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", "error duplicateHost"},
      {"empty length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: \r\n\r\n", "error badContentLength"},
      {"negative length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", "error badContentLength"},
      {"signed length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: +5\r\n\r\n", "error badContentLength"},
      {"length list", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5, 5\r\n\r\n", "error badContentLength"},
      {"lengths differ", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 05\r\n\r\n",
       "error badContentLength"},
      {"length overflows", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999\r\n\r\n",
       "error badContentLength"},
      {"bad length beside chunked",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: x\r\n\r\n", "error badContentLength"},

      // The replies with their own texts.
      {"gzip", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", "error unsupportedTransferEncoding"},
      {"coding list", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
       "error unsupportedTransferEncoding"},
      {"two coding fields",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
       "error unsupportedTransferEncoding"},
      {"coding before other faults",
       "POST / HTTP/1.1\r\nHost: x\r\nHost: y\r\nTransfer-Encoding: gzip\r\nContent-Length: z\r\n\r\n",
       "error unsupportedTransferEncoding"},
      {"version 2", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", "error unsupportedVersion"},
      {"version 0.9", "GET / HTTP/0.9\r\n\r\n", "error unsupportedVersion"},
      {"preface with a field", "PRI * HTTP/2.0\r\nX: y\r\n\r\n", "error unsupportedVersion"},
      {"version before host", "GET / HTTP/3.0\r\n\r\n", "error unsupportedVersion"},
      {"missing host", "GET / HTTP/1.1\r\n\r\n", "error missingHost"},
      {"missing host before a blank name", "GET / HTTP/1.1\r\nBad Name: v\r\n\r\n", "error missingHost"},
      {"blank in host", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n", "error malformedHost"},
      {"slash in host", "GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", "error malformedHost"},
      {"non-ASCII host", "GET / HTTP/1.1\r\nHost: caf\xC3\xA9\r\n\r\n", "error malformedHost"},
      {"malformed host on 1.0", "GET / HTTP/1.0\r\nHost: a@b\r\n\r\n", "error malformedHost"},
      {"blank in name", "GET / HTTP/1.1\r\nHost: x\r\nBad Name: v\r\n\r\n", "error blankInHeaderName"},
      {"blank before colon", "GET / HTTP/1.1\r\nHost: x\r\nName : v\r\n\r\n", "error blankInHeaderName"},
      {"bad value beats a blank name", "GET / HTTP/1.1\r\nHost: x\r\nBad Name: \x01\r\n\r\n", "error badHeaderValue"},
  };
  return r;
}

// The result of whole feeding is checked first; each split must then give the same text, so a
// failure in the splits alone points to the state carried between calls.
TEST(Parser, WholeSplitAndByteByByte) {
  for (const Row& row : rows()) {
    std::size_t consumed = 0;
    EXPECT_EQ(whole(row.in, &consumed), row.want) << row.label;
    // Searching from position 0 backwards finds "error" only at the very start, so this tests for
    // a prefix. What remains are the complete heads, and as each of these inputs ends with its
    // empty line, all bytes must be consumed.
    if (row.want.rfind("error", 0) != 0 && row.want != "need") {
      EXPECT_EQ(consumed, row.in.size()) << row.label;
    }
    // Comparing k with the size, not with the size minus one, keeps the loop from running on the
    // empty input, where the unsigned subtraction would wrap around.
    for (std::size_t k = 1; k < row.in.size(); ++k) {
      EXPECT_EQ(inPieces(row.in, {k, row.in.size()}), row.want) << row.label << " split at " << k;
    }
    // Holds 1 up to the full size, so each step adds one byte to the prefix. For the empty input
    // it stays empty.
    std::vector<std::size_t> every;
    for (std::size_t k = 1; k <= row.in.size(); ++k) every.push_back(k);
    EXPECT_EQ(inPieces(row.in, every), row.want) << row.label << " byte by byte";
  }
}

TEST(Parser, StopsAtTheEndOfTheHead) {
  // Body and next request follow in the same buffer, as they do when a client sends several
  // requests without waiting.
  const std::string in = "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nbodyGET /next HTTP/1.1\r\n";
  std::size_t consumed = 0;
  EXPECT_EQ(whole(in, &consumed), "POST /a 1.1 host=x len=4 [Host=x] [Content-Length=4]");
  // The consumed count is the offset of the first body byte. The parser reports the length of 4
  // but does not skip the body; that is left to the caller.
  EXPECT_EQ(in.substr(consumed), "bodyGET /next HTTP/1.1\r\n");
}

TEST(Parser, FillsTheRequest) {
  // The expected values are those of the request after assignRequest, which can differ from the
  // head: an absolute target's authority replaces the Host value, so "a.example:81" is wanted and
  // not "b". With chunked three header lines arrive and two are left.
  struct Case {
    const char* label;
    std::string in;
    std::string host, path, query;
    bool hasQuery;
    long long length;  // -1: none
    std::size_t fields;
  } cases[] = {
      {"absolute target names the host", "GET http://a.example:81/p?q HTTP/1.1\r\nHost: b\r\n\r\n", "a.example:81",
       "/p", "q", true, -1, 1},
      {"host header", "GET /p HTTP/1.1\r\nHost: b\r\n\r\n", "b", "/p", "", false, -1, 1},
      {"no host on 1.0", "GET /p HTTP/1.0\r\n\r\n", "", "/p", "", false, -1, 0},
      {"chunked drops the length field",
       "POST / HTTP/1.1\r\nHost: b\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", "b", "/", "", false, -1,
       2},
      {"declared length", "POST / HTTP/1.1\r\nHost: b\r\nContent-Length: 010\r\n\r\n", "b", "/", "", false, 10, 2},
  };
  // One request is reused for all cases and starts with a leftover header, so assignRequest must
  // replace old content and not add to it. The order of the cases helps: the first sets a query,
  // and the second wants it empty with hasQuery false; the third wants an empty host after "b".
  http::Request req;
  req.headers.add("Stale", "from an earlier request");
  for (const Case& c : cases) {
    // A new head for every case, parsed in a single call without progress from outside. Any
    // leftovers found below can then come only from the reused request.
    http::RequestHead head;
    // Ends the test if the head is not complete, because assignRequest would otherwise work on a
    // partly filled one.
    ASSERT_EQ(http::parse(c.in, head).kind, Kind::complete) << c.label;
    http::assignRequest(head, req);
    EXPECT_EQ(req.host, c.host) << c.label;
    EXPECT_EQ(req.path, c.path) << c.label;
    EXPECT_EQ(req.rawQuery, c.query) << c.label;
    EXPECT_EQ(req.hasQuery, c.hasQuery) << c.label;
    // An absent length becomes -1, which no declared length can be, since negative values are
    // refused by the parser. "010" is read as decimal 10, not as octal 8.
    EXPECT_EQ(req.contentLength.value_or(-1), c.length) << c.label;
    EXPECT_EQ(req.headers.fields().size(), c.fields) << c.label;
    EXPECT_FALSE(req.headers.has("Stale")) << c.label;
  }
}

// Client byte streams from another server's fuzzing corpus: whatever they hold, the parser must
// not read out of bounds, and piecewise feeding must agree with whole feeding.
TEST(Parser, CorpusWholeAgreesWithByteByByte) {
  std::filesystem::path dir = std::filesystem::path(CONTACTS_VECTORS_DIR) / "http" / "h2o-http1-corpus";
  // The corpus is optional: without its directory the test is reported as skipped, not failed.
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no corpus at " << dir;
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // Binary mode keeps carriage returns and line feeds as they are in the file; the parser's
    // result depends on them.
    std::ifstream f(entry.path(), std::ios::binary);
    // The extra parentheses around the first iterator are needed; without them the line would
    // declare a function instead of a string.
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Each file takes up to one parse call per byte, so the size limit bounds the running time.
    // Files above it are not counted either.
    if (bytes.size() > 64 * 1024) continue;
    ++files;
    std::string want = whole(bytes);
    // Growing prefixes of one buffer (the whole feed above already guards its end).
    http::RequestHead head;
    // Shared by all prefixes of one file and new for the next, because it describes how far this
    // input has been examined.
    http::ParseProgress progress;
    // An empty file never enters the loop; its default result must then describe as "need", the
    // same as whole feeding of no bytes.
    ParseResult r;
    // The prefixes are views of one buffer, so nothing is copied. Copying each prefix, as Feed
    // does, would move about 2 GiB for a file of 64 KiB, that is 65536 * 65536 / 2 bytes.
    for (std::size_t k = 1; k <= bytes.size(); ++k) {
      r = http::parse(std::string_view(bytes).substr(0, k), head, progress);
      if (r.kind != Kind::needMore) break;
    }
    // Compares outcome, error and fields, but not the consumed count, which describe does not
    // print.
    EXPECT_EQ(describe(r, head), want) << entry.path();
  }
  // Fails when the directory exists but holds no file within the size limit, so the test cannot
  // pass without having parsed anything.
  EXPECT_GT(files, 0u);
}

}  // namespace
