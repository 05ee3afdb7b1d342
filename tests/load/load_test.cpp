// Load and fault test against the real binary on loopback: thousands of concurrent connections
// (keep-alive, pipelined, cut off mid-request and mid-answer, slow senders, idle half-sent heads)
// while contacts are added and deleted. Afterwards the log, the list and the server must be sound.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace {

// How many connections of each kind run at once. Every one stays open until all are done, so
// the server holds all of them together.
constexpr int kKeepAlive = 1200;     // four requests one after another
constexpr int kPipelined = 400;      // nine requests in one write
constexpr int kCutHead = 300;        // closed halfway through the request head
constexpr int kCutBody = 150;        // closed halfway through a form body
constexpr int kMidAnswer = 200;      // closed after the first bytes of a large answer
constexpr int kSlow = 300;           // one byte per turn of the event loop
constexpr int kAdds = 450;           // an add, then maybe deletes of the new contact
constexpr int kDuplicates = 100;     // adds of one and the same e-mail address
constexpr int kBadDeletes = 100;     // deletes of ids that are refused or missing
constexpr int kHolders = 400;        // half a request head, held open to the end
constexpr int kMaxConnecting = 256;  // connects in flight, to stay within the listen backlog
constexpr std::size_t kBigFile = 4 << 20;

std::string get(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: load\r\n\r\n";
}

