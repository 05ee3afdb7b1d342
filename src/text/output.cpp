#include "text/output.hpp"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>

namespace text {
namespace {
std::mutex stdoutMutex;
}

bool writeStdout(std::string_view bytes) {
  std::lock_guard lock(stdoutMutex);
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  while (n > 0) {
    ssize_t w = ::write(STDOUT_FILENO, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) {
        // The writing thread may block SIGPIPE (socket writes must never raise it); a closed
        // standard output must still end the process, so raise it for the whole process.
        ::kill(::getpid(), SIGPIPE);
      }
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool stdoutIsTerminal() {
  struct termios t;
  return ::ioctl(STDOUT_FILENO, TCGETS, &t) == 0;
}

}  // namespace text
