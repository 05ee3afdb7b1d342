// The request-head parser: a pure function over a byte buffer (no I/O). It finds the end of the
// head, resumably, then splits and checks the request line and header fields.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace http {

struct Request;

// Why a request head was refused. The raw reply for each is a plain mapping (raw_reply.hpp).
enum class ParseError : std::uint8_t {
  badRequestLine,               // not exactly method, blank, target, blank, version
  badMethod,                    // the method holds a byte outside the token set
  badVersion,                   // the version is not "HTTP/" digit "." digit
  badTarget,                    // bad target form, control byte, percent-escape or host
  badHeaderLine,                // a header line without a colon
  badHeaderName,                // an empty header name, or one with a non-token byte (not blank)
  badHeaderValue,               // a header value with a control byte other than tab
  leadingFold,                  // the first header line begins with a blank or a tab
  duplicateHost,                // more than one Host field
  badContentLength,             // an empty or non-decimal Content-Length, or several that differ
  truncated,                    // the peer ended the connection inside a head (set by the caller)
  headTooLarge,                 // no complete head within the size limit (set by the caller)
  unsupportedTransferEncoding,  // 1.1+: several Transfer-Encoding fields, or one not "chunked"
  unsupportedVersion,           // a major version other than 1 (the HTTP/2 preface excepted)
  missingHost,                  // 1.1+ without a Host field, method not CONNECT
  malformedHost,                // the one Host field holds a byte outside the host set
  blankInHeaderName,            // a header name with a blank and otherwise token bytes
};

struct HeaderView {
  std::string_view name;
  std::string_view value;  // without surrounding blanks and tabs; folded lines joined by a blank
};

// A parsed head: views into the parsed buffer (and into `unfolded` for folded values).
struct RequestHead {
  std::string_view method;
  std::string_view target;     // exactly as sent
  std::string_view path;       // the path part ("*" for the asterisk form, may be empty)
  std::string_view query;      // after the first '?'
  bool hasQuery = false;
  std::string_view authority;  // host[:port] of an absolute or authority-form target
  int versionMajor = 0;
  int versionMinor = 0;
  std::vector<HeaderView> headers;
  std::string_view host;       // the Host field's value, when there is one
  bool hasHost = false;
  std::int64_t contentLength = -1;  // -1: none declared, or the body is chunked
  bool chunked = false;             // 1.1+ with "Transfer-Encoding: chunked"
  bool transferEncoding = false;    // some Transfer-Encoding field was present (any version)
  bool lengthAndChunked = false;    // 1.1+ with both chunked and Content-Length
  bool http2Preface = false;        // "PRI * HTTP/2.0" with no header fields
  std::deque<std::string> unfolded;

  bool atLeast11() const { return versionMajor > 1 || (versionMajor == 1 && versionMinor >= 1); }
};

struct ParseResult {
  enum class Kind : std::uint8_t { complete, needMore, error };
  Kind kind = Kind::needMore;
  ParseError error = ParseError::badRequestLine;  // meaningful for Kind::error
  std::size_t consumed = 0;                       // for Kind::complete: the head's length
};

// Where the search for the end of the head stopped; pass the same value to the next call over
// the same (grown) buffer, so that bytes arriving one by one cost linear time.
struct ParseProgress {
  std::size_t scanned = 0;
  bool requestLineChecked = false;
};

// Parses the head at the start of `buf`. `head` is overwritten (its storage reused).
ParseResult parse(std::string_view buf, RequestHead& head, ParseProgress& progress);
ParseResult parse(std::string_view buf, RequestHead& head);

// Fills the request from a parsed head (the body reader and peer address excepted).
void assignRequest(const RequestHead& head, Request& req);

}  // namespace http
