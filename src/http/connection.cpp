// One coroutine per connection, on the worker that accepted it. Requests are served strictly one
// after another; the per-request state is pooled per worker and held only while a request is
// under way (or bytes of the next one wait in the buffer), so an idle connection costs little.
#include "http/connection.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <exception>

#include "http/chunked.hpp"
#include "http/crash.hpp"
#include "http/framing.hpp"
#include "http/parser.hpp"
#include "http/raw_reply.hpp"
#include "text/output.hpp"

namespace http {
namespace {

using asio::ip::tcp;

constexpr std::size_t kInitialBuffer = 8 * 1024;
constexpr std::size_t kPooledBufferMax = 64 * 1024;
constexpr std::size_t kPoolMax = 128;
constexpr std::uint64_t kDrainLimit = 256 * 1024;
constexpr std::uint64_t kOptionsBodyLimit = 4096;
constexpr std::int64_t kSmallFile = 64 * 1024;      // file pieces this small go out with the head
constexpr std::int64_t kSmallFileBudget = 256 * 1024;
constexpr std::size_t kPanicTraceMax = 64 * 1024;
constexpr auto kLinger = std::chrono::milliseconds(500);

auto withError(std::error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

// Bytes read from the connection and not yet used: [begin, end) of data.
struct ReadBuffer {
  std::unique_ptr<char[]> data;
  std::size_t cap = 0;
  std::size_t begin = 0;
  std::size_t end = 0;

  std::size_t size() const { return end - begin; }
  std::string_view view() const { return {data.get() + begin, end - begin}; }
  char* room() { return data.get() + end; }
  std::size_t roomSize() const { return cap - end; }
  void consume(std::size_t n) {
    begin += n;
    if (begin == end) begin = end = 0;
  }
  // Makes room for at least one more byte, growing the buffer up to `max` bytes.
  bool makeRoom(std::size_t max) {
    if (end < cap) return true;
    if (begin > 0) {
      std::memmove(data.get(), data.get() + begin, end - begin);
      end -= begin;
      begin = 0;
      return true;
    }
    if (cap >= max) return false;
    std::size_t next = cap == 0 ? kInitialBuffer : std::min(cap * 2, max);
    auto grown = std::make_unique_for_overwrite<char[]>(next);
    if (end > 0) std::memcpy(grown.get(), data.get(), end);
    data = std::move(grown);
    cap = next;
    return true;
  }
  void release() {
    data.reset();
    cap = begin = end = 0;
  }
};

// The request body as the handler reads it: from the bytes already buffered, then the socket.
class Body final : public BodyReader {
 public:
  enum class Mode : std::uint8_t { none, length, chunked };

  void start(tcp::socket& socket, ReadBuffer& in, Mode mode, std::uint64_t length, bool expectContinue) {
    socket_ = &socket;
    in_ = &in;
    mode_ = mode;
    left_ = length;
    expectContinue_ = expectContinue;
    err_.clear();
    decoder_.reset();
  }

  bool finished() const {
    switch (mode_) {
      case Mode::none: return true;
      case Mode::length: return left_ == 0;
      case Mode::chunked: return decoder_.done();
    }
    return true;
  }
  Mode mode() const { return mode_; }
  std::uint64_t declaredLeft() const { return left_; }

  asio::awaitable<std::size_t> read(char* buf, std::size_t n, std::error_code& ec) override {
    if (!err_ && expectContinue_) {
      expectContinue_ = false;
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      std::error_code wec;
      co_await asio::async_write(*socket_, asio::buffer(kContinue.data(), kContinue.size()), withError(wec));
      if (wec) err_ = wec;
    }
    if (err_) {
      ec = err_;
      co_return 0;
    }
    ec.clear();
    if (n == 0 || finished()) co_return 0;
    if (mode_ == Mode::length) {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, left_));
      if (in_->size() > 0) {
        std::size_t k = std::min(want, in_->size());
        std::memcpy(buf, in_->view().data(), k);
        in_->consume(k);
        left_ -= k;
        co_return k;
      }
      std::size_t k = co_await socket_->async_read_some(asio::buffer(buf, want), withError(ec));
      if (ec) {
        err_ = ec;
        co_return 0;
      }
      left_ -= k;
      co_return k;
    }
    for (;;) {
      if (in_->size() > 0) {
        auto r = decoder_.decode(in_->view(), n);
        in_->consume(r.consumed);
        switch (r.kind) {
          case ChunkedDecoder::Result::Kind::data:
            std::memcpy(buf, r.data.data(), r.data.size());
            co_return r.data.size();
          case ChunkedDecoder::Result::Kind::done:
            co_return 0;
          case ChunkedDecoder::Result::Kind::error:
            ec = err_ = std::make_error_code(std::errc::bad_message);
            co_return 0;
          case ChunkedDecoder::Result::Kind::needMore:
            break;
        }
      }
      if (std::uint64_t left = decoder_.dataLeft(); left > 0) {
        // Inside chunk data: read straight into the caller's buffer.
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, left));
        std::size_t k = co_await socket_->async_read_some(asio::buffer(buf, want), withError(ec));
        if (ec) {
          err_ = ec;
          co_return 0;
        }
        decoder_.tookData(k);
        co_return k;
      }
      in_->makeRoom(kInitialBuffer);
      std::size_t k = co_await socket_->async_read_some(asio::buffer(in_->room(), in_->roomSize()), withError(ec));
      if (ec) {
        err_ = ec;
        co_return 0;
      }
      in_->end += k;
    }
  }

 private:
  tcp::socket* socket_ = nullptr;
  ReadBuffer* in_ = nullptr;
  Mode mode_ = Mode::none;
  bool expectContinue_ = false;
  std::uint64_t left_ = 0;
  std::error_code err_;
  ChunkedDecoder decoder_;
};

}  // namespace

