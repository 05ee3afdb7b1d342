// Answer framing: a response and the request's facts to the exact head, body length and the
// keep-alive decision.
#include "http/framing.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using http::FramingInput;
using http::Response;

// A fixed date passed to frameAnswer lets whole heads be compared exactly.
constexpr const char* kDate = "Sun, 06 Nov 1994 08:49:37 GMT";

// Relies on the defaults of FramingInput, which the rows take to be version 1.1 with no HEAD and
// no wish to close.
FramingInput v11() { return FramingInput{}; }
// Changes just the minor version and leaves the major one at its default. Unless keep-alive is
// asked for, the rows expect a 1.0 connection to close.
FramingInput v10(bool keepAlive = false) {
  FramingInput in;
  in.versionMinor = 0;
  in.keepAliveRequested = keepAlive;
  return in;
}
// Takes the input by value and returns the changed copy, so a variation can be written as one
// expression inside the table.
FramingInput with(FramingInput in, const std::function<void(FramingInput&)>& f) {
  f(in);
  return in;
}

// bodyBytes is the number of body bytes to send, which can be fewer than the handler wrote: HEAD
// with "hello" gives 0. It counts data alone, so the chunked row expects 2049 without any size
// lines.
struct Row {
  const char* label;
  FramingInput in;
  std::function<void(Response&)> answer;
  std::string head;  // "D" stands for the date line's value
  long long bodyBytes;
  bool chunked;
  bool close;
};

// Searches for the whole line "Date: D\r\n", so a D elsewhere or a handler's own date stays as it
// is. "Date: " has six characters, hence the single letter at offset 6 is replaced.
std::string expand(std::string s) {
  for (auto at = s.find("Date: D\r\n"); at != std::string::npos; at = s.find("Date: D\r\n", at + 1))
    s.replace(at + 6, 1, kDate);
  return s;
}

