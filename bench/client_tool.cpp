// A small HTTP/1.1 client for the benchmark script: fetches a page, adds contacts, holds many idle
// keep-alive connections, and keeps many slow DELETEs waiting. Loopback use only; every mode ends
// by itself within the time it is given.
//
//   client_tool fetch  PORT PATH                      body of a 200 answer to stdout
//   client_tool add    PORT COUNT TAG                 COUNT POSTs /contacts on one connection
//   client_tool idle   PORT COUNT PATH MAX_SECONDS    COUNT connections, one GET each, then idle
//   client_tool delete PORT COUNT FIRST_ID MAX_SECONDS COUNT DELETEs always outstanding
//
// idle and delete print "ready ..." once every connection is set up, then hold until standard
// input closes or MAX_SECONDS pass, and print a summary line before they exit.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "client_tool: %s\n", what.c_str());
  std::exit(1);
}

long toNumber(const char* s) {
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  if (end == s || *end != '\0' || v < 0) die(std::string("not a number: ") + s);
  return v;
}

int connectTo(int port, bool blocking) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) die(std::string("socket: ") + std::strerror(errno));
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Incremental reader of one HTTP/1.1 response: Content-Length or chunked bodies; an answer with
// neither ends with the connection.
class ResponseReader {
 public:
  void reset() { *this = ResponseReader(); }

  // Feeds bytes; returns the number consumed (the rest belongs to a later response).
  std::size_t feed(std::string_view in) {
    std::size_t used = 0;
    while (used < in.size() && !done_ && !bad_) {
      std::string_view rest = in.substr(used);
      switch (phase_) {
        case Phase::Head: {
          std::size_t before = head_.size();
          head_.append(rest);
          std::size_t end = head_.find("\r\n\r\n");
          if (end == std::string::npos) {
            used += rest.size();
            if (head_.size() > (1u << 20)) bad_ = true;
            break;
          }
          used += end + 4 - before;
          head_.resize(end + 4);
          parseHead();
          break;
        }
        case Phase::Fixed: {
          std::size_t n = remaining_ < rest.size() ? remaining_ : rest.size();
          body_.append(rest.substr(0, n));
          remaining_ -= n;
          used += n;
          if (remaining_ == 0) done_ = true;
          break;
        }
        case Phase::ChunkSize: {
          line_.append(rest);
          std::size_t eol = line_.find("\r\n");
          if (eol == std::string::npos) {
            used += rest.size();
            break;
          }
          used += rest.size() - (line_.size() - eol - 2);
          unsigned long size = std::strtoul(line_.substr(0, eol).c_str(), nullptr, 16);
          line_.clear();
          if (size == 0) {
            phase_ = Phase::Trailer;
          } else {
            remaining_ = size;
            phase_ = Phase::ChunkData;
          }
          break;
        }
        case Phase::ChunkData: {
          std::size_t n = remaining_ < rest.size() ? remaining_ : rest.size();
          body_.append(rest.substr(0, n));
          remaining_ -= n;
          used += n;
          if (remaining_ == 0) {
            remaining_ = 2;  // the CRLF after the data
            phase_ = Phase::ChunkEnd;
          }
          break;
        }
        case Phase::ChunkEnd: {
          std::size_t n = remaining_ < rest.size() ? remaining_ : rest.size();
          remaining_ -= n;
          used += n;
          if (remaining_ == 0) phase_ = Phase::ChunkSize;
          break;
        }
        case Phase::Trailer: {
          line_.append(rest);
          std::size_t eol = line_.find("\r\n");
          if (eol == std::string::npos) {
            used += rest.size();
            break;
          }
          used += rest.size() - (line_.size() - eol - 2);
          if (eol == 0) done_ = true;
          line_.clear();
          break;
        }
        case Phase::UntilClose:
          body_.append(rest);
          used += rest.size();
          break;
      }
    }
    return used;
  }
  // The peer closed: completes an answer that runs until the close.
  void closed() {
    if (phase_ == Phase::UntilClose) done_ = true;
  }

