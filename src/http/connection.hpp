// The worker event loops and the serving of their connections: reading each request head,
// answering what the server answers itself, running the handler, framing and sending the answer.
#pragma once
#include <asio/io_context.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "http/address.hpp"
#include "http/server.hpp"

namespace http {

// The head (request line and header fields) must be complete within this many bytes.
inline constexpr std::size_t kHeadLimit = (1u << 20) + 4096;

struct Exchange;

// One event loop on one thread; its connections never leave it, so nothing in them is locked.
class Worker {
 public:
  Worker(const Handler& handler, const std::string& logPrefix);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  asio::io_context& io() { return io_; }
  // Runs the loop on the calling thread, for good.
  void run();
  // Serves an accepted socket (called on this worker's thread).
  void startConnection(int fd, const SocketAddress& peer);

  const Handler& handler() const { return handler_; }
  const std::string& logPrefix() const { return logPrefix_; }

  // The per-request state comes from a pool, so an idle connection holds none of it.
  Exchange* acquire();
  void release(Exchange* x);

 private:
  asio::io_context io_{1};
  const Handler& handler_;
  const std::string& logPrefix_;
  std::vector<std::unique_ptr<Exchange>> free_;
};

}  // namespace http
