#include "text/output.hpp"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>

namespace text {
namespace {
std::mutex stdoutMutex;

// The kernel already serialises whole write(2) calls on one open regular file (the file
// position lock), so there a second, user-space lock only makes the workers queue twice.
// Pipes and terminals may split a write, so they keep the mutex.
bool kernelSerialisesWrites() {
  static const bool regular = [] {
    struct stat st;
    return ::fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode);
  }();
  return regular;
}
}  // namespace

bool writeStdout(std::string_view bytes) {
  std::unique_lock<std::mutex> lock;
  if (!kernelSerialisesWrites()) lock = std::unique_lock(stdoutMutex);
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