  bool done() const { return done_; }
  bool bad() const { return bad_; }
  int status() const { return status_; }
  bool keepAlive() const { return keepAlive_; }
  const std::string& body() const { return body_; }

 private:
  enum class Phase { Head, Fixed, ChunkSize, ChunkData, ChunkEnd, Trailer, UntilClose };

  static std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }

  void parseHead() {
    // "HTTP/1.1 200 OK"
    if (head_.size() < 12 || head_.compare(0, 5, "HTTP/") != 0) {
      bad_ = true;
      return;
    }
    status_ = std::atoi(head_.c_str() + 9);
    bool chunked = false;
    long length = -1;
    std::size_t pos = head_.find("\r\n") + 2;
    while (pos < head_.size()) {
      std::size_t eol = head_.find("\r\n", pos);
      std::string_view line(head_.data() + pos, eol - pos);
      pos = eol + 2;
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string name = lower(line.substr(0, colon));
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      if (name == "content-length") length = std::atol(std::string(value).c_str());
      if (name == "transfer-encoding" && lower(value).find("chunked") != std::string::npos)
        chunked = true;
      if (name == "connection" && lower(value) == "close") keepAlive_ = false;
    }
    if (status_ == 204 || status_ == 304 || (status_ >= 100 && status_ < 200)) {
      done_ = true;
    } else if (chunked) {
      phase_ = Phase::ChunkSize;
    } else if (length >= 0) {
      remaining_ = static_cast<std::size_t>(length);
      phase_ = Phase::Fixed;
      if (remaining_ == 0) done_ = true;
    } else {
      phase_ = Phase::UntilClose;
      keepAlive_ = false;
    }
  }

  Phase phase_ = Phase::Head;
  std::string head_;
  std::string line_;
  std::string body_;
  std::size_t remaining_ = 0;
  int status_ = 0;
  bool keepAlive_ = true;
  bool done_ = false;
  bool bad_ = false;
};

void writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      die(std::string("send: ") + std::strerror(errno));
    }
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

// One request and its answer on a blocking connection.
ResponseReader exchange(int fd, std::string_view request) {
  writeAll(fd, request);
  ResponseReader r;
  char buf[65536];
  while (!r.done()) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) die(std::string("recv: ") + std::strerror(errno));
    if (n == 0) {
      r.closed();
      if (!r.done()) die("connection closed before the answer was complete");
      break;
    }
    r.feed(std::string_view(buf, static_cast<std::size_t>(n)));
    if (r.bad()) die("malformed answer");
  }
  return r;
}

std::string getRequest(std::string_view path) {
  std::string r = "GET ";
  r += path;
  r += " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: client_tool\r\n\r\n";
  return r;
}

int fetch(int port, const char* path) {
  int fd = connectTo(port, true);
  if (fd < 0) die(std::string("connect: ") + std::strerror(errno));
  ResponseReader r = exchange(fd, getRequest(path));
  ::close(fd);
  if (r.status() != 200) die("status " + std::to_string(r.status()) + " for " + path);
  std::fwrite(r.body().data(), 1, r.body().size(), stdout);
  return 0;
}

int add(int port, long count, const char* tag) {
  int fd = connectTo(port, true);
  if (fd < 0) die(std::string("connect: ") + std::strerror(errno));
  for (long i = 0; i < count; ++i) {
    std::string body = "name=Bench+Person+" + std::to_string(i) + "&email=added-" + tag + "-" +
                       std::to_string(i) + "%40example.com";
    std::string req = "POST /contacts HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: client_tool\r\n"
                      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body;
    ResponseReader r = exchange(fd, req);
    if (r.status() != 200) die("add: status " + std::to_string(r.status()));
    if (!r.keepAlive()) {
      ::close(fd);
      fd = connectTo(port, true);
      if (fd < 0) die(std::string("connect: ") + std::strerror(errno));
    }
  }
  ::close(fd);
  std::printf("added %ld\n", count);
  return 0;
}