std::string post(std::string_view target, std::string_view body) {
  return "POST " + std::string(target) +
         " HTTP/1.1\r\nHost: load\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

std::string add(std::string_view name, std::string_view email) {
  return post("/contacts", "name=" + std::string(name) + "&email=" + std::string(email));
}

std::string del(std::int64_t id) {
  return "DELETE /contacts/" + std::to_string(id) + " HTTP/1.1\r\nHost: load\r\n\r\n";
}

struct Answer {
  int status = 0;
  std::string body;
};

// Takes one complete answer off the front of `buf`, or returns false when more bytes are needed.
bool takeAnswer(std::string& buf, Answer& a) {
  std::size_t end = buf.find("\r\n\r\n");
  if (end == std::string::npos || buf.size() < 12) return false;
  a.status = std::atoi(buf.c_str() + 9);
  std::string head = buf.substr(0, end + 2);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t pos = end + 4;
  a.body.clear();
  bool bodiless = a.status == 204 || a.status == 304 || a.status < 200;
  if (!bodiless && head.find("\r\ntransfer-encoding: chunked\r\n") != std::string::npos) {
    for (;;) {
      std::size_t le = buf.find("\r\n", pos);
      if (le == std::string::npos) return false;
      std::size_t n = std::strtoul(buf.c_str() + pos, nullptr, 16);
      if (n == 0) {
        if (buf.size() < le + 4) return false;
        pos = le + 4;  // no trailers are sent
        break;
      }
      if (buf.size() < le + 2 + n + 2) return false;
      a.body.append(buf, le + 2, n);
      pos = le + 2 + n + 2;
    }
  } else if (!bodiless) {
    std::size_t cl = head.find("\r\ncontent-length: ");
    std::size_t n = cl == std::string::npos ? 0 : std::strtoul(head.c_str() + cl + 18, nullptr, 10);
    if (buf.size() < pos + n) return false;
    a.body.assign(buf, pos, n);
    pos += n;
  }
  buf.erase(0, pos);
  return true;
}

enum class Kind { KeepAlive, Pipelined, CutHead, CutBody, MidAnswer, Slow, Add, Duplicate, BadDelete, Holder };

const char* kindName(Kind k) {
  switch (k) {
    case Kind::KeepAlive: return "keep-alive";
    case Kind::Pipelined: return "pipelined";
    case Kind::CutHead: return "cut mid-head";
    case Kind::CutBody: return "cut mid-body";
    case Kind::MidAnswer: return "closed mid-answer";
    case Kind::Slow: return "slow sender";
    case Kind::Add: return "add";
    case Kind::Duplicate: return "duplicate add";
    case Kind::BadDelete: return "bad delete";
    case Kind::Holder: return "holder";
  }
  return "?";
}

struct Request {
  std::string bytes;
  int status = 0;  // expected; 0: any
  bool routed = true;  // gets a request log line
};

struct Conn {
  Kind kind;
  int index = 0;
  int fd = -1;
  enum class Phase { Waiting, Connecting, Active, Idle, Closed } phase = Phase::Waiting;
  std::deque<Request> queue;   // requests not yet sent
  std::deque<Request> sent;    // requests sent whose answers are due
  bool pipeline = false;       // send the whole queue at once
  std::size_t dribble = 0;     // bytes per turn, 0 for all at once
  bool closeWhenSent = false;  // close as soon as the last byte is out
  bool expectAnswers = true;
  std::size_t closeAfter = 0;  // close after this many answer bytes (0: never)
  bool reset = false;          // close with a reset rather than a FIN
  int rcvbuf = 0;
  std::string out;
  std::size_t off = 0;
  std::string in;
  std::size_t received = 0;
  std::function<void(Conn&, const Request&, const Answer&)> onAnswer;
  std::string failure;
};

class Driver {
 public:
  explicit Driver(std::vector<std::unique_ptr<Conn>>& conns) : conns_(conns) {
    ep_ = ::epoll_create1(EPOLL_CLOEXEC);
  }
  ~Driver() { ::close(ep_); }

  // Runs until every connection is idle or closed. False when nothing moved for a long time.
  bool run() {
    std::size_t next = 0;
    int connecting = 0;
    int idleTurns = 0;
    std::vector<epoll_event> events(1024);
    for (;;) {
      while (next < conns_.size() && connecting < kMaxConnecting) {
        if (!open(*conns_[next])) return false;
        ++connecting;
        ++next;
      }
      bool slowPending = false;
      for (Conn* c : slow_) {
        if (c->phase == Conn::Phase::Active && c->off < c->out.size()) {
          slowPending = true;
          write(*c);
        }
      }
      if (next == conns_.size() && settled()) return true;
      int n = ::epoll_wait(ep_, events.data(), static_cast<int>(events.size()), slowPending ? 0 : 1000);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A hang guard, not a time limit on the behaviour: deletes take a second each.
        if (!slowPending && ++idleTurns > 60) return false;
        continue;
      }
      idleTurns = 0;
      for (int i = 0; i < n; ++i) {
        Conn& c = *static_cast<Conn*>(events[i].data.ptr);
        if (c.phase == Conn::Phase::Connecting) {
          --connecting;
          connected(c);
          continue;
        }
        if (c.phase == Conn::Phase::Closed) continue;
        if (events[i].events & EPOLLOUT) write(c);
        if (c.phase != Conn::Phase::Closed && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) read(c);
      }
    }
  }

  void closeAll() {
    for (auto& c : conns_) close(*c);
  }

  std::vector<const Conn*> unsettled() const {
    std::vector<const Conn*> v;
    for (auto& c : conns_)
      if (c->phase != Conn::Phase::Idle && c->phase != Conn::Phase::Closed) v.push_back(c.get());
    return v;
  }

 private:
  bool settled() const {
    for (auto& c : conns_)
      if (c->phase != Conn::Phase::Idle && c->phase != Conn::Phase::Closed) return false;
    return true;
  }

  bool open(Conn& c) {
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) return false;
    int one = 1;
    ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (c.rcvbuf) ::setsockopt(c.fd, SOL_SOCKET, SO_RCVBUF, &c.rcvbuf, sizeof c.rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(1337);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc = ::connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (rc != 0 && errno != EINPROGRESS) return false;
    c.phase = Conn::Phase::Connecting;
    epoll_event ev{};
    ev.events = EPOLLOUT;
    ev.data.ptr = &c;
    ::epoll_ctl(ep_, EPOLL_CTL_ADD, c.fd, &ev);
    if (c.dribble) slow_.push_back(&c);
    return true;
  }

  void watch(Conn& c) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    if (c.off < c.out.size() && !c.dribble) ev.events |= EPOLLOUT;
    ev.data.ptr = &c;
    ::epoll_ctl(ep_, EPOLL_CTL_MOD, c.fd, &ev);
  }

  void connected(Conn& c) {
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      fail(c, std::string("connect: ") + std::strerror(err));
      return;
    }
    c.phase = Conn::Phase::Active;
    sendNext(c);
  }

  void sendNext(Conn& c) {
    if (c.pipeline) {
      while (!c.queue.empty()) {
        c.out += c.queue.front().bytes;
        c.sent.push_back(std::move(c.queue.front()));
        c.queue.pop_front();
      }
    } else if (!c.queue.empty()) {
      c.out += c.queue.front().bytes;
      c.sent.push_back(std::move(c.queue.front()));
      c.queue.pop_front();
    }
    if (c.off < c.out.size()) {
      write(c);
    } else if (c.sent.empty() || !c.expectAnswers) {
      c.phase = Conn::Phase::Idle;
    }
    if (c.phase != Conn::Phase::Closed) watch(c);
  }

  void write(Conn& c) {
    std::size_t want = c.out.size() - c.off;
    if (c.dribble) want = std::min(want, c.dribble);
    while (want > 0) {
      ssize_t n = ::send(c.fd, c.out.data() + c.off, want, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) break;
        fail(c, std::string("send: ") + std::strerror(errno));
        return;
      }
      c.off += static_cast<std::size_t>(n);
      want -= static_cast<std::size_t>(n);
      if (c.dribble) break;
    }
    if (c.off < c.out.size()) return;
    c.out.clear();
    c.off = 0;
    if (c.closeWhenSent) {
      close(c);
      return;
    }
    if (!c.expectAnswers) c.phase = Conn::Phase::Idle;
    watch(c);
  }

  void read(Conn& c) {
    char buf[16384];
    for (;;) {
      ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      if (n <= 0) {
        // No answer here closes its connection, and the server has no idle time limit.
        fail(c, "closed by the server with " + std::to_string(c.sent.size()) + " answers due");
        return;
      }
      c.received += static_cast<std::size_t>(n);
      if (c.closeAfter) {
        if (c.received >= c.closeAfter) {
          if (c.reset) {
            linger l{1, 0};
            ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
          }
          close(c);
          return;
        }
        continue;
      }
      if (c.kind == Kind::Holder) {
        fail(c, "a held connection got an answer to half a request");
        return;
      }
      c.in.append(buf, static_cast<std::size_t>(n));
    }
    Answer a;
    while (!c.sent.empty() && takeAnswer(c.in, a)) {
      Request r = std::move(c.sent.front());
      c.sent.pop_front();
      if (r.status && a.status != r.status) {
        fail(c, "status " + std::to_string(a.status) + " for " + r.bytes.substr(0, r.bytes.find('\r')) +
                    ", expected " + std::to_string(r.status));
        return;
      }
      if (c.onAnswer) c.onAnswer(c, r, a);
    }
    if (c.sent.empty() && c.phase == Conn::Phase::Active) {
      if (!c.in.empty()) {
        fail(c, "bytes after the last answer");
        return;
      }
      if (c.queue.empty()) {
        c.phase = Conn::Phase::Idle;
        watch(c);
      } else {
        sendNext(c);
      }
    }
  }

  void fail(Conn& c, std::string why) {
    if (c.failure.empty()) c.failure = std::move(why);
    close(c);
  }

  void close(Conn& c) {
    if (c.fd >= 0) {
      ::epoll_ctl(ep_, EPOLL_CTL_DEL, c.fd, nullptr);
      ::close(c.fd);
    }
    c.fd = -1;
    c.phase = Conn::Phase::Closed;
  }

  std::vector<std::unique_ptr<Conn>>& conns_;
  std::vector<Conn*> slow_;
  int ep_;
};

