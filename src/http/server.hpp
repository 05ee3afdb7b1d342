// The HTTP/1.x server: listens, accepts, serves each connection as a coroutine on one of the
// worker event loops, frames every answer and answers malformed requests itself.
#pragma once
#include <asio/awaitable.hpp>
#include <functional>
#include <string>

#include "http/request.hpp"
#include "http/response.hpp"

namespace http {

// The handler of every request that the server accepts. A thrown exception is a crash: the
// server writes the panic line and closes the connection without an answer.
using Handler = std::function<asio::awaitable<void>(Request&, Response&)>;

struct ServerOptions {
  std::string address = ":1337";  // host:port; empty host means every local address
  std::string logPrefix;          // prepended (with ": ") to the server's own error lines
  bool colour = false;            // colour the started line's address
  // Called with the started line's address text once the socket listens (may be empty).
  std::function<void(const std::string&)> onListening;
};

// Serves until serving ends; returns the text of the error that ended it ("listen tcp :1337:
// bind: address already in use", "accept tcp [::]:1337: ..."). Never returns otherwise.
std::string serve(const ServerOptions& options, Handler handler);

}  // namespace http