// Many connections driven by one epoll loop. Each sends `request` once connected, and again after
// every answer when `repeat` is set.
class Swarm {
 public:
  Swarm(int port, long count, bool repeat, std::string (*makeRequest)(long slot, long round))
      : port_(port), count_(count), repeat_(repeat), makeRequest_(makeRequest) {
    ep_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (ep_ < 0) die(std::string("epoll_create1: ") + std::strerror(errno));
    conns_.resize(static_cast<std::size_t>(count));
  }

  // Opens every connection and waits until each has its first answer (repeat off) or has sent
  // its first request (repeat on). At most 256 connections are being set up at once, as many as
  // the load runs use: the listen queue never overflows, and the server meets as many clients
  // arriving together as under load, not 10,000. Returns false when the deadline passed first.
  bool setUp(std::chrono::steady_clock::time_point deadline) {
    long next = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      while (next < count_ && next - settled_ < kSettingUp) open(next++);
      if (next == count_ && settled_ == count_) return true;
      poll(50);
    }
    return false;
  }

  // Keeps the loop running (answers arrive, requests are sent again) until standard input closes
  // or the deadline passes.
  void hold(std::chrono::steady_clock::time_point deadline) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kStdin;
    // Standard input that cannot be watched (a regular file, /dev/null): hold until the deadline.
    ::epoll_ctl(ep_, EPOLL_CTL_ADD, STDIN_FILENO, &ev);
    while (stdinOpen_ && std::chrono::steady_clock::now() < deadline) poll(100);
  }

  long failed() const { return failed_; }
  long open() const { return count_ - failed_ - closedByPeer_; }
  long closedByPeer() const { return closedByPeer_; }
  const std::map<int, long>& statuses() const { return statuses_; }

 private:
  static constexpr long kSettingUp = 256;
  static constexpr std::uint64_t kStdin = ~0ull;

  struct Conn {
    int fd = -1;
    bool connected = false;
    bool settled = false;
    long round = 0;
    std::string out;
    std::size_t sent = 0;
    ResponseReader reader;
  };

  void open(long slot) {
    Conn& c = conns_[static_cast<std::size_t>(slot)];
    c.fd = connectTo(port_, false);
    if (c.fd < 0) {
      fail(slot);
      return;
    }
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
    ev.data.u64 = static_cast<std::uint64_t>(slot);
    if (::epoll_ctl(ep_, EPOLL_CTL_ADD, c.fd, &ev) < 0) die("epoll_ctl");
  }

  void settle(Conn& c) {
    if (!c.settled) {
      c.settled = true;
      ++settled_;
    }
  }

  void fail(long slot) {
    Conn& c = conns_[static_cast<std::size_t>(slot)];
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -2;
    ++failed_;
    settle(c);
  }

  void send(long slot) {
    Conn& c = conns_[static_cast<std::size_t>(slot)];
    while (c.sent < c.out.size()) {
      ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) return;
        fail(slot);
        return;
      }
      c.sent += static_cast<std::size_t>(n);
    }
    if (repeat_ && c.round == 1) settle(c);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.u64 = static_cast<std::uint64_t>(slot);
    ::epoll_ctl(ep_, EPOLL_CTL_MOD, c.fd, &ev);
  }

  void startRequest(long slot) {
    Conn& c = conns_[static_cast<std::size_t>(slot)];
    c.out = makeRequest_(slot, c.round++);
    c.sent = 0;
    c.reader.reset();
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
    ev.data.u64 = static_cast<std::uint64_t>(slot);
    ::epoll_ctl(ep_, EPOLL_CTL_MOD, c.fd, &ev);
    send(slot);
  }

  void readable(long slot) {
    Conn& c = conns_[static_cast<std::size_t>(slot)];
    char buf[16384];
    for (;;) {
      ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) return;
        fail(slot);
        return;
      }
      if (n == 0) {
        // The server closed the connection: it is no longer one of the held ones.
        ::close(c.fd);
        c.fd = -2;
        ++closedByPeer_;
        settle(c);
        return;
      }
      std::string_view in(buf, static_cast<std::size_t>(n));
      while (!in.empty()) {
        if (c.round == 0 || c.reader.done()) {
          // Bytes with no request outstanding: not an answer to anything we sent.
          fail(slot);
          return;
        }
        in.remove_prefix(c.reader.feed(in));
        if (c.reader.bad()) {
          fail(slot);
          return;
        }
        if (c.reader.done()) {
          ++statuses_[c.reader.status()];
          if (!repeat_) settle(c);
          if (repeat_) {
            startRequest(slot);
            if (c.fd < 0) return;
          }
        }
      }
    }
  }

  void poll(int timeoutMs) {
    epoll_event events[512];
    int n = ::epoll_wait(ep_, events, 512, timeoutMs);
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 == kStdin) {
        char b[256];
        if (::read(STDIN_FILENO, b, sizeof b) <= 0) stdinOpen_ = false;
        continue;
      }
      long slot = static_cast<long>(events[i].data.u64);
      Conn& c = conns_[static_cast<std::size_t>(slot)];
      if (c.fd < 0) continue;
      if (!c.connected) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
          fail(slot);
          continue;
        }
        if (!(events[i].events & EPOLLOUT)) continue;
        c.connected = true;
        startRequest(slot);
        continue;
      }
      if (events[i].events & EPOLLOUT) send(slot);
      if (c.fd >= 0 && (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)))
        readable(slot);
    }
  }

  int port_;
  long count_;
  bool repeat_;
  std::string (*makeRequest_)(long, long);
  int ep_ = -1;
  std::vector<Conn> conns_;
  long settled_ = 0;
  long failed_ = 0;
  long closedByPeer_ = 0;
  bool stdinOpen_ = true;
  std::map<int, long> statuses_;
};