TEST(Framing, Table) {
  // The inner lambda captures status and body by copy, since it is called after this one has
  // returned. The header is set before writeHeader, and the body follows.
  auto text = [](int status, std::string body) {
    return [=](Response& r) {
      r.headers().set("Content-Type", "text/plain");
      r.writeHeader(status);
      r.write(body);
    };
  };
  // Code 299 has no reason text but keeps the blank after the number, and 42 is turned into a 500
  // answer.
  auto status = [](int code) { return [=](Response& r) { r.writeHeader(code); }; };
  // Without a length from the handler, up to 2048 body bytes are counted and sent with
  // Content-Length. One byte more makes a 1.1 answer chunked; a 1.0 answer then has neither, so
  // closing the connection marks the end of the body even though keep-alive was asked for. HEAD
  // sends no body: it states a length for 5 written bytes, but none for 3000 or for nothing
  // written. Statuses 1xx, 204 and 304 carry no length at all.
  const Row rows[] = {
      {"small body", v11(), text(200, "hello"),
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: D\r\nContent-Length: 5\r\n\r\n", 5, false, false},
      {"status alone", v11(), status(200), "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 0\r\n\r\n", 0, false, false},
      {"nothing written", v11(), [](Response&) {}, "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 0\r\n\r\n", 0, false,
       false},
      {"HEAD without body", with(v11(), [](auto& i) { i.head = true; }), status(405),
       "HTTP/1.1 405 Method Not Allowed\r\nDate: D\r\n\r\n", 0, false, false},
      {"HEAD with a small body", with(v11(), [](auto& i) { i.head = true; }), text(200, "hello"),
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: D\r\nContent-Length: 5\r\n\r\n", 0, false, false},
      {"HEAD with a large body", with(v11(), [](auto& i) { i.head = true; }), text(200, std::string(3000, 'x')),
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: D\r\n\r\n", 0, false, false},
      {"204", v11(), status(204), "HTTP/1.1 204 No Content\r\nDate: D\r\n\r\n", 0, false, false},
      {"304 loses a length", v11(),
       [](Response& r) {
         // A 304 has no body, so the handler's length is removed from the head and the connection
         // can stay open.
         r.headers().set("Content-Length", "10");
         r.writeHeader(304);
       },
       "HTTP/1.1 304 Not Modified\r\nDate: D\r\n\r\n", 0, false, false},
      {"1xx", v11(), status(103), "HTTP/1.1 103 Early Hints\r\nDate: D\r\n\r\n", 0, false, false},
      {"2048 bytes still counted", v11(), text(200, std::string(2048, 'x')),
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: D\r\nContent-Length: 2048\r\n\r\n", 2048, false, false},
      {"2049 bytes chunked", v11(), text(200, std::string(2049, 'x')),
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\nDate: D\r\n\r\n", 2049, true,
       false},
      {"1.0 large body unframed", v10(true), text(200, std::string(2049, 'x')),
       "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nDate: D\r\n\r\n", 2049, false, true},
      {"handler length stands", v11(),
       [](Response& r) {
         // 3000 bytes are above the counting limit, but a length given by the handler takes the
         // place of chunking.
         r.headers().set("Content-Length", "3000");
         r.write(std::string(3000, 'x'));
       },
       "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 3000\r\n\r\n", 3000, false, false},
      {"short of the handler length", v11(),
       [](Response& r) {
         // Ten bytes are promised and five written. The promise stays in the head, so the
         // connection has to close: on an open one the client would take the start of the next
         // answer for the missing five.
         r.headers().set("Content-Length", "10");
         r.write("hello");
       },
       "HTTP/1.1 200 OK\r\nConnection: close\r\nDate: D\r\nContent-Length: 10\r\n\r\n", 5, false, true},
      {"beyond the handler length", v11(),
       [](Response& r) {
         // The body is cut to the three declared bytes. Sending all five would put two stray bytes
         // in front of the next answer, so with the cut the connection can stay open.
         r.headers().set("Content-Length", "3");
         r.write("hello");
       },
       "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 3\r\n\r\n", 3, false, false},
      {"unusable handler length", v11(),
       [](Response& r) {
         // A value that is no number is discarded, and the five written bytes are counted instead.
         r.headers().set("Content-Length", "abc");
         r.write("hello");
       },
       "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 5\r\n\r\n", 5, false, false},
      {"handler date and coding", v11(),
       [](Response& r) {
         // The handler's date replaces the server's, but its transfer coding is dropped, because
         // framing is decided by frameAnswer.
         r.headers().set("Date", "then");
         r.headers().set("Transfer-Encoding", "gzip");
         r.write("hi");
       },
       "HTTP/1.1 200 OK\r\nDate: then\r\nContent-Length: 2\r\n\r\n", 2, false, false},
      {"handler closes", v11(),
       [](Response& r) {
         // The handler's field appears once in the head and also sets the close result, although
         // the request did not ask for it.
         r.headers().set("Connection", "close");
         r.writeHeader(417);
       },
       "HTTP/1.1 417 Expectation Failed\r\nConnection: close\r\nDate: D\r\nContent-Length: 0\r\n\r\n", 0, false, true},
      {"fields in name order", v11(),
       [](Response& r) {
         // Names sort by byte value, so "A" comes before "a" and "a" before "b". Fields with the
         // same name keep the order in which they were added, 2 before 4, and names that differ in
         // case stay separate.
         r.headers().add("b", "1");
         r.headers().add("A", "2");
         r.headers().add("a", "3");
         r.headers().add("A", "4");
       },
       "HTTP/1.1 200 OK\r\nA: 2\r\nA: 4\r\na: 3\r\nb: 1\r\nDate: D\r\nContent-Length: 0\r\n\r\n", 0, false, false},
      {"line breaks become blanks", v11(),
       [](Response& r) { r.headers().add("X-A\r\nB", "v\r\nSet-Cookie: x\n"); },
       "HTTP/1.1 200 OK\r\nX-A  B: v  Set-Cookie: x \r\nDate: D\r\nContent-Length: 0\r\n\r\n", 0, false, false},
      {"1.0 keep-alive with a length", v10(true), text(200, "hello"),
       "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nConnection: keep-alive\r\nDate: D\r\nContent-Length: 5\r\n\r\n",
       5, false, false},
      {"1.0 keep-alive, no body status", v10(true), status(204),
       "HTTP/1.0 204 No Content\r\nConnection: keep-alive\r\nDate: D\r\n\r\n", 0, false, false},
      {"1.0 keep-alive HEAD", with(v10(true), [](auto& i) { i.head = true; }), status(200),
       "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nDate: D\r\n\r\n", 0, false, false},
      {"1.0 keep-alive, closed silently", with(v10(true), [](auto& i) { i.mustClose = true; }), status(200),
       "HTTP/1.0 200 OK\r\nDate: D\r\nContent-Length: 0\r\n\r\n", 0, false, true},
      {"1.0 keep-alive, closed and announced",
       with(v10(true), [](auto& i) { i.mustClose = i.announceClose = true; }), status(200),
       "HTTP/1.0 200 OK\r\nConnection: close\r\nDate: D\r\nContent-Length: 0\r\n\r\n", 0, false, true},
      {"1.0 without keep-alive", v10(), text(200, "hello"),
       "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nDate: D\r\nContent-Length: 5\r\n\r\n", 5, false, true},
      {"request asks to close", with(v11(), [](auto& i) { i.closeRequested = true; }), status(200),
       "HTTP/1.1 200 OK\r\nConnection: close\r\nDate: D\r\nContent-Length: 0\r\n\r\n", 0, false, true},
      {"server must close", with(v11(), [](auto& i) { i.mustClose = true; }), status(404),
       "HTTP/1.1 404 Not Found\r\nConnection: close\r\nDate: D\r\nContent-Length: 0\r\n\r\n", 0, false, true},
      {"version above 1.1", with(v11(), [](auto& i) { i.versionMajor = 2, i.versionMinor = 0; }), status(200),
       "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 0\r\n\r\n", 0, false, false},
      {"unknown status", v11(), status(299), "HTTP/1.1 299 \r\nDate: D\r\nContent-Length: 0\r\n\r\n", 0, false, false},
      {"impossible status", v11(), status(42),
       "HTTP/1.1 500 Internal Server Error\r\nDate: D\r\nContent-Length: 0\r\n\r\n", 0, false, false},
  };
  for (const Row& row : rows) {
    // Every row gets a new response and an empty output, so headers from one row cannot show up in
    // the next.
    Response res;
    row.answer(res);
    std::string out;
    http::Framing fr = http::frameAnswer(res, row.in, kDate, out);
    EXPECT_EQ(out, expand(row.head)) << row.label;
    EXPECT_EQ(fr.bodyBytes, row.bodyBytes) << row.label;
    EXPECT_EQ(fr.chunked, row.chunked) << row.label;
    EXPECT_EQ(fr.close, row.close) << row.label;
  }
}

// A token must match a whole element, in any case of letters. Commas and blanks both separate, and
// empty elements are passed over, so " ,close ," matches. A hyphen does not separate, which is why
// "x-close" fails.
TEST(Framing, Tokens) {
  struct {
    const char* list;
    const char* token;
    bool want;
  } cases[] = {
      {"close", "close", true},           {"keep-alive, Close", "close", true}, {" ,close ,", "close", true},
      {"closed", "close", false},         {"", "close", false},                 {"x-close", "close", false},
      {"100-Continue", "100-continue", true}, {"foo 100-continue", "100-continue", true},
  };
  for (const auto& c : cases) EXPECT_EQ(http::hasToken(c.list, c.token), c.want) << c.list;
}

TEST(Framing, DateIsCurrentImfFixdate) {
  std::string_view d = http::cachedHttpDate();
  // Must stop the test on a mismatch: substr(25) throws on text shorter than 25 characters. The 29
  // characters are those of the form used in kDate, with " GMT" in the last four.
  ASSERT_EQ(d.size(), 29u);
  EXPECT_EQ(d.substr(25), " GMT");
  EXPECT_EQ(d[3], ',');
}

}  // namespace