// The ids of the contacts on the list page, in the order shown.
std::vector<std::int64_t> listedIds(const std::string& page) {
  std::vector<std::int64_t> ids;
  static const std::regex re("id=\"contact-(-?[0-9]+)\"");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), re); it != std::sregex_iterator(); ++it)
    ids.push_back(std::stoll((*it)[1]));
  return ids;
}

std::optional<std::int64_t> addedId(const std::string& body) {
  std::vector<std::int64_t> ids = listedIds(body);
  if (ids.size() != 1) return std::nullopt;
  return ids.front();
}

void raiseFileLimit() {
  rlimit rl{};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = rl.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &rl);
}

const std::vector<std::string> kLogKeys = {"time",   "id",    "remote_ip", "host",
                                           "method", "uri",   "user_agent", "status",
                                           "error",  "latency", "latency_human", "bytes_in",
                                           "bytes_out"};

TEST(Load, ThousandsOfConnectionsWithFaultsLeaveTheListAndLogSound) {
  raiseFileLimit();  // before the server starts, so that it inherits the limit too
  rlimit rl{};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  const int total = kKeepAlive + kPipelined + kCutHead + kCutBody + kMidAnswer + kSlow + kAdds +
                    kDuplicates + kBadDeletes + kHolders;
  ASSERT_GT(rl.rlim_cur, static_cast<rlim_t>(total + 256)) << "raise the open-file limit";

  e2e::Options opt;
  // A regular file, as an operator redirects the log: there the writers do not share a lock.
  opt.stdoutToFile = true;
  opt.files["css/big.css"] = std::string(kBigFile, 'x');
  e2e::Server server(opt);
  const std::size_t bannerLines = server.lines().size();

  std::vector<std::unique_ptr<Conn>> conns;
  std::size_t expectedLogLines = 0;
  // Adds that we saw accepted, by id, and the deletes that we saw remove or expect to remove.
  std::set<std::int64_t> accepted;
  std::set<std::int64_t> removed;
  std::set<std::int64_t> removedUnseen;  // deletes sent on a connection closed at once
  int duplicatesAccepted = 0;

  auto make = [&](Kind k, int i) -> Conn& {
    conns.push_back(std::make_unique<Conn>());
    Conn& c = *conns.back();
    c.kind = k;
    c.index = i;
    return c;
  };
  auto queue = [&](Conn& c, std::string bytes, int status, bool routed = true) {
    c.queue.push_back({std::move(bytes), status, routed});
    if (routed) ++expectedLogLines;
  };

  // Interleave the kinds so that every phase of the run has all of them.
  int made[10] = {};
  const int counts[10] = {kKeepAlive, kPipelined, kCutHead, kCutBody, kMidAnswer,
                          kSlow,      kAdds,      kDuplicates, kBadDeletes, kHolders};
  for (bool more = true; more;) {
    more = false;
    for (int k = 0; k < 10; ++k) {
      if (made[k] >= counts[k]) continue;
      more = true;
      int i = made[k]++;
      Conn& c = make(static_cast<Kind>(k), i);
      switch (c.kind) {
        case Kind::KeepAlive:
          queue(c, get("/"), 200);
          queue(c, get("/css/index.css"), 200);
          queue(c, get("/images/icon.svg"), 200);
          queue(c, get("/no/such/page"), 404);
          break;
        case Kind::Pipelined:
          c.pipeline = true;
          queue(c, get("/"), 200);
          queue(c, get("/css/index.css"), 200);
          queue(c, get("/missing"), 404);
          queue(c, "OPTIONS / HTTP/1.1\r\nHost: load\r\n\r\n", 204);
          queue(c, "OPTIONS * HTTP/1.1\r\nHost: load\r\n\r\n", 200, false);
          queue(c, "DELETE /contacts HTTP/1.1\r\nHost: load\r\n\r\n", 405);
          queue(c, get("/css"), 301);
          queue(c, get("/images/icon.svg"), 200);
          queue(c, get("/?n=" + std::to_string(i)), 200);
          break;
        case Kind::CutHead: {
          std::string r = get("/?cut=" + std::to_string(i));
          c.queue.push_back({r.substr(0, r.size() / 2), 0, false});
          c.closeWhenSent = true;
          c.expectAnswers = false;
          break;
        }
        case Kind::CutBody: {
          // The body is cut short, so the fields come from the query alone.
          std::string target = "/contacts?name=cut&email=cut-" + std::to_string(i);
          std::string r = post(target, "name=body-" + std::string(64, 'b'));
          queue(c, r.substr(0, r.size() - 40), 0);
          c.closeWhenSent = true;
          c.expectAnswers = false;
          break;
        }
        case Kind::MidAnswer:
          queue(c, i % 2 ? get("/css/big.css") : get("/"), 0);
          c.rcvbuf = 4096;
          c.closeAfter = 1000;
          c.reset = i % 4 < 2;
          break;
        case Kind::Slow:
          c.dribble = 1;
          if (i % 2) {
            queue(c, "GET /?slow=" + std::to_string(i) + " HTTP/1.1\r\nHost: load\r\nX-Pad: " +
                         std::string(300, 'p') + "\r\n\r\n",
                  200);
          } else {
            queue(c, add("Slow", "slow-" + std::to_string(i) + "%40load"), 200);
            c.onAnswer = [&](Conn&, const Request&, const Answer& a) {
              if (auto id = addedId(a.body)) accepted.insert(*id);
            };
          }
          break;
        case Kind::Add:
          queue(c, add("Added", "added-" + std::to_string(i) + "%40load"), 200);
          c.onAnswer = [&, i](Conn& conn, const Request& r, const Answer& a) {
            if (!r.bytes.starts_with("POST")) {
              if (a.status == 200) {
                std::int64_t id = std::stoll(r.bytes.substr(17, r.bytes.find(' ', 17) - 17));
                EXPECT_TRUE(removed.insert(id).second) << "removed twice: " << id;
              }
              return;
            }
            std::optional<std::int64_t> id = addedId(a.body);
            if (!id) {
              conn.failure = "no contact in the answer to an add";
              return;
            }
            accepted.insert(*id);
            if (i % 3 == 0) {  // delete it, then find it gone
              queue(conn, del(*id), 200);
              queue(conn, del(*id), 404);
            } else if (i % 3 == 1) {  // delete it and go away during the wait
              queue(conn, del(*id), 0);
              conn.closeWhenSent = true;
              conn.expectAnswers = false;
              removedUnseen.insert(*id);
            }
          };
          break;
        case Kind::Duplicate:
          queue(c, add("Dup", "dup%40load"), 0);
          c.onAnswer = [&](Conn& conn, const Request&, const Answer& a) {
            if (a.status == 200) {
              ++duplicatesAccepted;
              if (auto id = addedId(a.body)) accepted.insert(*id);
            } else if (a.status != 422) {
              conn.failure = "status " + std::to_string(a.status) + " for a duplicate";
            }
          };
          break;
        case Kind::BadDelete:
          queue(c, "DELETE /contacts/" + std::string(i % 2 ? "7a" : "+-1") + " HTTP/1.1\r\nHost: load\r\n\r\n",
                400);
          queue(c, del(1000000 + i), 404);
          break;
        case Kind::Holder:
          c.queue.push_back({"POST /contacts HTTP/1.1\r\nHost: load\r\nContent-Le", 0, false});
          c.expectAnswers = false;
          break;
      }
    }
  }

  Driver driver(conns);
  bool finished = driver.run();
  std::string stuck;
  for (const Conn* c : driver.unsettled())
    if (stuck.size() < 2000) stuck += std::string(kindName(c->kind)) + " #" + std::to_string(c->index) + "; ";
  ASSERT_TRUE(finished) << "connections still waiting: " << stuck;
  for (const auto& c : conns)
    EXPECT_TRUE(c->failure.empty()) << kindName(c->kind) << " #" << c->index << ": " << c->failure;
  EXPECT_EQ(duplicatesAccepted, 1);

  // While the holders still sit on half a request, the server answers a new connection.
  {
    e2e::Client probe;
    auto r = probe.roundTrip(get("/"));
    ASSERT_TRUE(r) << "the server did not answer while connections were held";
    EXPECT_EQ(r->status, 200);
    ++expectedLogLines;
  }

  // Every request that reached the router has left its line, including the deletes whose
  // clients went away during the wait.
  ASSERT_TRUE(server.waitForLines(bannerLines + expectedLogLines, std::chrono::seconds(60)))
      << "log lines: " << server.lines().size() - bannerLines << " of " << expectedLogLines;

  std::vector<std::string> lines = server.lines();
  std::vector<nlohmann::ordered_json> log;
  for (std::size_t i = bannerLines; i < lines.size(); ++i) {
    auto j = nlohmann::ordered_json::parse(lines[i], nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << "not JSON: " << lines[i];
    ASSERT_TRUE(j.is_object()) << lines[i];
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    ASSERT_EQ(keys, kLogKeys) << lines[i];
    ASSERT_TRUE(j["status"].is_number_integer() && j["bytes_out"].is_number_integer()) << lines[i];
    log.push_back(std::move(j));
  }
  EXPECT_EQ(log.size(), expectedLogLines);

  // Deletes of clients that left: each removed its contact, as its log line says.
  for (std::int64_t id : removedUnseen) {
    const std::string uri = "/contacts/" + std::to_string(id);
    auto line = std::find_if(log.begin(), log.end(),
                             [&](const auto& j) { return j["method"] == "DELETE" && j["uri"] == uri; });
    ASSERT_NE(line, log.end()) << "no log line for the delete of " << id;
    EXPECT_EQ((*line)["status"], 200) << uri;
    removed.insert(id);
  }

  // The list: the seeds and every accepted add, less what was removed, in the order of their
  // ids, plus the adds whose clients cut their bodies short (fields from the query).
  e2e::Client last;
  auto page = last.roundTrip(get("/"));
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  std::vector<std::int64_t> ids = listedIds(page->body);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(std::set<std::int64_t>(ids.begin(), ids.end()).size(), ids.size()) << "an id shown twice";

  std::set<std::int64_t> expected = {1, 2};
  for (std::int64_t id : accepted)
    if (!removed.count(id)) expected.insert(id);
  std::size_t cutShown = 0;
  for (std::int64_t id : ids)
    if (!expected.count(id)) ++cutShown;
  std::size_t cutLogged = 0;
  for (const auto& j : log)
    if (j["method"] == "POST" && j["uri"].get<std::string>().starts_with("/contacts?name=cut") && j["status"] == 200)
      ++cutLogged;
  EXPECT_EQ(cutShown, cutLogged) << "contacts on the list that no accepted add explains";
  for (std::int64_t id : expected)
    EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << "contact " << id << " is missing";
  for (std::int64_t id : removed)
    EXPECT_EQ(std::find(ids.begin(), ids.end(), id), ids.end()) << "contact " << id << " was removed";

  driver.closeAll();
  EXPECT_FALSE(server.wait(std::chrono::milliseconds(0)).has_value()) << "the server has exited";
  // Standard error is for start-up failures alone; a sanitizer's report in the server lands here.
  EXPECT_EQ(server.err(), "");
}

}  // namespace
