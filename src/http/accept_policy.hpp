// What the accept loop does with each failed accept, and its wait after transient failures.
#pragma once
#include <chrono>

namespace http {

enum class AcceptAction {
  skip,     // the connection went away while queued: accept the next one, silently
  repeat,   // interrupted or nothing ready: try again at once, silently
  backoff,  // transient shortage (descriptors, time-out): log, wait, try again
  stop,     // anything else: serving ends with this error
};

AcceptAction classifyAcceptError(int err);

// Waits after transient failures in a row: 5 ms doubling up to 1 s; a success starts again.
class AcceptBackoff {
 public:
  std::chrono::milliseconds next() {
    delay_ = delay_.count() == 0 ? std::chrono::milliseconds(5) : delay_ * 2;
    if (delay_ > std::chrono::seconds(1)) delay_ = std::chrono::seconds(1);
    return delay_;
  }
  void reset() { delay_ = std::chrono::milliseconds(0); }

 private:
  std::chrono::milliseconds delay_{0};
};

}  // namespace http
