// Serving and process end: banner, started line, colour, listen failure, signals, broken pipe.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "harness.hpp"

namespace {

TEST(Serving, StartedLineOnAFileHasNoEscapes) {
  e2e::Options o;
  o.stdoutToFile = true;
  e2e::Server s(o);
  std::string out = s.out();
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  auto lines = s.lines();
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[9], "\xE2\x87\xA8 http server started on [::]:1337");
}

TEST(Serving, PortInUseEndsWithTheFatalLine) {
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  int off = 0;
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(1337);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  e2e::Options o;
  o.waitForStart = false;
  e2e::Server s(o);
  auto st = s.wait();
  ::close(fd);
  ASSERT_TRUE(st);
  ASSERT_TRUE(WIFEXITED(*st));
  EXPECT_EQ(WEXITSTATUS(*st), 1);
  EXPECT_EQ(s.err(), "");
  auto lines = s.lines();
  ASSERT_EQ(lines.size(), 10u);  // nine banner lines, then the FATAL line
  auto j = nlohmann::json::parse(lines[9]);
  EXPECT_EQ(j["level"], "FATAL");
  EXPECT_EQ(j["message"], "listen tcp :1337: bind: address already in use");
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(lines[9].rfind("{\"time\":\"", 0), 0u);
  EXPECT_NE(lines[9].find("\",\"level\":\"FATAL\",\"prefix\":\""), std::string::npos);
  EXPECT_NE(lines[9].find("\",\"file\":\""), std::string::npos);
  EXPECT_NE(lines[9].find("\",\"line\":\""), std::string::npos);
}

TEST(Serving, TooFewDescriptorsEndWithTheFatalLine) {
  e2e::Options o;
  o.waitForStart = false;
  // Room for the listening socket, not for a worker's event loop.
  o.beforeExec = [] {
    ::close_range(3, ~0u, 0);  // whatever the test runner left open
    rlimit rl{5, 5};
    ::setrlimit(RLIMIT_NOFILE, &rl);
  };
  e2e::Server s(o);
  auto st = s.wait();
  ASSERT_TRUE(st);
  ASSERT_TRUE(WIFEXITED(*st)) << s.err();
  EXPECT_EQ(WEXITSTATUS(*st), 1);
  EXPECT_EQ(s.err(), "");
  auto lines = s.lines();
  ASSERT_EQ(lines.size(), 10u);
  auto j = nlohmann::json::parse(lines[9]);
  EXPECT_EQ(j["level"], "FATAL");
  EXPECT_NE(j["message"].get<std::string>().find("too many open files"), std::string::npos);
}

TEST(Serving, HostWithoutIpv6GetsAnIpv4Socket) {
  // This test process has a network namespace of its own, so the switch stays here.
  const char* kSwitches[] = {"/proc/sys/net/ipv6/conf/all/disable_ipv6",
                             "/proc/sys/net/ipv6/conf/default/disable_ipv6",
                             "/proc/sys/net/ipv6/conf/lo/disable_ipv6"};
  auto setAll = [&](const char* v) {
    for (const char* path : kSwitches) {
      std::FILE* f = std::fopen(path, "w");
      if (!f || std::fputs(v, f) < 0 || std::fclose(f) != 0) return false;
    }
    return true;
  };
  if (!setAll("1")) GTEST_SKIP() << "IPv6 cannot be switched off here";
  {
    e2e::Server s;
    auto lines = s.lines();
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(lines[9], "\xE2\x87\xA8 http server started on 0.0.0.0:1337");
    auto r = e2e::get("/nothing");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
  }
  setAll("0");
}