std::string idlePath;
long firstDeleteId = 0;

std::string idleRequest(long, long) { return getRequest(idlePath); }

std::string deleteRequest(long slot, long) {
  // Ids that no contact has: every DELETE waits its second and answers 404, and the list that the
  // concurrent GETs render stays the same.
  std::string r = "DELETE /contacts/" + std::to_string(firstDeleteId + slot);
  r += " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: client_tool\r\n\r\n";
  return r;
}

std::string statusText(const std::map<int, long>& statuses) {
  std::string s;
  for (const auto& [code, n] : statuses) {
    if (!s.empty()) s += ',';
    s += std::to_string(code) + ":" + std::to_string(n);
  }
  return s.empty() ? "none" : s;
}

int swarm(int port, long count, long maxSeconds, bool repeat) {
  auto start = std::chrono::steady_clock::now();
  auto deadline = start + std::chrono::seconds(maxSeconds);
  Swarm s(port, count, repeat, repeat ? deleteRequest : idleRequest);
  bool ok = s.setUp(deadline);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("ready open=%ld failed=%ld closed=%ld complete=%s seconds=%.2f\n", s.open(),
              s.failed(), s.closedByPeer(), ok ? "yes" : "no", took);
  std::fflush(stdout);
  s.hold(deadline);
  std::printf("done open=%ld failed=%ld closed=%ld statuses=%s\n", s.open(), s.failed(),
              s.closedByPeer(), statusText(s.statuses()).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: client_tool fetch|add|idle|delete ...");
  std::string_view mode = argv[1];
  if (mode == "fetch" && argc == 4) return fetch(static_cast<int>(toNumber(argv[2])), argv[3]);
  if (mode == "add" && argc == 5)
    return add(static_cast<int>(toNumber(argv[2])), toNumber(argv[3]), argv[4]);
  if (mode == "idle" && argc == 6) {
    idlePath = argv[4];
    return swarm(static_cast<int>(toNumber(argv[2])), toNumber(argv[3]), toNumber(argv[5]), false);
  }
  if (mode == "delete" && argc == 6) {
    firstDeleteId = toNumber(argv[4]);
    return swarm(static_cast<int>(toNumber(argv[2])), toNumber(argv[3]), toNumber(argv[5]), true);
  }
  die("usage: client_tool fetch PORT PATH | add PORT COUNT TAG | idle PORT COUNT PATH SECONDS |"
      " delete PORT COUNT FIRST_ID SECONDS");
}
