// Answer framing: the status line and header block of an answer, its body length (Content-Length,
// chunked or unframed) and whether the connection stays open afterwards.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "http/response.hpp"

namespace http {

// Bodies up to this size are held back whole and sent with an exact Content-Length.
inline constexpr std::int64_t kHeldBackBody = 2048;

// What of the request shapes its answer.
struct FramingInput {
  int versionMajor = 1;
  int versionMinor = 1;
  bool head = false;                // the method is HEAD: never any body bytes
  bool closeRequested = false;      // the request's Connection holds "close"
  bool keepAliveRequested = false;  // the request's Connection holds "keep-alive"
  bool mustClose = false;           // the connection ends after this answer in any case
  bool announceClose = false;       // and the answer says so with "Connection: close", any version
};

struct Framing {
  std::int64_t bodyBytes = 0;  // bytes of the response body to send, from its start
  bool chunked = false;        // send them as one chunk and the last chunk
  bool close = false;          // close the connection after the answer
};

// Appends the head of the answer to `out`. `date` is the IMF-fixdate used unless the handler
// set a Date of its own.
Framing frameAnswer(const Response& res, const FramingInput& in, std::string_view date, std::string& out);

// Whether a comma- and blank-separated list holds the token (letter case disregarded).
bool hasToken(std::string_view list, std::string_view token);

// The current time as an IMF-fixdate, formatted at most once a second per thread.
std::string_view cachedHttpDate();

}  // namespace http
