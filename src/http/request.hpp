// A parsed request as the HTTP server hands it to its handler, with an asynchronous body.
#pragma once
#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "http/headers.hpp"

namespace http {

// The request body, read on demand. Implemented by the connection; reading it first sends the
// interim "100 Continue" when the client asked for it.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Reads up to `n` bytes into `buf`. Returns the count; 0 with no error at the end of the body.
  // A failure (the peer went away, a malformed chunk, a body shorter than declared) is returned
  // in `ec` and repeats on every later call.
  virtual asio::awaitable<std::size_t> read(char* buf, std::size_t n, std::error_code& ec) = 0;
};

struct Request {
  std::string method;       // as sent
  std::string target;       // the request-target exactly as in the request line
  std::string path;         // the path part of the target: before the first '?', no scheme/authority
  std::string rawQuery;     // after the first '?', as received; empty when none
  bool hasQuery = false;    // whether the target held a '?'
  int versionMajor = 1;
  int versionMinor = 1;
  Headers headers;          // values already stripped of surrounding white space
  std::string host;         // authority of an absolute target, else the Host header, else ""
  std::optional<std::int64_t> contentLength;  // as declared; unset when none or chunked
  bool chunked = false;
  std::string remoteIp;     // peer address without port/brackets; IPv4-mapped shown as IPv4
  std::string remoteAddr;   // peer "ip:port", IPv6 in brackets
  BodyReader* body = nullptr;  // never null while a handler runs

  bool atLeast11() const { return versionMajor > 1 || (versionMajor == 1 && versionMinor >= 1); }
};

}  // namespace http
