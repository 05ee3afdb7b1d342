// Connections on the worker that accepted them. An idle connection is parked in a plain wait for
// readable bytes that holds nothing but the connection itself; when bytes come, the head is read
// without waiting where possible and one coroutine serves requests while the connection is busy,
// then ends as it goes idle again. Requests are served strictly one after another.
#include "http/connection.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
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
// Bound to the worker's own loop: smaller than a socket with a polymorphic executor, and so is
// every wait on it.
using Socket = asio::basic_stream_socket<tcp, asio::io_context::executor_type>;

constexpr std::size_t kInitialBuffer = 8 * 1024;
constexpr std::size_t kPooledBufferMax = 64 * 1024;
constexpr std::size_t kPoolMax = 16;
constexpr std::uint64_t kDrainLimit = 256 * 1024;
constexpr std::uint64_t kOptionsBodyLimit = 4096;
constexpr std::int64_t kSmallFile = 64 * 1024;      // file pieces this small go out with the head
constexpr std::int64_t kSmallFileBudget = 256 * 1024;
constexpr std::size_t kPanicTraceMax = 64 * 1024;
constexpr std::size_t kMaxIov = 64;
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

  void start(Socket& socket, ReadBuffer& in, Mode mode, std::uint64_t length, bool expectContinue) {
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
  Socket* socket_ = nullptr;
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
  std::vector<asio::const_buffer> gather;  // bytes to send, from gather[sent] on
  std::size_t sent = 0;
  // How far the answer's body has been gathered: its next segment, the body bytes not yet
  // gathered, the bytes of small file pieces read so far.
  std::size_t segment = 0;
  std::int64_t left = 0;
  std::int64_t smallUsed = 0;
  char chunkLine[24];

  // Drops what an idle connection should not keep.
  void recycle() {
    if (in.cap > kPooledBufferMax) in.release();
    in.begin = in.end = 0;
    res.reset();
    req.body = nullptr;
    head.unfolded.clear();
    gather.clear();
    sent = 0;
    if (out.capacity() > kPooledBufferMax) std::string().swap(out);
    if (fileBytes.capacity() > kPooledBufferMax) std::string().swap(fileBytes);
    std::string().swap(copyBytes);
  }
};

namespace {

struct Conn {
  Conn(Worker& w, Socket s, const SocketAddress& p) : worker(w), socket(std::move(s)), peer(p) {}
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn() {
    if (ex != nullptr) worker.release(ex);
    std::error_code ec;
    socket.close(ec);
  }

  Worker& worker;
  Socket socket;
  SocketAddress peer;
  Exchange* ex = nullptr;  // held while a request is under way or its bytes wait in the buffer
  std::uint8_t skip = 0;   // line ends that old clients send after a POST body, still to skip
};
using ConnPtr = std::unique_ptr<Conn>;

// Every parked connection waits in an operation of one and the same small size. A few freed
// ones are kept per thread for the next park; a wait never borrows a larger recycled block,
// which it would hold for as long as the connection stays idle.
class WaitBlocks {
 public:
  WaitBlocks() = default;
  WaitBlocks(const WaitBlocks&) = delete;
  WaitBlocks& operator=(const WaitBlocks&) = delete;
  ~WaitBlocks() {
    while (count_ > 0) ::operator delete(blocks_[--count_]);
  }
  void* take(std::size_t n) {
    if (n == size_ && count_ > 0) return blocks_[--count_];
    return ::operator new(n);
  }
  void give(void* p, std::size_t n) noexcept {
    if (size_ == 0) size_ = n;
    if (n == size_ && count_ < kKept) {
      blocks_[count_++] = p;
      return;
    }
    ::operator delete(p);
  }

