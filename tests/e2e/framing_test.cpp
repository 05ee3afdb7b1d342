// The HTTP server's own answers and the framing of answers, through the real binary.
#include <gtest/gtest.h>

#include "harness.hpp"

namespace {

const std::string kHeaders = "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";

TEST(Framing, RawErrorReplies) {
  e2e::Server s;
  struct Row {
    const char* label;
    std::string request;
    std::string reply;
  } rows[] = {
      {"version 2", "GET / HTTP/2.0\r\nHost: x\r\n\r\n",
       "HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version" + kHeaders +
           "505 HTTP Version Not Supported: unsupported protocol version"},
      {"version 1.10", "GET / HTTP/1.10\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request" + kHeaders + "400 Bad Request"},
      {"missing host", "GET / HTTP/1.1\r\n\r\n",
       "HTTP/1.1 400 Bad Request: missing required Host header" + kHeaders +
           "400 Bad Request: missing required Host header"},
      {"malformed host", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n",
       "HTTP/1.1 400 Bad Request: malformed Host header" + kHeaders + "400 Bad Request: malformed Host header"},
      {"blank in name", "GET / HTTP/1.1\r\nHost: x\r\nBad Name: v\r\n\r\n",
       "HTTP/1.1 400 Bad Request: invalid header name" + kHeaders + "400 Bad Request: invalid header name"},
      {"gzip", "POST /contacts HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n",
       "HTTP/1.1 501 Not Implemented" + kHeaders + "Unsupported transfer encoding"},
      {"bad escape", "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request" + kHeaders + "400 Bad Request"},
      {"two hosts", "GET / HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", "HTTP/1.1 400 Bad Request" + kHeaders + "400 Bad Request"},
      {"bad length", "POST /contacts HTTP/1.1\r\nHost: x\r\nContent-Length: 1x\r\n\r\n",
       "HTTP/1.1 400 Bad Request" + kHeaders + "400 Bad Request"},
  };
  for (const auto& r : rows) {
    e2e::Client c;
    c.send(r.request);
    EXPECT_EQ(c.readAll(), r.reply) << r.label;
  }
  e2e::get("/nothing");
  ASSERT_TRUE(s.waitForLine([](const std::string& l) { return l.find("/nothing") != std::string::npos; }));
  EXPECT_EQ(s.logLines().size(), 1u);
}

TEST(Framing, HeadTooLargeIs431) {
  e2e::Server s;
  e2e::Client c;
  c.send("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1024 * 1024 + 8192, 'a') + "\r\n\r\n");
  EXPECT_EQ(c.readAll(), "HTTP/1.1 431 Request Header Fields Too Large" + kHeaders + "431 Request Header Fields Too Large");
}

TEST(Framing, ServerAnswersOptionsStarAndExpect) {
  e2e::Server s;
  auto o = e2e::request("OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->status, 200);
  EXPECT_EQ(*o->header("Content-Length"), "0");
  EXPECT_TRUE(o->has("Date"));
  e2e::Client c;
  auto e = c.roundTrip("GET / HTTP/1.1\r\nHost: x\r\nExpect: something\r\n\r\n");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 417);
  EXPECT_EQ(*e->header("Connection"), "close");
  EXPECT_EQ(*e->header("Content-Length"), "0");
  EXPECT_TRUE(c.closedByPeer());
}

TEST(Framing, ContinueIsSentWhenTheBodyIsRead) {
  e2e::Server s;
  e2e::Client c;
  std::string body = "name=A&email=a%40x";
  c.send("POST /contacts HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Expect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
  auto cont = c.read();
  ASSERT_TRUE(cont);
  EXPECT_EQ(cont->raw, "HTTP/1.1 100 Continue\r\n\r\n");
  c.send(body);
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST(Framing, LengthsChunkingAndKeepAlive) {
  e2e::Server s;
  e2e::Client c;
  // Pipelined: both answers, in order, on one connection.
  c.send("GET /nothing HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n");
  auto a = c.read();
  auto b = c.read();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->status, 404);
  EXPECT_EQ(*a->header("Content-Length"), "24");
  EXPECT_TRUE(a->has("Date"));
  EXPECT_EQ(b->status, 200);
  EXPECT_TRUE(b->chunked);  // the list page is longer than 2048 bytes
  EXPECT_FALSE(b->has("Content-Length"));

  // HTTP/1.0: closed after the answer unless keep-alive was asked for.
  e2e::Client old;
  auto r10 = old.roundTrip("GET /nothing HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(r10);
  EXPECT_EQ(r10->statusLine, "HTTP/1.0 404 Not Found");
  EXPECT_TRUE(old.closedByPeer());
  e2e::Client ka;
  auto k = ka.roundTrip("GET /nothing HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  ASSERT_TRUE(k);
  EXPECT_EQ(*k->header("Connection"), "keep-alive");
  auto k2 = ka.roundTrip("GET /nothing HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  ASSERT_TRUE(k2);
  // A 1.0 client gets a long body unframed, then the close.
  e2e::Client big;
  auto page = big.roundTrip("GET / HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(page);
  EXPECT_FALSE(page->chunked);
  EXPECT_NE(page->body.find("</html>"), std::string::npos);

  // Connection: close is honoured and announced.
  e2e::Client cl;
  auto closing = cl.roundTrip("GET /nothing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(closing);
  EXPECT_EQ(*closing->header("Connection"), "close");
  EXPECT_TRUE(cl.closedByPeer());
}

TEST(Framing, Http2PrefaceIsRoutedThenClosed) {
  e2e::Server s;
  e2e::Client c;
  auto r = c.roundTrip("PRI * HTTP/2.0\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_TRUE(c.closedByPeer());
}

}  // namespace
