// Raw error replies: no Date, no Content-Length, always "Connection: close".
#include "http/raw_reply.hpp"

namespace http {
namespace {

// The leading line end closes the status line and the final empty line ends the header block, so
// the text placed after this macro is the body. With no Content-Length, closing the connection
// marks its end.
#define HTTP_REPLY_HEADERS "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
// The arguments must be string literals, because adjacent literals are what joins the reply. The
// detail appears twice, in the status line and in the body.
#define HTTP_DETAILED(code, reason, detail) \
  "HTTP/1.1 " code " " reason ": " detail HTTP_REPLY_HEADERS code " " reason ": " detail

constexpr std::string_view kBadRequest = "HTTP/1.1 400 Bad Request" HTTP_REPLY_HEADERS "400 Bad Request";
constexpr std::string_view kTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large" HTTP_REPLY_HEADERS "431 Request Header Fields Too Large";
constexpr std::string_view kNotImplemented =
    "HTTP/1.1 501 Not Implemented" HTTP_REPLY_HEADERS "Unsupported transfer encoding";
constexpr std::string_view kVersion =
    HTTP_DETAILED("505", "HTTP Version Not Supported", "unsupported protocol version");
constexpr std::string_view kMissingHost = HTTP_DETAILED("400", "Bad Request", "missing required Host header");
constexpr std::string_view kMalformedHost = HTTP_DETAILED("400", "Bad Request", "malformed Host header");
constexpr std::string_view kHeaderName = HTTP_DETAILED("400", "Bad Request", "invalid header name");

#undef HTTP_DETAILED
#undef HTTP_REPLY_HEADERS

}  // namespace

// The views refer to string literals, so they stay valid for the whole run and callers need not
// copy them.
std::string_view rawReply(ParseError e) {
  switch (e) {
    case ParseError::headTooLarge: return kTooLarge;
    case ParseError::unsupportedTransferEncoding: return kNotImplemented;
    case ParseError::unsupportedVersion: return kVersion;
    case ParseError::missingHost: return kMissingHost;
    case ParseError::malformedHost: return kMalformedHost;
    case ParseError::blankInHeaderName: return kHeaderName;
    // Listing these instead of using a default lets the compiler warn when a new ParseError has no
    // case here. They share the plain 400 reply.
    case ParseError::badRequestLine:
    case ParseError::badMethod:
    case ParseError::badVersion:
    case ParseError::badTarget:
    case ParseError::badHeaderLine:
    case ParseError::badHeaderName:
    case ParseError::badHeaderValue:
    case ParseError::leadingFold:
    case ParseError::duplicateHost:
    case ParseError::badContentLength:
    case ParseError::truncated:
      break;
  }
  return kBadRequest;
}

}  // namespace http
