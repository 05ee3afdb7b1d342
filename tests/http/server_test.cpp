// The server over real sockets on 127.0.0.1: raw error replies, framing, keep-alive and close,
// pipelining, request bodies, 100-continue, 417, OPTIONS *, draining, crashes.
#include "http/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Writes "0,1,2," and so on, cut at 200000 bytes. The text changes with position, so a piece sent
// from a wrong offset does not match the expected substring.
std::string fileContent() {
  std::string s;
  for (int i = 0; s.size() < 200000; ++i) s += std::to_string(i) + ",";
  return s.substr(0, 200000);
}

// A file whose bytes the handler sends in pieces; deleted at once, open for the process.
int testFile() {
  // A function-local static is initialised once, even with several threads calling, so the test
  // thread and the server thread share one file.
  static int fd = [] {
    char name[] = "/tmp/http_server_test_XXXXXX";
    int f = ::mkstemp(name);
    ::unlink(name);
    std::string s = fileContent();
    // A short write would make the later file comparisons meaningless, so the process stops here.
    if (::write(f, s.data(), s.size()) != static_cast<ssize_t>(s.size())) std::abort();
    return f;
  }();
  return fd;
}

std::shared_ptr<http::FileHandle> openTestFile() {
  // Each handle gets a descriptor of its own. Descriptors from dup share one file position, which
  // the write left at the end, so the handler names an explicit offset for each piece.
  return std::make_shared<http::FileHandle>(::dup(testFile()));
}

// Picks the answer by path. Only /echo reads the request body; the other paths leave it unread,
// which is what the draining and closing rows in the Framing test rely on.
asio::awaitable<void> handle(http::Request& req, http::Response& res) {
  const std::string& p = req.path;
  if (p == "/") {
    res.headers().set("Content-Type", "text/plain");
    res.write("hello");
  } else if (p == "/big") {
    std::string body;
    // Cycles through the alphabet to 3000 bytes, which is bb8 in hexadecimal, the chunk size the
    // Framing test expects. That test builds the same text on its own side.
    for (int i = 0; body.size() < 3000; ++i) body += static_cast<char>('a' + i % 26);
    res.write(body.substr(0, 3000));
  } else if (p == "/crash") {
    // Leaves the coroutine as an exception before anything is written;
    // CrashClosesOnlyItsConnection expects a closed connection and a log entry, not a reply.
    throw std::runtime_error("boom");
  } else if (p == "/echo") {
    std::string body;
    // Three bytes at a time force a body through several reads: "hello" needs at least two, and
    // chunk borders fall inside and between them.
    char buf[3];
    for (;;) {
      std::error_code ec;
      std::size_t n = co_await req.body->read(buf, sizeof buf, ec);
      // The error is tested before the zero count, so a broken body is not mistaken for a finished
      // one. Bytes read earlier stay in the answer: "abc" of a promised 9 gives "abc<error>".
      if (ec) {
        body += "<error>";
        break;
      }
      if (n == 0) break;
      body.append(buf, n);
    }
    // A dash stands for an absent length, which keeps it apart from a length of 0. The chunked
    // rows expect the dash even when the request also sent Content-Length.
    res.write("len=" + (req.contentLength ? std::to_string(*req.contentLength) : std::string("-")) +
              " chunked=" + (req.chunked ? "1" : "0") + " body=" + body);
  } else if (p.rfind("/status/", 0) == 0) {
    // "/status/" has 8 characters, so "/status/204" yields 204. No body is written, and the 204
    // row expects no Content-Length either.
    res.writeHeader(std::stoi(p.substr(8)));
  } else if (p == "/short") {
    // Promises 10 bytes and writes 5. The client could not tell where the next answer starts, so
    // the Framing test expects the connection to close.
    res.headers().set("Content-Length", "10");
    res.write("hello");
  } else if (p == "/header") {
    // The line break must not end the field. The expected reply has a blank for each of the two
    // bytes: "a  Injected: yes".
    res.headers().set("X-Evil", "a\r\nInjected: yes");
  } else if (p == "/info") {
    res.write(req.method + " " + req.target + " path=" + req.path + " query=" + req.rawQuery + " host=" + req.host +
              " ip=" + req.remoteIp + " addr=" + req.remoteAddr);
  } else if (p == "/file/mixed") {
    // Memory and file pieces, small enough to go out with the head.
    res.headers().set("Content-Length", "22");
    // The declared 22 is 1 + 10 + 10 + 1: the two brackets and two file pieces, which must go out
    // in the order they were added.
    res.write("<");
    res.writeFile(openTestFile(), 0, 10);
    res.writeFile(openTestFile(), 100, 10);
    res.write(">");
  } else if (p == "/file/large") {
    res.headers().set("Content-Length", "150001");
    // 150000 file bytes and the "!" make the declared 150001. The trailing byte shows that memory
    // written after a large file piece still follows it.
    res.writeFile(openTestFile(), 50000, 150000);
    res.write("!");
  } else if (p == "/file/past-end") {
    res.headers().set("Content-Length", "1000");
    // The file ends at 200000, so only 500 of the promised 1000 bytes exist from this offset.
    // FileBodies expects those 500 and then a close.
    res.writeFile(openTestFile(), 199500, 1000);
  } else {
    res.headers().set("Content-Type", "text/plain");
    res.writeHeader(404);
    res.write("not found");
  }
  co_return;
}

