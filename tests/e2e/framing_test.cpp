// The HTTP server's own answers, the framing of answers and the life of connections, through the
// real binary.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "harness.hpp"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Starts with the CR LF that ends the status line and stops after the blank line, so an answer is
// status line + kHeaders + body. It has no Content-Length: the body ends where the connection
// does.
const std::string kHeaders = "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
const std::string kBadRequest = "HTTP/1.1 400 Bad Request" + kHeaders + "400 Bad Request";
// Sent after a case to see whether the connection still works. A 404 means the server took it for
// a fresh request; bytes left over from the request before would spoil its first line.
const std::string kNext = "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n";
// 1048576 + 4096 = 1052672 bytes, counted from the request line through the blank line, as
// headOfSize() counts them. A head of exactly this size is still accepted.
const std::size_t kHeadLimit = (1u << 20) + 4096;

// The same text ends the status line and forms the body: a detail of "malformed Host header" gives
// "HTTP/1.1 400 Bad Request: malformed Host header", then kHeaders, then "400 Bad Request:
// malformed Host header".
std::string detailed(const std::string& code, const std::string& reason, const std::string& detail) {
  std::string s = code + " " + reason + ": " + detail;
  return "HTTP/1.1 " + s + kHeaders + s;
}

// Builds a body of one chunk plus the closing zero chunk, without trailers: chunked(5) is
// "5\r\naaaaa\r\n0\r\n\r\n". Needs n above 0, since a zero size line would itself end the body and
// leave the rest to be read as a next request.
std::string chunked(std::size_t n) {
  char size[20];
  // Chunk sizes are hexadecimal: 300 * 1024 = 307200 is written 4b000. The buffer holds 16 digits,
  // CR LF and the terminating null.
  std::snprintf(size, sizeof size, "%zx\r\n", n);
  return size + std::string(n, 'a') + "\r\n0\r\n\r\n";
}

// A GET whose head is exactly `size` bytes long.
std::string headOfSize(std::size_t size) {
  // These 39 bytes and the 4 of the closing CR LF CR LF are taken off size; letters fill the rest.
  // size must be at least 43, as below that the unsigned subtraction wraps and the string
  // constructor throws.
  std::string start = "GET /nothing HTTP/1.1\r\nHost: x\r\nX-Big: ";
  return start + std::string(size - start.size() - 4, 'a') + "\r\n\r\n";
}

// The head of a response with the values of Date and Last-Modified replaced by "*".
std::string normalisedHead(const std::string& raw) {
  // raw must hold a complete head, which Client::read() ensures by returning nothing until it has
  // found the blank line.
  std::string head = raw.substr(0, raw.find("\r\n\r\n") + 4);
  // The leading CR LF ties the match to the start of a header line, so the same text inside a
  // value or a longer name is left alone. A header that is absent stays absent, so the expected
  // heads check that too.
  for (const char* name : {"\r\nDate: ", "\r\nLast-Modified: "}) {
    std::size_t at = head.find(name);
    if (at == std::string::npos) continue;
    at += std::strlen(name);
    head.replace(at, head.find("\r\n", at) - at, "*");
  }
  return head;
}

// Sends a byte, then waits for the reset that the server's close brings while that byte lies
// unread. Returns the time since `start`, or nothing if no reset comes within 10 s.
std::optional<milliseconds> resetSince(e2e::Client& c, steady_clock::time_point start) {
  ::send(c.fd(), "x", 1, MSG_NOSIGNAL);
  pollfd p{c.fd(), 0, 0};  // no events asked: poll wakes for an error or hang-up only
  // The server ending its own sending side does not wake this poll, as this side is still open; it
  // takes the reset. Any result but 1 is the timeout or a failure of poll.
  if (::poll(&p, 1, 10000) != 1) return std::nullopt;
  return std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
}

