// Helpers for the web layer's tests: synthetic requests, running a coroutine to its end, and
// capturing what reaches standard output.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "http/request.hpp"

namespace webtest {

// A request without a body.
class EmptyBody : public http::BodyReader {
 public:
  asio::awaitable<std::size_t> read(char*, std::size_t, std::error_code&) override { co_return 0; }
};

// A request as the server would hand it over: target split into path and query.
struct TestRequest {
  EmptyBody body;
  http::Request req;
  explicit TestRequest(std::string_view method, std::string_view target) {
    req.method = std::string(method);
    req.target = std::string(target);
    auto q = target.find('?');
    req.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) {
      req.hasQuery = true;
      req.rawQuery = std::string(target.substr(q + 1));
    }
    req.host = "example.test";
    req.remoteIp = "192.0.2.1";
    req.remoteAddr = "192.0.2.1:40000";
    req.body = &body;
  }
};

// Runs the awaitable on a fresh event loop until it finishes; rethrows what it threw.
template <class T>
T run(asio::awaitable<T> aw) {
  asio::io_context io;
  std::optional<T> result;
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(aw), [&](std::exception_ptr e, T v) {
    failure = e;
    if (!e) result = std::move(v);
  });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

inline void run(asio::awaitable<void> aw) {
  asio::io_context io;
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(aw), [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
}

// Sets the process's time zone for its lifetime.
class TzGuard {
 public:
  explicit TzGuard(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~TzGuard() {
    if (had_) {
      ::setenv("TZ", old_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  TzGuard(const TzGuard&) = delete;
  TzGuard& operator=(const TzGuard&) = delete;

 private:
  std::string old_;
  bool had_ = false;
};

// Sends standard output to a temporary file for its lifetime; text() gives what was written.
class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    char name[] = "/tmp/web_stdout_XXXXXX";
    fd_ = ::mkstemp(name);
    ::unlink(name);
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(fd_, STDOUT_FILENO);
  }
  ~StdoutCapture() { restore(); ::close(fd_); }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  std::string text() {
    restore();
    std::string out;
    char buf[4096];
    for (off_t at = 0;;) {
      ssize_t n = ::pread(fd_, buf, sizeof buf, at);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  int fd_ = -1;
  int saved_ = -1;
};

}  // namespace webtest
