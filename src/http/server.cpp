// Listening, the accept loop on the calling thread, and the worker event loops that serve the
// accepted connections (one per core the process may run on, connections handed out in turn).
#include "http/server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <cerrno>
#include <climits>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "http/accept_policy.hpp"
#include "http/address.hpp"
#include "http/connection.hpp"
#include "http/crash.hpp"
#include "text/output.hpp"
#include "text/syserr.hpp"
#include "text/timefmt.hpp"

namespace http {
namespace {

// What the workers of one serve() call share. Serving never ends cleanly (the process ends with
// it), so this lives for the rest of the process.
struct Serving {
  Handler handler;
  std::string logPrefix;
  std::vector<std::unique_ptr<Worker>> workers;
};

// Never destroyed: worker threads keep running while the process exits.
std::mutex& servingsMutex = *new std::mutex;
std::vector<std::unique_ptr<Serving>>& servings = *new std::vector<std::unique_ptr<Serving>>;

int systemBacklog() {
  std::ifstream f("/proc/sys/net/core/somaxconn");
  long n = 0;
  if (f >> n && n > 0) return n > INT_MAX ? INT_MAX : static_cast<int>(n);
  return SOMAXCONN;
}

struct Listener {
  int fd = -1;
  std::string error;  // set when listening failed
};

// Whether this host speaks IPv6: a socket can be bound to its loopback address. A kernel with
// IPv6 switched off still makes IPv6 sockets, so making one proves nothing.
bool hostHasIpv6() {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

Listener openListener(const std::string& asked) {
  Listener l;
  auto fail = [&](const char* call, int err) {
    if (l.fd >= 0) ::close(l.fd);
    l.fd = -1;
    l.error = "listen tcp " + asked + ": " + call + ": " + text::errnoText(err);
    return l;
  };
  auto where = parseListenAddress(asked);
  if (!where) {
    l.error = "listen tcp " + asked + ": address " + asked + ": invalid address";
    return l;
  }
  SocketAddress addr{};
  socklen_t len = 0;
  if (where->anyHost) {
    // One dual-stack socket takes IPv4 clients too; a host without IPv6 gets an IPv4 socket.
    if (hostHasIpv6()) l.fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (l.fd >= 0) {
      int off = 0;
      if (::setsockopt(l.fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
        ::close(l.fd);
        l.fd = -1;
      }
    }
    if (l.fd >= 0) {
      addr.v6.sin6_family = AF_INET6;
      addr.v6.sin6_addr = in6addr_any;
      addr.v6.sin6_port = htons(where->port);
      len = sizeof addr.v6;
    } else {
      addr.v4.sin_family = AF_INET;
      addr.v4.sin_addr.s_addr = htonl(INADDR_ANY);
      addr.v4.sin_port = htons(where->port);
      len = sizeof addr.v4;
    }
  } else {
    addr = where->addr;
    len = addr.any.sa_family == AF_INET6 ? sizeof addr.v6 : sizeof addr.v4;
  }
  if (l.fd < 0) {
    l.fd = ::socket(addr.any.sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (l.fd < 0) return fail("socket", errno);
  }
  int one = 1;
  if (::setsockopt(l.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return fail("setsockopt", errno);
  if (::bind(l.fd, &addr.any, len) != 0) return fail("bind", errno);
  if (::listen(l.fd, systemBacklog()) != 0) return fail("listen", errno);
  return l;
}

std::string ownAddress(int fd) {
  SocketAddress a{};
  socklen_t len = sizeof a;
  std::string out;
  if (::getsockname(fd, &a.any, &len) == 0) appendIpPort(out, a);
  return out;
}

// Nagle off, keep-alive probes after 3 minutes of silence, every 15 s, 9 of them. Returns 0, or
// the error of switching keep-alive on, which counts as a failed accept.
int setUpAccepted(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0) return errno;
  int idle = 180, interval = 15, count = 9;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  return 0;
}

// The cores that this process may run on (it may be pinned to fewer than the machine has).
unsigned allowedCores() {
  for (int cpus = 1024; cpus <= (1 << 16); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    const int rc = ::sched_getaffinity(0, size, set);
    const int err = errno;
    const int n = rc == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (rc == 0) return n > 0 ? static_cast<unsigned>(n) : 1u;
    if (err != EINVAL) break;  // EINVAL: the set is too small for this machine's cores
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// Waits until a connection can be accepted. The listening socket does not block, so the accept
// loop sleeps here rather than in accept4; that also lets a thread sanitizer run the quit
// signal's handler at once, which it holds back while a thread is inside accept4.
void waitForConnection(int fd) {
  pollfd p{fd, POLLIN, 0};
  ::poll(&p, 1, -1);
}

std::string acceptError(const std::string& own, const char* call, int err) {
  return "accept tcp " + own + ": " + call + ": " + text::errnoText(err);
}

// What the process may have been started with and must not keep. A standard descriptor that is
// closed would be taken by the listening socket, and the log lines would go into it; it is held
// open on /dev/null instead, so that they are dropped like any other failed write. A termination
// request and a broken pipe on standard output end the process even when the parent left them
// ignored (interrupts and hang-ups that were ignored stay so), and none of the signals that end
// it stays blocked in the threads to come.
void takeProcessState() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
  for (int sig : {SIGTERM, SIGPIPE}) {
    struct sigaction sa {};
    if (::sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN) ::signal(sig, SIG_DFL);
  }
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

std::string serve(const ServerOptions& options, Handler handler) {
  takeProcessState();
  installQuitHandler();
  registerThreadForDump();

  Listener listener = openListener(options.address);
  if (listener.fd < 0) return listener.error;
  const std::string own = ownAddress(listener.fd);

  Serving* s = nullptr;
  {
    auto owned = std::make_unique<Serving>();
    s = owned.get();
    std::lock_guard lock(servingsMutex);
    servings.push_back(std::move(owned));
  }
  s->handler = std::move(handler);
  s->logPrefix = options.logPrefix;
  const unsigned n = allowedCores();
  s->workers.reserve(n);
  int workerError = 0;
  for (unsigned i = 0; i < n; ++i) {
    // Short of descriptors or threads, serve with the workers there are; with none, serving
    // cannot start, which is reported like a socket that cannot be opened.
    try {
      auto w = std::make_unique<Worker>(s->handler, s->logPrefix);
      Worker* running = w.get();
      std::thread t([running] { running->run(); });
      s->workers.push_back(std::move(w));
      t.detach();
    } catch (const std::system_error& e) {
      workerError = e.code().value();
      break;
    }
  }
  if (s->workers.empty()) {
    ::close(listener.fd);
    return "listen tcp " + options.address + ": " + text::errnoText(workerError ? workerError : EAGAIN);
  }

  if (options.onListening) options.onListening(own);

  const std::string linePrefix = options.logPrefix.empty() ? std::string() : options.logPrefix + ": ";
  AcceptBackoff backoff;
  std::size_t next = 0;
  for (;;) {
    SocketAddress peer{};
    socklen_t len = sizeof peer;
    const char* call = "accept4";
    int err = 0;
    int fd = ::accept4(listener.fd, &peer.any, &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      err = errno;
    } else if ((err = setUpAccepted(fd)) != 0) {
      call = "setsockopt";
      ::close(fd);
    }
    if (err == 0) {
      backoff.reset();
      Worker* w = s->workers[next].get();
      next = (next + 1) % s->workers.size();
      asio::post(w->io(), [w, fd, peer] { w->startConnection(fd, peer); });
      continue;
    }
    switch (classifyAcceptError(err)) {
      case AcceptAction::skip:
        continue;
      case AcceptAction::repeat:
        if (err == EAGAIN) waitForConnection(listener.fd);
        continue;
      case AcceptAction::backoff: {
        auto wait = backoff.next();
        std::string line = linePrefix + "http: Accept error: " + acceptError(own, call, err) + "; retrying in " +
                           text::durationText(std::chrono::nanoseconds(wait).count()) + "\n";
        text::writeStdout(line);
        std::this_thread::sleep_for(wait);
        continue;
      }
      case AcceptAction::stop:
        return acceptError(own, call, err);
    }
  }
}

}  // namespace http