 private:
  static constexpr std::size_t kKept = 64;
  std::size_t size_ = 0;
  std::size_t count_ = 0;
  void* blocks_[kKept];
};

thread_local WaitBlocks waitBlocks;

template <class T>
struct WaitAllocator {
  using value_type = T;
  WaitAllocator() noexcept = default;
  template <class U>
  WaitAllocator(const WaitAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(waitBlocks.take(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { waitBlocks.give(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const WaitAllocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const WaitAllocator<U>&) const noexcept {
    return false;
  }
};

void onReadable(ConnPtr c);

// The wait of a parked connection: it owns the connection, and nothing else.
struct Wake {
  ConnPtr c;
  using allocator_type = WaitAllocator<void>;
  allocator_type get_allocator() const noexcept { return {}; }
  void operator()(const std::error_code& ec) {
    if (!ec) onReadable(std::move(c));
  }
};

// Waits for the next bytes holding no buffer. Only ever called right after a read found nothing
// (or at the start), with no return to the event loop in between: the socket's readiness is
// signalled on edges, and an edge that came while nothing waited would be lost.
void park(ConnPtr c) {
  if (c->ex != nullptr && c->ex->in.size() == 0) {
    c->worker.release(c->ex);
    c->ex = nullptr;
  }
  Socket& s = c->socket;
  s.async_wait(tcp::socket::wait_read, Wake{std::move(c)});
}

ParseResult refused(ParseError e) { return ParseResult{ParseResult::Kind::error, e, 0}; }

enum class HeadState : std::uint8_t {
  ready,   // a head is complete or refused: `parsed` says which
  wait,    // the socket holds nothing more for now
  closed,  // the peer ended the connection (or a read failed) before a request began: no reply
};
struct HeadStep {
  HeadState state;
  ParseResult parsed{};
};

// Reads what the socket holds, without waiting, until a head is complete or refused.
HeadStep readHeadNow(Conn& c) {
  Exchange& x = *c.ex;
  for (;;) {
    while (c.skip > 0 && x.in.size() > 0 && (x.in.view().front() == '\r' || x.in.view().front() == '\n')) {
      x.in.consume(1);
      --c.skip;
    }
    if (x.in.size() > 0) {
      std::string_view v = x.in.view().substr(0, kHeadLimit);
      ParseResult r = parse(v, x.head, x.progress);
      if (r.kind != ParseResult::Kind::needMore) return {HeadState::ready, r};
      if (x.in.size() >= kHeadLimit) return {HeadState::ready, refused(ParseError::headTooLarge)};
    }
    if (!x.in.makeRoom(kHeadLimit)) return {HeadState::ready, refused(ParseError::headTooLarge)};
    ssize_t n = ::recv(c.socket.native_handle(), x.in.room(), x.in.roomSize(), MSG_DONTWAIT);
    if (n > 0) {
      x.in.end += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) {
      if (x.in.size() > 0) return {HeadState::ready, refused(ParseError::truncated)};
      return {HeadState::closed};
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {HeadState::wait};
    return {HeadState::closed};
  }
}

enum class Sent : std::uint8_t { all, blocked, failed };

// Sends what the socket takes of the gather list, without waiting. With `more`, a last partial
// packet is held back for bytes that follow at once (a file going out by sendfile).
Sent sendNow(Conn& c, bool more) {
  Exchange& x = *c.ex;
  auto& g = x.gather;
  while (x.sent < g.size()) {
    iovec iov[kMaxIov];
    std::size_t n = 0;
    for (std::size_t i = x.sent; i < g.size() && n < kMaxIov; ++i, ++n) {
      iov[n].iov_base = const_cast<void*>(g[i].data());
      iov[n].iov_len = g[i].size();
    }
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = n;
    int flags = MSG_NOSIGNAL | MSG_DONTWAIT;
    if (more || x.sent + n < g.size()) flags |= MSG_MORE;
    ssize_t k = ::sendmsg(c.socket.native_handle(), &m, flags);
    if (k < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Sent::blocked;
      return Sent::failed;
    }
    auto done = static_cast<std::size_t>(k);
    while (x.sent < g.size() && done >= g[x.sent].size()) {
      done -= g[x.sent].size();
      ++x.sent;
    }
    if (done > 0) g[x.sent] += done;
  }
  g.clear();
  x.sent = 0;
  return Sent::all;
}

// Sends the whole gather list, waiting for room as needed. Returns false when a write failed.
asio::awaitable<bool> sendAll(Conn& c, bool more) {
  for (;;) {
    Sent s = sendNow(c, more);
    if (s == Sent::all) co_return true;
    if (s == Sent::failed) co_return false;
    std::error_code ec;
    co_await c.socket.async_wait(tcp::socket::wait_write, withError(ec));
    if (ec) co_return false;
  }
}

asio::awaitable<bool> sendBytes(Conn& c, std::string_view bytes) {
  Exchange& x = *c.ex;
  x.gather.clear();
  x.sent = 0;
  x.gather.emplace_back(bytes.data(), bytes.size());
  co_return co_await sendAll(c, false);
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
  Exchange& x = *c.ex;
  std::string& buf = x.copyBytes;
  buf.resize(kSmallFile);
  std::int64_t sent = 0;
  while (sent < length) {
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(kSmallFile, length - sent));
    std::size_t got = preadAll(fd, buf.data(), want, offset + sent);
    if (got > 0) {
      x.gather.clear();
      x.sent = 0;
      x.gather.emplace_back(buf.data(), got);
      if (!co_await sendAll(c, false)) co_return -1;
    }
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

bool smallPiece(std::int64_t take, std::int64_t used) {
  return take <= kSmallFile && used + take <= kSmallFileBudget;
}

// Starts the gather list with the answer's head (and its chunk line) and sizes the buffer for
// the small file pieces, once: the gather list points into it.
void startAnswer(Exchange& x, const Framing& fr) {
  auto& g = x.gather;
  g.clear();
  x.sent = 0;
  g.emplace_back(x.out.data(), x.out.size());
  if (fr.chunked && fr.bodyBytes > 0) {
    char* e = std::to_chars(x.chunkLine, x.chunkLine + 20, fr.bodyBytes, 16).ptr;
    *e++ = '\r';
    *e++ = '\n';
    g.emplace_back(x.chunkLine, static_cast<std::size_t>(e - x.chunkLine));
  }
  std::int64_t small = 0;
  std::int64_t left = fr.bodyBytes;
  for (const BodySegment& s : x.res.body()) {
    if (left <= 0) break;
    std::int64_t take = std::min(s.file ? s.length : static_cast<std::int64_t>(s.bytes.size()), left);
    if (s.file && smallPiece(take, small)) small += take;
    left -= take;
  }
  x.fileBytes.resize(static_cast<std::size_t>(small));
  x.segment = 0;
  x.left = fr.bodyBytes;
  x.smallUsed = 0;
}

enum class Pieces : std::uint8_t {
  end,        // the body is gathered to its end (the last chunk too)
  file,       // the next piece goes out by sendfile
  shortFile,  // a file held fewer bytes than its piece: what it had is gathered, nothing after
};

// Gathers the body from the current segment on: bytes in memory as they are, small file pieces
// read into memory.
Pieces gatherPieces(Exchange& x, const Framing& fr) {
  const auto& segments = x.res.body();
  auto& g = x.gather;
  while (x.left > 0 && x.segment < segments.size()) {
    const BodySegment& s = segments[x.segment];
    std::int64_t take = std::min(s.file ? s.length : static_cast<std::int64_t>(s.bytes.size()), x.left);
    if (!s.file) {
      g.emplace_back(s.bytes.data(), static_cast<std::size_t>(take));
    } else if (smallPiece(take, x.smallUsed)) {
      char* p = x.fileBytes.data() + x.smallUsed;
      x.smallUsed += take;
      std::size_t got = preadAll(s.file->fd, p, static_cast<std::size_t>(take), s.offset);
      if (got > 0) g.emplace_back(p, got);
      if (static_cast<std::int64_t>(got) < take) return Pieces::shortFile;
    } else {
      return Pieces::file;
    }
    x.left -= take;
    ++x.segment;
  }
  if (fr.chunked && fr.bodyBytes > 0) g.emplace_back("\r\n0\r\n\r\n", 7);
  return Pieces::end;
}

// The rest of an answer that has pieces going out by sendfile. What was gathered before a piece
// goes first, held back so that it shares its packets with the file's first bytes.
asio::awaitable<bool> sendWithFiles(Conn& c, const Framing& fr) {
  Exchange& x = *c.ex;
  for (;;) {
    if (!co_await sendAll(c, true)) co_return false;
    const BodySegment& s = x.res.body()[x.segment];
    std::int64_t take = std::min(s.length, x.left);
    std::int64_t sent = co_await sendFile(c, s.file->fd, s.offset, take);
    if (sent < take) co_return false;
    x.left -= take;
    ++x.segment;
    Pieces p = gatherPieces(x, fr);
    if (p == Pieces::file) continue;
    bool ok = co_await sendAll(c, false);
    co_return ok && p == Pieces::end;
  }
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

// What of a request shapes the rest of its exchange.
struct Plan {
  FramingInput fin;
  Body::Mode mode = Body::Mode::none;
  bool expectContinue = false;
  bool refuseExpectation = false;
};

// Fills the request from its parsed head and sets up its body.
Plan planRequest(Conn& c, const ParseResult& parsed) {
  Exchange& x = *c.ex;
  Request& req = x.req;
  assignRequest(x.head, req);
  req.remoteIp.clear();
  appendIp(req.remoteIp, c.peer);
  req.remoteAddr.clear();
  appendIpPort(req.remoteAddr, c.peer);
  x.res.reset();

  Plan p;
  p.fin.versionMajor = req.versionMajor;
  p.fin.versionMinor = req.versionMinor;
  p.fin.head = req.method == "HEAD";
  for (const HeaderField& f : req.headers.fields()) {
    if (!equalsIgnoreCase(f.name, "Connection")) continue;
    p.fin.closeRequested = p.fin.closeRequested || hasToken(f.value, "close");
    p.fin.keepAliveRequested = p.fin.keepAliveRequested || hasToken(f.value, "keep-alive");
  }
  // A body framed two ways, or a 1.0 request with a transfer coding, may be read differently by
  // a proxy in front: its connection carries nothing after this answer.
  p.fin.mustClose = x.head.http2Preface || x.head.lengthAndChunked || (!req.atLeast11() && x.head.transferEncoding);

  if (req.chunked) {
    p.mode = Body::Mode::chunked;
  } else if (req.contentLength.value_or(0) > 0) {
    p.mode = Body::Mode::length;
  }
  if (const std::string* e = req.headers.get("Expect"); e != nullptr && !e->empty()) {
    if (hasToken(*e, "100-continue")) {
      p.expectContinue = req.atLeast11() && p.mode != Body::Mode::none;
    } else {
      p.refuseExpectation = true;
    }
  }
  x.in.consume(parsed.consumed);
  x.body.start(c.socket, x.in, p.mode, static_cast<std::uint64_t>(req.contentLength.value_or(0)), p.expectContinue);
  req.body = &x.body;
  return p;
}

// Serves requests while the connection is busy: from a complete (or refused) head on, as long as
// the next request's bytes are already there; then parks the connection, or lets it close.
asio::awaitable<void> serve(ConnPtr conn, ParseResult parsed) {
  Conn& c = *conn;
  for (;;) {
    Exchange& x = *c.ex;
    if (parsed.kind == ParseResult::Kind::error) {
      bool sent = co_await sendBytes(c, rawReply(parsed.error));
      if (sent && parsed.error == ParseError::headTooLarge) co_await lingerBeforeClose(c);
      co_return;
    }

    Plan plan = planRequest(c, parsed);
    Request& req = x.req;
    bool linger = false;
    if (plan.refuseExpectation) {
      x.res.headers().set("Connection", "close");
      x.res.writeHeader(417);
      plan.fin.mustClose = true;
    } else if (req.method == "OPTIONS" && req.target == "*") {
      bool small = !(plan.mode == Body::Mode::length && x.body.declaredLeft() > kOptionsBodyLimit);
      if (!small || !co_await dropBody(x.body, kOptionsBodyLimit)) {
        plan.fin.mustClose = plan.fin.announceClose = true;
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
        co_return;
      }
      // The client may still be waiting to send the body it announced: nothing can follow.
      if (plan.expectContinue && !x.body.finished()) plan.fin.mustClose = true;
    }

    x.out.clear();
    Framing fr = frameAnswer(x.res, plan.fin, cachedHttpDate(), x.out);
    if (!fr.close && !x.body.finished()) {
      bool drained = false;
      if (!(plan.mode == Body::Mode::length && x.body.declaredLeft() >= kDrainLimit)) {
        drained = co_await dropBody(x.body, kDrainLimit);
      }
      if (!drained) {
        plan.fin.mustClose = plan.fin.announceClose = true;
        linger = true;
        x.out.clear();
        fr = frameAnswer(x.res, plan.fin, cachedHttpDate(), x.out);
      }
    }

    startAnswer(x, fr);
    Pieces pieces = gatherPieces(x, fr);
    bool whole = false;
    if (pieces == Pieces::file) {
      whole = co_await sendWithFiles(c, fr);
    } else {
      Sent s = sendNow(c, false);
      if (s == Sent::blocked) {
        whole = co_await sendAll(c, false);
      } else {
        whole = s == Sent::all;
      }
      if (pieces == Pieces::shortFile) whole = false;
    }
    x.res.reset();  // lets go of open files at once
    if (linger && whole) co_await lingerBeforeClose(c);
    if (!whole || fr.close) co_return;

    c.skip = req.method == "POST" ? 4 : 0;
    x.progress = ParseProgress{};
    HeadStep next = readHeadNow(c);
    if (next.state == HeadState::wait) park(std::move(conn));
    if (next.state != HeadState::ready) co_return;
    parsed = next.parsed;
  }
}

void onReadable(ConnPtr c) {
  if (c->ex == nullptr) {
    c->ex = c->worker.acquire();
    c->ex->progress = ParseProgress{};
  }
  HeadStep step = readHeadNow(*c);
  switch (step.state) {
    case HeadState::ready: {
      asio::io_context& io = c->worker.io();
      asio::co_spawn(io, serve(std::move(c), step.parsed), [](const std::exception_ptr&) {});
      return;
    }
    case HeadState::wait:
      park(std::move(c));
      return;
    case HeadState::closed:
      return;
  }
}

}  // namespace

Worker::Worker(const Handler& handler, const std::string& logPrefix)
    : handler_(handler), logPrefix_(logPrefix) {
  // The event loop takes its own descriptors with its first socket: take them now, while there
  // are descriptors to spare, so that running out later cannot cost a connection its socket.
  Socket probe(io_);
}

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
  std::unique_ptr<Conn> conn;
  bool owned = false;  // once the socket holds the descriptor, it closes it
  try {
    Socket socket(io_);
    std::error_code ec;
    socket.assign(peer.any.sa_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      return;
    }
    owned = true;
    conn = std::make_unique<Conn>(*this, std::move(socket), peer);
  } catch (...) {
    // Out of memory or descriptors for its state: the accepted socket must not leak.
    if (!owned) ::close(fd);
    return;
  }
  // Clients mostly send their request at once: look for it before parking.
  onReadable(std::move(conn));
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
