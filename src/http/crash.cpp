// Backtraces via glibc's backtrace(); the SIGQUIT dump sticks to async-signal-safe calls.
#include "http/crash.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace http {
namespace {

constexpr int kMaxFrames = 128;
constexpr int kMaxThreads = 1024;

std::atomic<pid_t> registered[kMaxThreads];
std::atomic<int> registeredCount{0};
std::atomic<pid_t> dumper{0};
std::atomic<pid_t> acknowledged{0};

pid_t currentTid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

void writeAll(const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(STDERR_FILENO, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

void writeText(const char* s) { writeAll(s, std::strlen(s)); }

void writeNumber(long v) {
  char buf[24];
  char* e = buf + sizeof buf;
  char* p = e;
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  writeAll(p, static_cast<std::size_t>(e - p));
}

void dumpThisThread(const char* what) {
  void* frames[kMaxFrames];
  int n = ::backtrace(frames, kMaxFrames);
  writeText("\nthread ");
  writeNumber(currentTid());
  writeText(what);
  writeText(":\n");
  ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
}

void onQuit(int) {
  const pid_t self = currentTid();
  pid_t expected = 0;
  if (!dumper.compare_exchange_strong(expected, self)) {
    if (expected == self) ::_exit(2);
    // Asked by the dumping thread for this thread's stack.
    dumpThisThread("");
    acknowledged.store(self);
    return;
  }
  writeText("SIGQUIT: quit\n");
  dumpThisThread(" (received the signal)");
  const pid_t pid = ::getpid();
  const int count = registeredCount.load();
  for (int i = 0; i < count && i < kMaxThreads; ++i) {
    pid_t tid = registered[i].load();
    if (tid == 0 || tid == self) continue;
    acknowledged.store(0);
    if (::syscall(SYS_tgkill, pid, tid, SIGQUIT) != 0) continue;
    // One thread at a time, so their traces do not interleave; a thread that cannot answer
    // (stuck in the kernel with the signal blocked) is given up on after a second.
    for (int waited = 0; waited < 1000 && acknowledged.load() != tid; ++waited) {
      timespec ts{0, 1000000};
      ::nanosleep(&ts, nullptr);
    }
  }
  ::_exit(2);
}

std::string demangledLine(const char* symbol) {
  // glibc's form: "file(mangled+0xoff) [0xaddr]".
  std::string line(symbol);
  auto open = line.find('(');
  auto plus = line.find('+', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return line;
  std::string mangled = line.substr(open + 1, plus - open - 1);
  int status = 0;
  char* name = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  if (status == 0 && name != nullptr) line.replace(open + 1, plus - open - 1, name);
  std::free(name);
  return line;
}

}  // namespace

void appendStackTrace(std::string& out, std::size_t maxBytes) {
  void* frames[kMaxFrames];
  int n = ::backtrace(frames, kMaxFrames);
  char** symbols = ::backtrace_symbols(frames, n);
  if (symbols == nullptr) return;
  std::size_t start = out.size();
  for (int i = 0; i < n; ++i) {
    std::string line = demangledLine(symbols[i]);
    line += '\n';
    if (out.size() - start + line.size() > maxBytes) break;
    out += line;
  }
  std::free(symbols);
}

void installQuitHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    // backtrace() loads its unwinder on first use; do that now, outside any signal handler.
    void* frames[2];
    ::backtrace(frames, 2);
    struct sigaction sa {};
    sa.sa_handler = onQuit;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGQUIT, &sa, nullptr);
  });
}

void registerThreadForDump() {
  int i = registeredCount.fetch_add(1);
  if (i < kMaxThreads) registered[i].store(currentTid());
}

}  // namespace http