// Everything one request needs, reused from request to request.
struct Exchange {
  ReadBuffer in;
  RequestHead head;
  ParseProgress progress;
  Request req;
  Response res;
  Body body;
  std::string out;        // the answer's head
  std::string fileBytes;  // small file pieces sent with the head
  std::string copyBytes;  // file bytes on their way through memory when sendfile cannot serve
  std::vector<asio::const_buffer> gather;
  char chunkLine[24];

  // Drops what an idle connection should not keep.
  void recycle() {
    if (in.cap > kPooledBufferMax) in.release();
    in.begin = in.end = 0;
    res.reset();
    req.body = nullptr;
    head.unfolded.clear();
    if (out.capacity() > kPooledBufferMax) std::string().swap(out);
    if (fileBytes.capacity() > kPooledBufferMax) std::string().swap(fileBytes);
    std::string().swap(copyBytes);
  }
};

namespace {

struct Conn {
  Worker& worker;
  tcp::socket socket;
  SocketAddress peer;
  Exchange* ex = nullptr;
  bool afterPost = false;
};

ParseResult refused(ParseError e) { return ParseResult{ParseResult::Kind::error, e, 0}; }

// Reads until a head is complete or refused. Kind::needMore means that the connection ended
// (or a read failed) before a request began: no reply then.
asio::awaitable<ParseResult> readHead(Conn& c) {
  Exchange& x = *c.ex;
  x.progress = ParseProgress{};
  int skip = c.afterPost ? 4 : 0;  // line ends that old clients send after a POST body
  c.afterPost = false;
  for (;;) {
    while (skip > 0 && x.in.size() > 0 && (x.in.view().front() == '\r' || x.in.view().front() == '\n')) {
      x.in.consume(1);
      --skip;
    }
    if (x.in.size() > 0) {
      std::string_view v = x.in.view().substr(0, kHeadLimit);
      ParseResult r = parse(v, x.head, x.progress);
      if (r.kind != ParseResult::Kind::needMore) co_return r;
      if (x.in.size() >= kHeadLimit) co_return refused(ParseError::headTooLarge);
    }
    if (!x.in.makeRoom(kHeadLimit)) co_return refused(ParseError::headTooLarge);
    std::error_code ec;
    std::size_t n = co_await c.socket.async_read_some(asio::buffer(x.in.room(), x.in.roomSize()), withError(ec));
    if (ec) {
      if (ec == asio::error::eof && x.in.size() > 0) co_return refused(ParseError::truncated);
      co_return ParseResult{};
    }
    x.in.end += n;
  }
}

asio::awaitable<bool> writeBytes(Conn& c, std::string_view bytes) {
  std::error_code ec;
  co_await asio::async_write(c.socket, asio::buffer(bytes.data(), bytes.size()), withError(ec));
  co_return !ec;
}

asio::awaitable<bool> flush(Conn& c) {
  auto& g = c.ex->gather;
  if (g.empty()) co_return true;
  std::error_code ec;
  co_await asio::async_write(c.socket, g, withError(ec));
  g.clear();
  co_return !ec;
}

// Reads up to n bytes at off; fewer only at the end of the file or on a read error.
std::size_t preadAll(int fd, char* p, std::size_t n, std::int64_t off) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, p + got, n - got, static_cast<off_t>(off + static_cast<std::int64_t>(got)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

// Copies `length` bytes of the file through memory. Returns the bytes sent, -1 on a write failure.
asio::awaitable<std::int64_t> copyFile(Conn& c, int fd, std::int64_t offset, std::int64_t length) {
  std::string& buf = c.ex->copyBytes;
  buf.resize(kSmallFile);
  std::int64_t sent = 0;
  while (sent < length) {
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(kSmallFile, length - sent));
    std::size_t got = preadAll(fd, buf.data(), want, offset + sent);
    if (got > 0 && !co_await writeBytes(c, std::string_view(buf.data(), got))) co_return -1;
    sent += static_cast<std::int64_t>(got);
    if (got < want) break;
  }
  co_return sent;
}

// Sends `length` bytes of the file from the kernel's page cache. Returns the bytes sent, fewer
// when the file ended early, -1 on a write failure.
asio::awaitable<std::int64_t> sendFile(Conn& c, int fd, std::int64_t offset, std::int64_t length) {
  off_t off = static_cast<off_t>(offset);
  std::int64_t left = length;
  const int sock = c.socket.native_handle();
  while (left > 0) {
    ssize_t n = ::sendfile(sock, fd, &off, static_cast<std::size_t>(std::min<std::int64_t>(left, 1 << 30)));
    if (n > 0) {
      left -= n;
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      std::error_code ec;
      co_await c.socket.async_wait(tcp::socket::wait_write, withError(ec));
      if (ec) co_return -1;
      continue;
    }
    if ((errno == EINVAL || errno == ENOSYS) && left == length) {
      co_return co_await copyFile(c, fd, offset, length);
    }
    co_return -1;
  }
  co_return length - left;
}

// Sends the head and the body bytes that the framing allows. Returns false when the answer
// could not be sent whole (a write failed or a file was shorter than its piece).
asio::awaitable<bool> writeAnswer(Conn& c, const Framing& fr) {
  Exchange& x = *c.ex;
  auto& g = x.gather;
  g.clear();
  g.emplace_back(x.out.data(), x.out.size());
  if (fr.chunked && fr.bodyBytes > 0) {
    char* e = std::to_chars(x.chunkLine, x.chunkLine + 20, fr.bodyBytes, 16).ptr;
    *e++ = '\r';
    *e++ = '\n';
    g.emplace_back(x.chunkLine, static_cast<std::size_t>(e - x.chunkLine));
  }
  const auto& segments = x.res.body();
  auto smallPiece = [](const BodySegment& s, std::int64_t take, std::int64_t& used) {
    if (!s.file || take > kSmallFile || used + take > kSmallFileBudget) return false;
    used += take;
    return true;
  };
  // Size the buffer for the small file pieces first: the gather list points into it.
  std::int64_t small = 0;
  for (std::int64_t left = fr.bodyBytes; const BodySegment& s : segments) {
    if (left <= 0) break;
    std::int64_t take = std::min(s.file ? s.length : static_cast<std::int64_t>(s.bytes.size()), left);
    smallPiece(s, take, small);
    left -= take;
  }
  x.fileBytes.resize(static_cast<std::size_t>(small));

  std::int64_t left = fr.bodyBytes;
  std::int64_t used = 0;
  for (const BodySegment& s : segments) {
    if (left <= 0) break;
    std::int64_t take = std::min(s.file ? s.length : static_cast<std::int64_t>(s.bytes.size()), left);
    left -= take;
    if (!s.file) {
      g.emplace_back(s.bytes.data(), static_cast<std::size_t>(take));
      continue;
    }
    std::int64_t at = used;
    if (smallPiece(s, take, used)) {
      char* p = x.fileBytes.data() + at;
      std::size_t got = preadAll(s.file->fd, p, static_cast<std::size_t>(take), s.offset);
      if (got > 0) g.emplace_back(p, got);
      if (static_cast<std::int64_t>(got) < take) {
        co_await flush(c);
        co_return false;
      }
      continue;
    }
    if (!co_await flush(c)) co_return false;
    std::int64_t sent = co_await sendFile(c, s.file->fd, s.offset, take);
    if (sent < take) co_return false;
  }
  if (fr.chunked && fr.bodyBytes > 0) g.emplace_back("\r\n0\r\n\r\n", 7);
  co_return co_await flush(c);
}

// Reads and drops the rest of the body if it ends within `limit` bytes.
asio::awaitable<bool> dropBody(Body& body, std::uint64_t limit) {
  // What lands here is thrown away, so every connection of the thread may share it.
  thread_local char sink[16 * 1024];
  std::uint64_t total = 0;
  for (;;) {
    std::error_code ec;
    std::size_t n = co_await body.read(sink, sizeof sink, ec);
    if (ec) co_return false;
    if (n == 0) co_return true;
    total += n;
    if (total > limit) co_return false;
  }
}

// Shuts down the sending side and gives the client time to read the answer before the close,
// so that unread request bytes do not make the kernel reset the connection under it.
asio::awaitable<void> lingerBeforeClose(Conn& c) {
  std::error_code ec;
  c.socket.shutdown(tcp::socket::shutdown_send, ec);
  asio::steady_timer timer(c.socket.get_executor());
  timer.expires_after(kLinger);
  co_await timer.async_wait(withError(ec));
}

void writePanicLine(const Conn& c, std::string_view what) {
  std::string line;
  const std::string& prefix = c.worker.logPrefix();
  if (!prefix.empty()) {
    line += prefix;
    line += ": ";
  }
  line += "http: panic serving ";
  line += c.ex->req.remoteAddr;
  line += ": ";
  line += what;
  line += '\n';
  appendStackTrace(line, kPanicTraceMax);
  if (line.back() != '\n') line += '\n';
  text::writeStdout(line);
}

// Serves one request. Returns whether the connection stays open for another.
asio::awaitable<bool> serveRequest(Conn& c) {
  Exchange& x = *c.ex;
  ParseResult parsed = co_await readHead(c);
  if (parsed.kind == ParseResult::Kind::needMore) co_return false;
  if (parsed.kind == ParseResult::Kind::error) {
    bool sent = co_await writeBytes(c, rawReply(parsed.error));
    if (sent && parsed.error == ParseError::headTooLarge) co_await lingerBeforeClose(c);
    co_return false;
  }

  Request& req = x.req;
  assignRequest(x.head, req);
  req.remoteIp.clear();
  appendIp(req.remoteIp, c.peer);
  req.remoteAddr.clear();
  appendIpPort(req.remoteAddr, c.peer);
  x.res.reset();

  FramingInput fin;
  fin.versionMajor = req.versionMajor;
  fin.versionMinor = req.versionMinor;
  fin.head = req.method == "HEAD";
  for (const HeaderField& f : req.headers.fields()) {
    if (!equalsIgnoreCase(f.name, "Connection")) continue;
    fin.closeRequested = fin.closeRequested || hasToken(f.value, "close");
    fin.keepAliveRequested = fin.keepAliveRequested || hasToken(f.value, "keep-alive");
  }
  // A body framed two ways, or a 1.0 request with a transfer coding, may be read differently by
  // a proxy in front: its connection carries nothing after this answer.
  fin.mustClose = x.head.http2Preface || x.head.lengthAndChunked || (!req.atLeast11() && x.head.transferEncoding);

  Body::Mode mode = Body::Mode::none;
  if (req.chunked) {
    mode = Body::Mode::chunked;
  } else if (req.contentLength.value_or(0) > 0) {
    mode = Body::Mode::length;
  }
  bool expectContinue = false;
  bool refuseExpectation = false;
  if (const std::string* e = req.headers.get("Expect"); e != nullptr && !e->empty()) {
    if (hasToken(*e, "100-continue")) {
      expectContinue = req.atLeast11() && mode != Body::Mode::none;
    } else {
      refuseExpectation = true;
    }
  }
  x.in.consume(parsed.consumed);
  x.body.start(c.socket, x.in, mode, static_cast<std::uint64_t>(req.contentLength.value_or(0)), expectContinue);
  req.body = &x.body;

  bool linger = false;
  if (refuseExpectation) {
    x.res.headers().set("Connection", "close");
    x.res.writeHeader(417);
    fin.mustClose = true;
  } else if (req.method == "OPTIONS" && req.target == "*") {
    bool small = !(mode == Body::Mode::length && x.body.declaredLeft() > kOptionsBodyLimit);
    if (!small || !co_await dropBody(x.body, kOptionsBodyLimit)) {
      fin.mustClose = true;
      linger = true;
    }
  } else {
    bool crashed = false;
    std::string what;
    try {
      co_await c.worker.handler()(req, x.res);
    } catch (const std::exception& e) {
      crashed = true;
      what = e.what();
    } catch (...) {
      crashed = true;
      what = "unknown exception";
    }
    if (crashed) {
      writePanicLine(c, what);
      co_return false;
    }
    // The client may still be waiting to send the body it announced: nothing can follow.
    if (expectContinue && !x.body.finished()) fin.mustClose = true;
  }

  x.out.clear();
  Framing fr = frameAnswer(x.res, fin, cachedHttpDate(), x.out);
  if (!fr.close && !x.body.finished()) {
    bool drained = false;
    if (!(mode == Body::Mode::length && x.body.declaredLeft() >= kDrainLimit)) {
      drained = co_await dropBody(x.body, kDrainLimit);
    }
    if (!drained) {
      fin.mustClose = true;
      linger = true;
      x.out.clear();
      fr = frameAnswer(x.res, fin, cachedHttpDate(), x.out);
    }
  }
  bool whole = co_await writeAnswer(c, fr);
  x.res.reset();  // lets go of open files at once
  if (linger && whole) co_await lingerBeforeClose(c);
  if (!whole || fr.close) co_return false;
  c.afterPost = req.method == "POST";
  co_return true;
}

asio::awaitable<void> serveConnection(Worker& w, tcp::socket socket, SocketAddress peer) {
  Conn c{w, std::move(socket), peer};
  struct Release {
    Conn& c;
    ~Release() {
      if (c.ex != nullptr) c.worker.release(c.ex);
    }
  } release{c};
  for (;;) {
    if (c.ex == nullptr) {
      // Idle: wait for the next request without holding a buffer.
      std::error_code ec;
      co_await c.socket.async_wait(tcp::socket::wait_read, withError(ec));
      if (ec) break;
      c.ex = w.acquire();
    }
    if (!co_await serveRequest(c)) break;
    if (c.ex->in.size() == 0) {
      w.release(c.ex);
      c.ex = nullptr;
    }
  }
  std::error_code ec;
  c.socket.close(ec);
}

}  // namespace

Worker::Worker(const Handler& handler, const std::string& logPrefix) : handler_(handler), logPrefix_(logPrefix) {}

Worker::~Worker() = default;

void Worker::run() {
  // sendfile may raise SIGPIPE on a connection that the peer has reset; a socket must never end
  // the process. (A closed standard output still does: its writer raises SIGPIPE process-wide.)
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  registerThreadForDump();
  auto work = asio::make_work_guard(io_);
  for (;;) {
    try {
      io_.run();
      return;
    } catch (...) {
      // A connection's failure ends that connection only.
    }
  }
}

void Worker::startConnection(int fd, const SocketAddress& peer) {
  tcp::socket socket(io_);
  std::error_code ec;
  socket.assign(peer.any.sa_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return;
  }
  asio::co_spawn(io_, serveConnection(*this, std::move(socket), peer), [](std::exception_ptr) {});
}

Exchange* Worker::acquire() {
  if (free_.empty()) return new Exchange();
  Exchange* x = free_.back().release();
  free_.pop_back();
  return x;
}

void Worker::release(Exchange* x) {
  x->recycle();
  if (free_.size() < kPoolMax) {
    free_.emplace_back(x);
  } else {
    delete x;
  }
}

}  // namespace http