TEST(Serving, TerminalColoursOnlyTheirParts) {
  int master = -1;
  e2e::Options o;
  o.waitForStart = false;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  o.beforeExec = [slave] { ::dup2(slave, 1); };
  e2e::Server s(o);
  ::close(slave);
  std::string out;
  char buf[4096];
  while (out.find("started on") == std::string::npos || out.find("1337") == std::string::npos ||
         out.find('\n', out.find("started on")) == std::string::npos) {
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(master);
  // The terminal turns "\n" into "\r\n".
  EXPECT_NE(out.find("\xE2\x87\xA8 http server started on \x1b[32m[::]:1337\x1b[0m\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[31m"), std::string::npos);  // the version text
  EXPECT_NE(out.find("\x1b[34m"), std::string::npos);  // the web address
}

TEST(Serving, Ipv4AndIpv6ClientsAreServed) {
  e2e::Server s;
  for (bool v6 : {false, true}) {
    e2e::Client c(v6);
    ASSERT_TRUE(c.connected()) << v6;
    auto r = c.roundTrip("GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
  }
  ASSERT_TRUE(s.waitForLines(12));
  auto logs = s.logLines();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(logs[0])["remote_ip"], "127.0.0.1");
  EXPECT_EQ(nlohmann::json::parse(logs[1])["remote_ip"], "::1");
}

#if defined(__SANITIZE_THREAD__)
constexpr std::chrono::seconds kQuitWait{5};
#endif

TEST(Serving, SignalsEndTheProcess) {
  {
    e2e::Server s;
    s.kill(SIGTERM);
    auto st = s.wait();
    ASSERT_TRUE(st);
    EXPECT_TRUE(WIFSIGNALED(*st));
    EXPECT_EQ(WTERMSIG(*st), SIGTERM);
  }
  {
    e2e::Server s;
    // A served request shows that the accept loop and a worker are past their start.
    ASSERT_TRUE(e2e::get("/nothing"));
    s.kill(SIGQUIT);
#if defined(__SANITIZE_THREAD__)
    auto st = s.wait(kQuitWait);
    // The thread sanitizer's runtime can drop a signal that reaches a thread it is still
    // setting up; asking again is what an operator would do.
    for (int i = 0; i < 5 && !st; ++i) {
      s.kill(SIGQUIT);
      st = s.wait(kQuitWait);
    }
#else
    auto st = s.wait();
#endif
    ASSERT_TRUE(st);
    ASSERT_TRUE(WIFEXITED(*st));
    EXPECT_EQ(WEXITSTATUS(*st), 2);
    EXPECT_NE(s.err(), "");
  }
}

TEST(Serving, TerminationIgnoredOrBlockedByTheParentStillEnds) {
  e2e::Options o;
  o.beforeExec = [] {
    ::signal(SIGTERM, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
  };
  e2e::Server s(o);
  s.kill(SIGTERM);
  auto st = s.wait();
  ASSERT_TRUE(st);
  EXPECT_TRUE(WIFSIGNALED(*st));
  EXPECT_EQ(WTERMSIG(*st), SIGTERM);
}

// A closed standard output must not hand its descriptor to the listening socket.
TEST(Serving, ClosedStandardOutputStillServes) {
  e2e::Options o;
  o.waitForStart = false;
  o.beforeExec = [] { ::close(1); };
  e2e::Server s(o);
  // No started line to wait for: wait for the port itself.
  std::optional<e2e::Response> r;
  for (int i = 0; i < 2000 && !r; ++i) {
    r = e2e::get("/nothing");
    if (!r) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  r = e2e::get("/nothing");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_FALSE(s.wait(std::chrono::milliseconds(0)));
  EXPECT_EQ(s.err(), "");
}

TEST(Serving, ClosedStdoutPipeEndsTheProcessAtTheNextLine) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  e2e::Options o;
  o.waitForStart = false;
  int writeEnd = fds[1];
  o.beforeExec = [writeEnd] { ::dup2(writeEnd, 1); };
  e2e::Server s(o);
  ::close(writeEnd);
  // Read up to the started line, then close the reading end.
  std::string out;
  char buf[4096];
  while (out.find("started on") == std::string::npos) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  e2e::get("/nothing");
  auto st = s.wait();
  ASSERT_TRUE(st);
  EXPECT_TRUE(WIFSIGNALED(*st));
  EXPECT_EQ(WTERMSIG(*st), SIGPIPE);
}

}  // namespace