// Serves `address` on a thread of its own for the rest of the test process.
std::string startServer(const std::string& address) {
  // The promise lives on this stack and the thread holds a reference to it, so the function must
  // not return before a value is set; done.get() provides that wait. The result is either the
  // bound address or text beginning with "error: ".
  std::promise<std::string> listening;
  auto done = listening.get_future();
  std::thread([address, &listening] {
    http::ServerOptions o;
    o.address = address;
    o.logPrefix = "test";
    o.onListening = [&listening](const std::string& a) { listening.set_value(a); };
    std::string err = http::serve(o, handle);
    listening.set_value("error: " + err);  // only reached when listening failed
  }).detach();
  return done.get();
}

int port() {
  // The first call starts the server and later calls reuse it, so the tests share one instance.
  // Port 0 lets the system choose a free port, which is then read after the last colon of the
  // reported address.
  static int p = [] {
    std::string a = startServer("127.0.0.1:0");
    return std::stoi(a.substr(a.rfind(':') + 1));
  }();
  return p;
}

class Client {
 public:
  // The default argument calls port(), so creating the first client is also what starts the shared
  // server.
  explicit Client(int family = AF_INET, int p = port()) {
    fd_ = ::socket(family, SOCK_STREAM, 0);
    // A safety net against a hanging test, not a measurement.
    timeval tv{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int rc;
    if (family == AF_INET) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(p));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(static_cast<std::uint16_t>(p));
      a.sin6_addr = in6addr_loopback;
      rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // A fatal gtest assertion cannot be used in a constructor, so a failed connect is recorded and
    // the object still exists; later reads then return empty strings.
    EXPECT_EQ(rc, 0);
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void send(std::string_view s) {
    while (!s.empty()) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed connection into an error instead of a SIGPIPE that would end the process.
      ssize_t n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
      // Gives up without a failure, because the server may close before it has taken the whole
      // request. The reply is what the tests judge.
      if (n <= 0) return;
      s.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Closes the sending half only: the server sees the end of input while its answers can still be
  // read.
  void endSending() { ::shutdown(fd_, SHUT_WR); }
  // Everything until the server closes.
  std::string readAll() {
    std::string out;
    char buf[65536];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // Zero is a normal close and a negative value is an error or the 30 second timeout. Both
      // return what has arrived, so a hang shows up as a slow mismatch.
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  std::string readUntil(std::string_view end) {
    std::string out;
    char c;
    // The size test comes first because out.size() - end.size() would wrap around while fewer
    // bytes than the marker have arrived.
    while (out.size() < end.size() || out.compare(out.size() - end.size(), end.size(), end) != 0) {
      // One byte per call keeps bytes after the marker in the socket for the next read. A larger
      // buffer would swallow the start of the body or of the following answer.
      if (::recv(fd_, &c, 1, 0) != 1) break;
      out += c;
    }
    return out;
  }
  std::string read(std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
      ssize_t k = ::recv(fd_, out.data() + got, n - got, 0);
      if (k <= 0) break;
      got += static_cast<std::size_t>(k);
    }
    // Cut to what arrived, so a connection that ends early gives a shorter string rather than
    // trailing zero bytes.
    out.resize(got);
    return out;
  }
  int localPort() const {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    // The family recorded by the kernel decides which structure to read the port from. It is in
    // network byte order, hence ntohs.
    return ntohs(a.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&a)->sin_port
                                        : reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
  }

 private:
  int fd_ = -1;
};

// Each Date value shown as "D".
std::string hideDates(std::string out) {
  for (auto at = out.find("\r\nDate: "); at != std::string::npos; at = out.find("\r\nDate: ", at + 1)) {
    // The 8 skipped bytes are the line break and "Date: ". The 29 replaced ones are the fixed
    // length of an HTTP date such as "Sun, 06 Nov 1994 08:49:37 GMT".
    out.replace(at + 8, 29, "D");
  }
  return out;
}

// Sends the bytes, says it sends no more, and returns everything the server sends until it
// closes, each Date value shown as "D".
std::string exchange(std::string_view request) {
  Client c;
  c.send(request);
  // Needed even for keep-alive requests: without the end of input the server would wait for
  // another request and readAll would run into the timeout.
  c.endSending();
  return hideDates(c.readAll());
}

// Comparisons are on exact bytes, so the field order counts too: the handler's own fields, then
// Date, then Content-Length.
const std::string kHello = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: D\r\nContent-Length: 5\r\n\r\nhello";
const std::string kGet = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
// Begins with the break that ends the status line and finishes with the blank line, so a body can
// follow directly. These replies carry neither Date nor Content-Length; closing marks their end.
const std::string kReplyHeaders = "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";

// A handler's answer without Content-Type, with its exact length.
std::string answer(const std::string& version, const std::string& extra, const std::string& body) {
  // The extra text must consist of whole header lines with their line breaks, as in "Connection:
  // close\r\n", since it is placed straight before Date.
  return "HTTP/" + version + " 200 OK\r\n" + extra + "Date: D\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

std::string detailed(const std::string& status, const std::string& detail) {
  // The same text appears twice, in the status line and as the body, for instance "400 Bad
  // Request: missing required Host header".
  return "HTTP/1.1 " + status + ": " + detail + kReplyHeaders + status + ": " + detail;
}

TEST(Server, RawErrorReplies) {
  const std::string bad = "HTTP/1.1 400 Bad Request" + kReplyHeaders + "400 Bad Request";
  struct {
    const char* label;
    std::string request;
    std::string reply;
  } rows[] = {
      {"garbage", "HELLO\r\n\r\n", bad},
      {"version 1.10", "GET / HTTP/1.10\r\nHost: x\r\n\r\n", bad},
      {"bad escape", "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", bad},
      {"two hosts", "GET / HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", bad},
      {"bad length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1x\r\n\r\n", bad},
      {"control byte in a value", "GET / HTTP/1.1\r\nHost: x\r\nX: \x01\r\n\r\n", bad},
      {"cut off by the peer", "GET / HTTP/1.1\r\nHost: x\r\n", bad},
      {"nothing after the reply", "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n" + kGet, bad},
      {"version 2", "GET / HTTP/2.0\r\nHost: x\r\n\r\n",
       detailed("505 HTTP Version Not Supported", "unsupported protocol version")},
      {"missing host", "GET / HTTP/1.1\r\n\r\n", detailed("400 Bad Request", "missing required Host header")},
      {"malformed host", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n", detailed("400 Bad Request", "malformed Host header")},
      {"blank in name", "GET / HTTP/1.1\r\nHost: x\r\nBad Name: v\r\n\r\n",
       detailed("400 Bad Request", "invalid header name")},
      {"gzip", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n",
       "HTTP/1.1 501 Not Implemented" + kReplyHeaders + "Unsupported transfer encoding"},
      {"closed before a request", "", ""},
  };
  // Each row has a connection of its own and compares everything up to the close, so an extra byte
  // or a second answer after the error fails the row.
  for (const auto& r : rows) EXPECT_EQ(exchange(r.request), r.reply) << r.label;
}

TEST(Server, HeadTooLarge) {
  // The padding alone is 8192 bytes more than 1 MiB, which puts the head past the limit before the
  // other lines are counted.
  std::string big = "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string((1 << 20) + 8192, 'a') + "\r\n\r\n";
  EXPECT_EQ(exchange(big), "HTTP/1.1 431 Request Header Fields Too Large" + kReplyHeaders +
                               "431 Request Header Fields Too Large");
  // Just inside the limit is served.
  std::string fits = "GET / HTTP/1.1\r\nHost: x\r\nX-Big: ";
  // The size is taken before appending and 4 bytes are kept for the closing line breaks, so the
  // whole request is exactly 1048576 + 4096 = 1052672 bytes.
  fits += std::string((1 << 20) + 4096 - fits.size() - 4, 'a') + "\r\n\r\n";
  EXPECT_EQ(exchange(fits), kHello);
}

TEST(Server, Framing) {
  std::string big;
  for (int i = 0; big.size() < 3000; ++i) big += static_cast<char>('a' + i % 26);
  big.resize(3000);
  // Ends after the Host line without the blank line, so each row can add its own length or coding
  // fields and must finish the head itself.
  const std::string post = "POST /echo HTTP/1.1\r\nHost: x\r\n";
  struct {
    const char* label;
    std::string request;
    std::string reply;
  } rows[] = {
      {"simple", kGet, kHello},
      {"pipelined answers in order", kGet + "GET /status/204 HTTP/1.1\r\nHost: x\r\n\r\n" + kGet,
       kHello + "HTTP/1.1 204 No Content\r\nDate: D\r\n\r\n" + kHello},
      {"HEAD keeps the length, drops the body", "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n" + kGet,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: D\r\nContent-Length: 5\r\n\r\n" + kHello},
      {"large body chunked", "GET /big HTTP/1.1\r\nHost: x\r\n\r\n" + kGet,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nDate: D\r\n\r\nbb8\r\n" + big + "\r\n0\r\n\r\n" + kHello},
      {"large body unframed to 1.0", "GET /big HTTP/1.0\r\n\r\n" + kGet, "HTTP/1.0 200 OK\r\nDate: D\r\n\r\n" + big},
      {"1.0 keep-alive", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET / HTTP/1.0\r\n\r\n" + kGet,
       "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nConnection: keep-alive\r\nDate: D\r\nContent-Length: 5\r\n\r\n"
       "hello"
       "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nDate: D\r\nContent-Length: 5\r\n\r\nhello"},
      {"close asked", "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" + kGet,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nDate: D\r\nContent-Length: 5\r\n\r\nhello"},
      {"body shorter than its length", "GET /short HTTP/1.1\r\nHost: x\r\n\r\n" + kGet,
       "HTTP/1.1 200 OK\r\nConnection: close\r\nDate: D\r\nContent-Length: 10\r\n\r\nhello"},
      {"no line breaks in header values", "GET /header HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 200 OK\r\nX-Evil: a  Injected: yes\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
      {"HTTP/2 preface routed, then closed", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nConnection: close\r\nDate: D\r\nContent-Length: 9\r\n\r\n"
       "not found"},
      {"OPTIONS * answered by the server", "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n" + kGet,
       "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 0\r\n\r\n" + kHello},
      {"OPTIONS * drops a small body", "OPTIONS * HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nabcd" + kGet,
       "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 0\r\n\r\n" + kHello},
      {"OPTIONS * with a long body closes", "OPTIONS * HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\nabc",
       "HTTP/1.1 200 OK\r\nConnection: close\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
      {"unknown expectation", "GET / HTTP/1.1\r\nHost: x\r\nExpect: something\r\n\r\n" + kGet,
       "HTTP/1.1 417 Expectation Failed\r\nConnection: close\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
      {"unread body after 100-continue closes", "POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nDate: D\r\nContent-Length: 5\r\n\r\nhello"},
      {"100-continue disregarded on 1.0", "POST /echo HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nhi",
       answer("1.0", "", "len=2 chunked=0 body=hi")},
      {"body by length", post + "Content-Length: 5\r\n\r\nhello" + kGet,
       answer("1.1", "", "len=5 chunked=0 body=hello") + kHello},
      {"chunked body", post + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;x=y\r\n world\r\n0\r\nT: 1\r\n\r\n" + kGet,
       answer("1.1", "", "len=- chunked=1 body=hello world") + kHello},
      {"malformed chunk", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n",
       answer("1.1", "Connection: close\r\n", "len=- chunked=1 body=<error>")},
      {"body cut off", post + "Content-Length: 9\r\n\r\nabc",
       answer("1.1", "Connection: close\r\n", "len=9 chunked=0 body=abc<error>")},
      {"chunked with a length: read chunked, then closed",
       post + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" + kGet,
       answer("1.1", "Connection: close\r\n", "len=- chunked=1 body=hello")},
      {"1.0 with a coding: read by length, then closed",
       "POST /echo HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\nabc" +
           kGet,
       answer("1.0", "", "len=3 chunked=0 body=abc")},
      {"line ends after a POST skipped", post + "Content-Length: 2\r\n\r\nhi\r\n\r\n" + kGet,
       answer("1.1", "", "len=2 chunked=0 body=hi") + kHello},
      {"line ends after a GET refused", kGet + "\r\n" + kGet,
       kHello + "HTTP/1.1 400 Bad Request" + kReplyHeaders + "400 Bad Request"},
      {"small unread body drained", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789" + kGet,
       kHello + kHello},
      {"unread chunked body drained",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n" + kGet, kHello + kHello},
      {"large unread body closes", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 300000\r\n\r\nabc",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nDate: D\r\nContent-Length: 5\r\n\r\nhello"},
  };
  // Many rows append kGet as a probe. A trailing kHello proves that the connection stayed open and
  // that the server found where the previous request ended; without it, the connection was closed
  // after the first answer.
  for (const auto& r : rows) EXPECT_EQ(exchange(r.request), r.reply) << r.label;
}

TEST(Server, RequestAsTheHandlerSeesIt) {
  struct {
    const char* label;
    std::string request;
    std::string body;  // "P" stands for the client's port
  } rows[] = {
      {"absolute target", "GET http://example.com:81/info?a=1 HTTP/1.1\r\nHost: other\r\n\r\n",
       "GET http://example.com:81/info?a=1 path=/info query=a=1 host=example.com:81 ip=127.0.0.1 addr=127.0.0.1:P"},
      {"origin form", "GET /info?b HTTP/1.1\r\nHost: h:1\r\n\r\n",
       "GET /info?b path=/info query=b host=h:1 ip=127.0.0.1 addr=127.0.0.1:P"},
      {"1.0 without host", "GET /info HTTP/1.0\r\n\r\n", "GET /info path=/info query= host= ip=127.0.0.1 addr=127.0.0.1:P"},
  };
  for (const auto& r : rows) {
    // Uses a client directly instead of exchange because the expected text contains this
    // connection's own port.
    Client c;
    c.send(r.request);
    c.endSending();
    std::string out = c.readAll();
    std::string want = r.body;
    want.replace(want.find(":P"), 2, ":" + std::to_string(c.localPort()));
    EXPECT_EQ(out.substr(out.find("\r\n\r\n") + 4), want) << r.label;
  }
}

TEST(Server, FileBodies) {
  const std::string f = fileContent();
  struct {
    const char* label;
    const char* path;
    std::string body;
    bool closed;  // the connection ends after the answer
  } rows[] = {
      {"small pieces with the head", "/file/mixed", "<" + f.substr(0, 10) + f.substr(100, 10) + ">", false},
      {"large piece", "/file/large", f.substr(50000, 150000) + "!", false},
      {"file shorter than its piece", "/file/past-end", f.substr(199500), true},
  };
  for (const auto& r : rows) {
    // The second request shows whether the connection survived the file answer. For the short file
    // it must go unanswered, since the promised length was never reached.
    std::string out = exchange("GET " + std::string(r.path) + " HTTP/1.1\r\nHost: x\r\n\r\n" + kGet);
    auto headEnd = out.find("\r\n\r\n") + 4;
    // Only the bytes after the first blank line are compared, so the length and order of the
    // pieces are checked here but not the header fields.
    std::string rest = out.substr(headEnd);
    std::string tail = r.closed ? "" : kHello;
    EXPECT_EQ(rest, r.body + tail) << r.label;
  }
}

TEST(Server, ContinueIsSentWhenTheBodyIsFirstRead) {
  Client c;
  c.send("POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  // The body is held back until this interim reply arrives, so the server cannot be answering to
  // body bytes. The handler's first read is what calls for it; the Framing row whose handler never
  // reads expects no such reply.
  EXPECT_EQ(c.readUntil("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  c.send("hello");
  std::string head = c.readUntil("\r\n\r\n");
  EXPECT_EQ(head.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  // The answer is exactly 26 characters long. Reading by count leaves the open connection usable,
  // where readAll would wait for a close that does not come.
  EXPECT_EQ(c.read(26), "len=5 chunked=0 body=hello");
  // The connection stays open.
  c.send(kGet);
  EXPECT_EQ(c.readUntil("hello").substr(0, 15), "HTTP/1.1 200 OK");
}

TEST(Server, IdleConnectionsWakeForEveryRequest) {
  // Every answer is read before the next request goes out, so both connections go idle in
  // between; every other request arrives in two pieces around the other connection's exchange.
  Client a;
  Client b;
  for (int i = 0; i < 40; ++i) {
    if (i % 2 == 0) {
      a.send(kGet);
    } else {
      // Sends only "GET / H", so the server has to keep a partial request line while the other
      // connection is served.
      a.send(kGet.substr(0, 7));
    }
    b.send(kGet);
    // Must complete while the first connection may still have half a request pending. The rest of
    // that request goes out only after this answer was read.
    EXPECT_EQ(hideDates(b.readUntil("hello")), kHello) << i;
    if (i % 2 == 1) a.send(kGet.substr(7));
    EXPECT_EQ(hideDates(a.readUntil("hello")), kHello) << i;
  }
}

TEST(Server, SlowBodyHoldsOnlyItsConnection) {
  Client slow;
  // Five of the ten promised body bytes, which leaves the handler waiting inside its read loop.
  slow.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nhello");
  Client idle;
  idle.send("GET / HT");
  // With one connection stuck in a body and another in its request line, a third must still get
  // its full answer. A server that blocked on either would hang here.
  EXPECT_EQ(exchange(kGet), kHello);
  slow.send("world");
  slow.endSending();
  std::string out = slow.readAll();
  EXPECT_EQ(out.substr(out.find("\r\n\r\n") + 4), "len=10 chunked=0 body=helloworld");
  // Completes "GET / HT" from before the other exchanges, so the fragment must have been kept
  // unchanged all that time.
  idle.send("TP/1.1\r\nHost: x\r\n\r\n");
  idle.endSending();
  EXPECT_EQ(idle.readAll().substr(0, 15), "HTTP/1.1 200 OK");
}

// Standard output goes to a file while the test runs.
class StdoutToFile {
 public:
  // Swaps descriptor 1 itself, not just the C stream, so output from the server thread in this
  // same process is caught as well.
  StdoutToFile() {
    char name[] = "/tmp/http_stdout_XXXXXX";
    fd_ = ::mkstemp(name);
    ::unlink(name);
    // Text already buffered belongs to the real output and has to leave before the descriptor
    // changes.
    std::fflush(stdout);
    saved_ = ::dup(1);
    ::dup2(fd_, 1);
  }
  ~StdoutToFile() { restore(); ::close(fd_); }
  std::string text() {
    // Restoring first also flushes, so the size measured next includes output that was still
    // buffered. Capturing is over after this call.
    restore();
    std::string out(static_cast<std::size_t>(::lseek(fd_, 0, SEEK_END)), '\0');
    if (::pread(fd_, out.data(), out.size(), 0) < 0) out.clear();
    return out;
  }

 private:
  void restore() {
    // A negative value means already restored, so the destructor can follow text() without
    // touching descriptor 1 a second time.
    if (saved_ < 0) return;
    // Has to come before the descriptor is switched back, or the captured text still in the buffer
    // would go to the real output.
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    saved_ = -1;
  }
  int fd_ = -1;
  int saved_ = -1;
};

TEST(Server, CrashClosesOnlyItsConnection) {
  Client waiting;
  // Half a request head, left open across the crash and finished at the end, to show that other
  // connections keep their state.
  waiting.send("GET / HTTP/1.1\r\n");
  std::string out;
  int crashPort = 0;
  {
    // Declared before the crashing client so that capturing is already on when the request goes
    // out.
    StdoutToFile capture;
    Client crash;
    crashPort = crash.localPort();
    crash.send("GET /crash HTTP/1.1\r\nHost: x\r\n\r\n");
    // Returns once the server closes the connection. The log is read right afterwards, so the test
    // depends on the entry being written before that close.
    EXPECT_EQ(crash.readAll(), "");  // no answer at all
    out = capture.text();
  }
  const std::string first = "test: http: panic serving 127.0.0.1:" + std::to_string(crashPort) + ": boom\n";
  EXPECT_EQ(out.substr(0, first.size()), first);
  EXPECT_GT(out.size(), first.size());  // the stack trace follows
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(exchange(kGet), kHello);
  waiting.send("Host: x\r\n\r\n");
  waiting.endSending();
  EXPECT_EQ(waiting.readAll().substr(0, 15), "HTTP/1.1 200 OK");
}

TEST(Server, ListenFailures) {
  // Calling port() makes sure the shared server is already listening there, so the second bind
  // must fail.
  std::string taken = "127.0.0.1:" + std::to_string(port());
  http::ServerOptions o;
  o.address = taken;
  // serve hands the failure back as text. It runs on the test's own thread here, so a successful
  // listen would block the test instead of failing it.
  EXPECT_EQ(http::serve(o, handle), "listen tcp " + taken + ": bind: address already in use");
  // Has no colon and so no port; the expected error concerns the address itself, with no bind step
  // in its text.
  o.address = "nowhere";
  EXPECT_EQ(http::serve(o, handle), "listen tcp nowhere: address nowhere: invalid address");
}

TEST(Server, Ipv6Peer) {
  int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  // Binding to port 0 on the loopback address tests for usable IPv6: a socket can be created on
  // machines where that address is missing. The test is then skipped, not failed.
  bool ok = probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (probe >= 0) ::close(probe);
  if (!ok) GTEST_SKIP() << "no IPv6 loopback";
  static std::string listening = startServer("[::1]:0");
  // Stops the test when startServer returned its error text, which has no port for the next line
  // to parse.
  ASSERT_EQ(listening.rfind("[::1]:", 0), 0u) << listening;
  // "[::1]:" is 6 characters long, so the rest is the port the system chose.
  int p = std::stoi(listening.substr(6));
  Client c(AF_INET6, p);
  c.send("GET /info HTTP/1.1\r\nHost: x\r\n\r\n");
  c.endSending();
  std::string out = c.readAll();
  // The address stands bare in ip but in brackets in addr, where the port follows and its colon
  // must be told apart from those of the address.
  EXPECT_EQ(out.substr(out.find("\r\n\r\n") + 4),
            "GET /info path=/info query= host=x ip=::1 addr=[::1]:" + std::to_string(c.localPort()));
}

}  // namespace