// Rejections compared byte for byte up to the end of the connection, so the rows also show that
// nothing follows the answer. Each row opens its own connection because these answers close it.
TEST(Framing, RawErrorReplies) {
  e2e::Server s;
  struct Row {
    const char* label;
    std::string request;
    std::string reply;
    bool halfClose = false;  // the client ends its side after the bytes
  } rows[] = {
      {"version 2", "GET / HTTP/2.0\r\nHost: x\r\n\r\n",
       detailed("505", "HTTP Version Not Supported", "unsupported protocol version")},
      {"version 0.9", "GET / HTTP/0.9\r\n\r\n",
       detailed("505", "HTTP Version Not Supported", "unsupported protocol version")},
      {"version 1.10", "GET / HTTP/1.10\r\nHost: x\r\n\r\n", kBadRequest},
      {"missing host", "GET / HTTP/1.1\r\n\r\n", detailed("400", "Bad Request", "missing required Host header")},
      {"missing host, 1.2", "GET / HTTP/1.2\r\n\r\n", detailed("400", "Bad Request", "missing required Host header")},
      {"malformed host", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n", detailed("400", "Bad Request", "malformed Host header")},
      {"malformed host, 1.0", "GET / HTTP/1.0\r\nHost: u@h\r\n\r\n",
       detailed("400", "Bad Request", "malformed Host header")},
      {"blank in name", "GET / HTTP/1.1\r\nHost: x\r\nBad Name: v\r\n\r\n",
       detailed("400", "Bad Request", "invalid header name")},
      {"gzip", "POST /contacts HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n",
       "HTTP/1.1 501 Not Implemented" + kHeaders + "Unsupported transfer encoding"},
      {"two codings", "POST /contacts HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 501 Not Implemented" + kHeaders + "Unsupported transfer encoding"},
      // The order of the checks: reading, version, Host present, Host form, header names.
      {"coding before version", "GET / HTTP/2.0\r\nTransfer-Encoding: gzip\r\n\r\n",
       "HTTP/1.1 501 Not Implemented" + kHeaders + "Unsupported transfer encoding"},
      {"unreadable before version", "GET / HTTP/2.0\r\nHost: a\r\nHost: b\r\n\r\n", kBadRequest},
      {"version before host", "GET / HTTP/3.0\r\nBad Name: v\r\n\r\n",
       detailed("505", "HTTP Version Not Supported", "unsupported protocol version")},
      {"host presence before name", "GET / HTTP/1.1\r\nBad Name: v\r\n\r\n",
       detailed("400", "Bad Request", "missing required Host header")},
      {"host form before name", "GET / HTTP/1.1\r\nHost: a b\r\nBad Name: v\r\n\r\n",
       detailed("400", "Bad Request", "malformed Host header")},
      {"preface with a field", "PRI * HTTP/2.0\r\nHost: x\r\n\r\n",
       detailed("505", "HTTP Version Not Supported", "unsupported protocol version")},
      // Everything else that does not parse.
      {"two blanks", "GET  / HTTP/1.1\r\nHost: x\r\n\r\n", kBadRequest},
      {"bad method", "G(T / HTTP/1.1\r\nHost: x\r\n\r\n", kBadRequest},
      {"lower-case version", "GET / http/1.1\r\nHost: x\r\n\r\n", kBadRequest},
      {"relative target", "GET x HTTP/1.1\r\nHost: x\r\n\r\n", kBadRequest},
      {"control in target", "GET /a\x01 HTTP/1.1\r\nHost: x\r\n\r\n", kBadRequest},
      {"bad escape", "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", kBadRequest},
      {"bad host in target", "GET http://h:x/ HTTP/1.1\r\nHost: x\r\n\r\n", kBadRequest},
      {"no colon", "GET / HTTP/1.1\r\nHost: x\r\nNoColon\r\n\r\n", kBadRequest},
      {"empty name", "GET / HTTP/1.1\r\nHost: x\r\n: v\r\n\r\n", kBadRequest},
      {"other bad name", "GET / HTTP/1.1\r\nHost: x\r\nBad N@me: v\r\n\r\n", kBadRequest},
      {"control in value", "GET / HTTP/1.1\r\nHost: x\r\nA: a\x7f\r\n\r\n", kBadRequest},
      {"first line folded", "GET / HTTP/1.1\r\n Host: x\r\n\r\n", kBadRequest},
      {"two hosts", "GET / HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", kBadRequest},
      {"empty length", "POST /contacts HTTP/1.1\r\nHost: x\r\nContent-Length:\r\n\r\n", kBadRequest},
      {"bad length", "POST /contacts HTTP/1.1\r\nHost: x\r\nContent-Length: +5\r\n\r\n", kBadRequest},
      {"lengths differ", "POST /contacts HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       kBadRequest},
      {"empty first line", "\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n", kBadRequest},
      {"cut off", "GET / HTTP/1.1\r\nHost: x\r\n", kBadRequest, true},
      {"nothing sent", "", "", true},
  };
  for (const auto& r : rows) {
    e2e::Client c;
    c.send(r.request);
    // Without the end of stream the server could not tell a cut-off head from a slow one. Here it
    // brings the 400, or for the row that sends nothing a close without an answer.
    if (r.halfClose) c.shutdownWrite();
    EXPECT_EQ(c.readAll(), r.reply) << r.label;
  }
  // A request that does reach routing serves as a marker in the log. Output from the server
  // process arrives with a delay, but once this line is in, so are those written before it. One
  // line in total then means that none of the rejected requests was logged.
  e2e::get("/nothing");
  ASSERT_TRUE(s.waitForLine([](const std::string& l) { return l.find("/nothing") != std::string::npos; }));
  EXPECT_EQ(s.logLines().size(), 1u);
}

TEST(Framing, HeadSizeLimit) {
  e2e::Server s;
  e2e::Client at;
  auto served = at.roundTrip(headOfSize(kHeadLimit));
  // The 404 shows that a head of exactly the limit was parsed and routed rather than refused.
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 404);

  // One byte more: the reply, then the close only after a pause.
  e2e::Client c;
  auto start = steady_clock::now();
  // 4096 more bytes follow the oversized head, and the answer must still arrive whole. Closing a
  // socket with unread input sends a reset that can destroy an answer on its way, which a pause
  // between answer and close prevents.
  c.send(headOfSize(kHeadLimit + 1) + std::string(4096, 'a'));
  EXPECT_EQ(c.readAll(), "HTTP/1.1 431 Request Header Fields Too Large" + kHeaders + "431 Request Header Fields Too Large");
  // readAll() has returned, so the server has ended its sending side; the reset comes later, when
  // it gives up the socket. The time runs from before the send, so it cannot come out shorter than
  // the pause.
  auto reset = resetSince(c, start);
  ASSERT_TRUE(reset);
  EXPECT_GE(reset->count(), 500);
}

// Each answer's head byte for byte (Date and Last-Modified aside), then whether the connection
// serves another request.
TEST(Framing, AnswerHeads) {
  e2e::Server s;
  // Begins with the space after the version, as does page, since the rows put "HTTP/1.1" or
  // "HTTP/1.0" in front. The answer carries the version of the request, except that the HTTP/2.0
  // preface is answered as HTTP/1.1.
  const std::string json404 = " 404 Not Found\r\nContent-Type: application/json\r\n";
  const std::string page = " 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\n";
  struct Row {
    const char* label;
    std::string request;
    std::string head;
    // True if a further request must be answered on the same connection, false if the server must
    // close it. The head need not announce the close: a plain 1.0 request gets no Connection
    // header, yet ends the connection.
    bool open;
    // Set for HEAD. These answers carry no Content-Length, so Client::read() would otherwise take
    // the body to run to the close and wait for its 30 s timeout on a connection that stays open.
    bool headOnly = false;
  } rows[] = {
      {"error, 1.1", "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1" + json404 + "Date: *\r\nContent-Length: 24\r\n\r\n", true},
      {"error, 1.0", "GET /nothing HTTP/1.0\r\n\r\n", "HTTP/1.0" + json404 + "Date: *\r\nContent-Length: 24\r\n\r\n",
       false},
      {"error, 1.0 keep-alive", "GET /nothing HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       "HTTP/1.0" + json404 + "Connection: keep-alive\r\nDate: *\r\nContent-Length: 24\r\n\r\n", true},
      {"error, 1.1 close", "GET /nothing HTTP/1.1\r\nHost: x\r\nConnection: keep-alive, Close\r\n\r\n",
       "HTTP/1.1" + json404 + "Connection: close\r\nDate: *\r\nContent-Length: 24\r\n\r\n", false},
      {"HEAD", "HEAD /nothing HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 Not Found\r\nDate: *\r\n\r\n", true, true},
      {"HEAD, 1.0 keep-alive", "HEAD /nothing HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       "HTTP/1.0 404 Not Found\r\nConnection: keep-alive\r\nDate: *\r\n\r\n", true, true},
      {"204, 1.0 keep-alive", "OPTIONS /contacts HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n",
       "HTTP/1.0 204 No Content\r\nAllow: OPTIONS, POST\r\nConnection: keep-alive\r\nDate: *\r\n\r\n", true},
      {"304", "GET /css/index.css HTTP/1.1\r\nHost: x\r\nIf-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\n\r\n",
       "HTTP/1.1 304 Not Modified\r\nLast-Modified: *\r\nDate: *\r\n\r\n", true},
      {"status alone", "DELETE /contacts/1 HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 200 OK\r\nDate: *\r\nContent-Length: 0\r\n\r\n", true},
      {"long body", "GET / HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1" + page + "Transfer-Encoding: chunked\r\nDate: *\r\n\r\n", true},
      {"long body, close", "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1" + page + "Connection: close\r\nTransfer-Encoding: chunked\r\nDate: *\r\n\r\n", false},
      {"long body, 1.0 keep-alive", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       "HTTP/1.0" + page + "Date: *\r\n\r\n", false},
      {"OPTIONS *", "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK\r\nDate: *\r\nContent-Length: 0\r\n\r\n",
       true},
      {"OPTIONS *, 1.0", "OPTIONS * HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK\r\nDate: *\r\nContent-Length: 0\r\n\r\n", false},
      {"OPTIONS *, 1.0 keep-alive", "OPTIONS * HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nDate: *\r\nContent-Length: 0\r\n\r\n", true},
      {"OPTIONS *, body over 4 KiB", "OPTIONS * HTTP/1.1\r\nHost: x\r\nContent-Length: 4097\r\n\r\n",
       "HTTP/1.1 200 OK\r\nConnection: close\r\nDate: *\r\nContent-Length: 0\r\n\r\n", false},
      {"OPTIONS *, body over 4 KiB, 1.0 keep-alive",
       "OPTIONS * HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 4097\r\n\r\n",
       "HTTP/1.0 200 OK\r\nConnection: close\r\nDate: *\r\nContent-Length: 0\r\n\r\n", false},
      {"417", "GET / HTTP/1.1\r\nHost: x\r\nExpect: foo\r\n\r\n",
       "HTTP/1.1 417 Expectation Failed\r\nConnection: close\r\nDate: *\r\nContent-Length: 0\r\n\r\n", false},
      {"417, 1.0", "GET / HTTP/1.0\r\nExpect: foo\r\n\r\n",
       "HTTP/1.0 417 Expectation Failed\r\nConnection: close\r\nDate: *\r\nContent-Length: 0\r\n\r\n", false},
      {"100-continue, body never read",
       "POST /nothing HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n",
       "HTTP/1.1" + json404 + "Connection: close\r\nDate: *\r\nContent-Length: 24\r\n\r\n", false},
      {"unread body of 256 KiB", "POST /nothing HTTP/1.1\r\nHost: x\r\nContent-Length: 262144\r\n\r\n",
       "HTTP/1.1" + json404 + "Connection: close\r\nDate: *\r\nContent-Length: 24\r\n\r\n", false},
      {"unread body of 256 KiB, 1.0 keep-alive",
       "POST /nothing HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 262144\r\n\r\n",
       "HTTP/1.0" + json404 + "Connection: close\r\nDate: *\r\nContent-Length: 24\r\n\r\n", false},
      {"unread chunked body over 256 KiB",
       "POST /nothing HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(300 * 1024),
       "HTTP/1.1" + json404 + "Connection: close\r\nDate: *\r\nContent-Length: 24\r\n\r\n", false},
      {"chunked and a length",
       "POST /nothing HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n" + chunked(5),
       "HTTP/1.1" + json404 + "Connection: close\r\nDate: *\r\nContent-Length: 24\r\n\r\n", false},
      {"1.0 with a transfer coding",
       "POST /nothing HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\nabc",
       "HTTP/1.0" + json404 + "Date: *\r\nContent-Length: 24\r\n\r\n", false},
      {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n",
       "HTTP/1.1" + json404 + "Connection: close\r\nDate: *\r\nContent-Length: 24\r\n\r\n", false},
      {"line breaks in a header value", "GET /css/.%0d%0aX-Evil:%20yes/.. HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 301 Moved Permanently\r\nLocation: /css/.  X-Evil: yes/../\r\nDate: *\r\nContent-Length: 0\r\n\r\n",
       true},
      {"absolute form without a slash", "GET mailto:x HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1" + json404 + "Date: *\r\nContent-Length: 24\r\n\r\n", true},
  };
  for (const auto& r : rows) {
    e2e::Client c;
    c.send(r.request);
    // The first answer is the one compared, so an interim 100 Continue would fail the row whose
    // body is never read. Rows that announce a body without sending it must be answered without
    // waiting for those bytes.
    auto res = c.read(r.headOnly);
    ASSERT_TRUE(res) << r.label;
    EXPECT_EQ(normalisedHead(res->raw), r.head) << r.label;
    if (r.open) {
      auto next = c.roundTrip(kNext);
      EXPECT_TRUE(next && next->status == 404) << r.label;
    } else {
      EXPECT_TRUE(c.closedByPeer()) << r.label;
    }
  }
  // Of all these, only the preface's answer comes from routing among the server's own answers.
  auto preface = s.waitForLine([](const std::string& l) { return l.find("\"method\":\"PRI\"") != std::string::npos; });
  ASSERT_TRUE(preface);
  EXPECT_NE(preface->find("\"host\":\"\",\"method\":\"PRI\",\"uri\":\"*\""), std::string::npos) << *preface;
}

// An unread body that cannot be dropped: the answer, then the close only after a pause.
TEST(Framing, UndrainableBodyPausesBeforeTheClose) {
  e2e::Server s;
  e2e::Client c;
  auto start = steady_clock::now();
  // 262144 = 256 * 1024 bytes are announced and none are sent. A body one byte shorter, sent in
  // full, is still dropped with the connection kept, as a row of the next test shows.
  auto r = c.roundTrip("POST /nothing HTTP/1.1\r\nHost: x\r\nContent-Length: 262144\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->header("Connection"), "close");
  ASSERT_TRUE(c.closedByPeer());
  auto reset = resetSince(c, start);
  ASSERT_TRUE(reset);
  EXPECT_GE(reset->count(), 500);
}

// Several requests in one send: the statuses of the answers, in order, on one connection.
TEST(Framing, RequestsOneAfterAnother) {
  e2e::Server s;
  // Also the base for the rows on stray line ends. After a POST up to four CR or LF bytes are
  // skipped, so "\r\n\r\n" passes and "\r\n\r\n\n" gives 400; after a GET even a single CR LF
  // gives 400.
  const std::string post = "POST /nothing HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab";
  struct Row {
    const char* label;
    std::string bytes;
    // In the order of the requests; the length is also the number of answers read. A 400 stands
    // last, as the connection ends with it.
    std::vector<int> statuses;
    bool openAfter;
  } rows[] = {
      {"pipelined", kNext + "GET / HTTP/1.1\r\nHost: x\r\n\r\n" + kNext, {404, 200, 404}, true},
      {"1.0 keep-alive, then without", "GET /nothing HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /nothing HTTP/1.0\r\n\r\n",
       {404, 404}, false},
      {"CR LF twice after POST", post + "\r\n\r\n" + kNext, {404, 404}, true},
      {"four LF after POST", post + "\n\n\n\n" + kNext, {404, 404}, true},
      {"five after POST", post + "\r\n\r\n\n" + kNext, {404, 400}, false},
      {"CR LF after GET", kNext + "\r\n" + kNext, {404, 400}, false},
      {"unread body dropped", "POST /nothing HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n" +
           std::string(1000, 'a') + kNext, {404, 404}, true},
      {"unread body just under 256 KiB", "POST /nothing HTTP/1.1\r\nHost: x\r\nContent-Length: 262143\r\n\r\n" +
           std::string(262143, 'a') + kNext, {404, 404}, true},
      {"unread chunked body dropped",
       "POST /nothing HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(1000) + kNext, {404, 404},
       true},
      {"OPTIONS * body of 4 KiB dropped",
       "OPTIONS * HTTP/1.1\r\nHost: x\r\nContent-Length: 4096\r\n\r\n" + std::string(4096, 'a') + kNext, {200, 404},
       true},
      {"OPTIONS * chunked body dropped",
       "OPTIONS * HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(100) + kNext, {200, 404}, true},
      {"100-continue on 1.0 disregarded",
       "POST /nothing HTTP/1.0\r\nConnection: keep-alive\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nab" + kNext,
       {404, 404}, true},
      {"100-continue without a body", "GET /nothing HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n\r\n" + kNext,
       {404, 404}, true},
  };
  for (const auto& r : rows) {
    e2e::Client c;
    // All requests leave before any answer is read, so the server has to find by itself where each
    // one ends. A body it failed to drop would be read as the next request line.
    c.send(r.bytes);
    std::vector<int> got;
    for (std::size_t i = 0; i < r.statuses.size(); ++i) {
      auto res = c.read();
      // A missing answer leaves got short, so the comparison fails and prints the statuses that
      // did come.
      if (!res) break;
      got.push_back(res->status);
    }
    EXPECT_EQ(got, r.statuses) << r.label;
    if (r.openAfter) {
      auto next = c.roundTrip(kNext);
      EXPECT_TRUE(next && next->status == 404) << r.label;
    } else {
      EXPECT_TRUE(c.closedByPeer()) << r.label;
    }
  }
}

// The first 2048 body bytes are held back: a body of that size gets its length, one byte more
// goes out chunked (1.1) or unframed (1.0). The refused form echoes the name, so its size is set.
TEST(Framing, HeldBackBodyBoundary) {
  e2e::Server s;
  auto post = [](const std::string& version, const std::string& name, const std::string& extra = "") {
    // The address is the same in each post: once "first" has taken it, the long names below come
    // back in the refused form instead of being stored.
    std::string body = "name=" + name + "&email=dup%40x";
    return "POST /contacts HTTP/" + version + "\r\nHost: x\r\n" + extra +
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  };
  ASSERT_TRUE(e2e::request(post("1.1", "first")));
  auto empty = e2e::request(post("1.1", ""));
  ASSERT_TRUE(empty && empty->status == 422);
  // Size of the refused form with an empty name. A letter 'a' needs no escaping and adds one byte,
  // provided the form shows the name once: with a base of 1500, fits would have 548 letters and
  // over 549.
  const std::size_t base = empty->body.size();
  // Keeps 2048 - base from wrapping around.
  ASSERT_LT(base, 2048u);
  const std::string fits(2048 - base, 'a'), over(2049 - base, 'a');

  e2e::Client c;
  auto held = c.roundTrip(post("1.1", fits));
  ASSERT_TRUE(held);
  EXPECT_EQ(*held->header("Content-Length"), "2048");
  auto chunkedOut = c.roundTrip(post("1.1", over));
  ASSERT_TRUE(chunkedOut);
  EXPECT_TRUE(chunkedOut->chunked);
  EXPECT_EQ(chunkedOut->body.size(), 2049u);

  e2e::Client old;
  auto unframed = old.roundTrip(post("1.0", over, "Connection: keep-alive\r\n"));
  ASSERT_TRUE(unframed);
  // HTTP/1.0 has no chunked coding, so the close has to mark the end of the body. The keep-alive
  // asked for is therefore not granted, and the answer must not claim it.
  EXPECT_FALSE(unframed->has("Content-Length") || unframed->has("Transfer-Encoding") || unframed->has("Connection"));
  EXPECT_EQ(unframed->body.size(), 2049u);
  EXPECT_TRUE(old.closedByPeer());
}

// The interim answer hangs on the handler reading the body. Here it comes before any body byte is
// sent, whereas the POST to /nothing in AnswerHeads goes straight to its 404.
TEST(Framing, ContinueIsSentWhenTheBodyIsRead) {
  e2e::Server s;
  e2e::Client c;
  std::string body = "name=A&email=a%40x";
  c.send("POST /contacts HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Expect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
  // read() treats a 1xx answer as having no body, so it stops at the blank line and leaves the
  // final answer for the next read().
  auto cont = c.read();
  ASSERT_TRUE(cont);
  EXPECT_EQ(cont->raw, "HTTP/1.1 100 Continue\r\n\r\n");
  c.send(body);
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

// Which framing of the request body counts, seen in what the add handler reads and the log shows.
TEST(Framing, RequestBodyFraming) {
  e2e::Server s;
  const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
  std::string chunkedBody = "name=Chunky&email=c%40x";
  std::string plainBody = "name=Older&email=o%40x";
  char size[8];
  // The body is 23 bytes long, written "17".
  std::snprintf(size, sizeof size, "%zx", chunkedBody.size());
  struct Row {
    const char* label;
    std::string request;
    // Must turn up in the returned page, which shows that the handler got the form whole. Were the
    // length of 4 in force, the first request's body would be just "17\r\n".
    const char* name;
    // Text looked for in the log: 0 for the chunked request, although it carries 23 bytes of form,
    // and 22, the Content-Length, for the other. The closing comma keeps 22 from matching a longer
    // number.
    const char* bytesIn;
  } rows[] = {
      {"chunked wins over a length",
       "POST /contacts HTTP/1.1\r\nHost: x\r\n" + form + "Transfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n" +
           size + "\r\n" + chunkedBody + "\r\n0\r\n\r\n",
       "Chunky", "\"bytes_in\":0,"},
      {"1.0 reads by length", "POST /contacts HTTP/1.0\r\n" + form + "Transfer-Encoding: chunked\r\nContent-Length: " +
           std::to_string(plainBody.size()) + "\r\n\r\n" + plainBody,
       "Older", "\"bytes_in\":22,"},
  };
  for (const auto& r : rows) {
    e2e::Client c;
    auto res = c.roundTrip(r.request);
    ASSERT_TRUE(res) << r.label;
    EXPECT_EQ(res->status, 200) << r.label;
    EXPECT_NE(res->body.find(r.name), std::string::npos) << r.label;
    // The first request is HTTP/1.1 and does not ask for a close; it gets one for carrying both
    // framings. The second is 1.0 without keep-alive.
    EXPECT_TRUE(c.closedByPeer()) << r.label;
  }
  // Counts all lines on stdout, not just request logs, so the number depends on what else the
  // server prints.
  ASSERT_TRUE(s.waitForLines(12));
  auto logs = s.logLines();
  ASSERT_EQ(logs.size(), 2u);
  // The requests ran one after the other, so the log lines stand in row order.
  EXPECT_NE(logs[0].find(rows[0].bytesIn), std::string::npos) << logs[0];
  EXPECT_NE(logs[1].find(rows[1].bytesIn), std::string::npos) << logs[1];
}

}  // namespace
