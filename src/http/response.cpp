// The in-memory answer and the standard reason phrases.
#include "http/response.hpp"

#include <unistd.h>

namespace http {

// The handle owns its descriptor. Segments hold it by shared_ptr, so the close happens when the
// last holder lets go.
FileHandle::~FileHandle() {
  if (fd >= 0) ::close(fd);
}

void Response::write(std::string_view bytes) {
  // Set even for an empty write, so that such a call still fixes the status.
  committed_ = true;
  if (bytes.empty()) return;
  // Consecutive writes share one segment, so a rendered page stays one piece.
  if (body_.empty() || body_.back().file) {
    // The new segment takes over the storage in spare_, which must be empty of text, or old bytes
    // would lead the new body.
    body_.emplace_back();
    body_.back().bytes.swap(spare_);
  }
  body_.back().bytes.append(bytes);
  size_ += static_cast<std::int64_t>(bytes.size());
}

namespace {
// Storage of large bodies (a long rendered page), handed back when their answer is done and
// taken by the next large writeSwap on the thread, so that such pages are neither copied nor
// grown from nothing each time. Bounded in count and size.
constexpr std::size_t kPooledLarge = 4;
constexpr std::size_t kLargestPooled = 1u << 20;
// One pool per thread needs no lock; a buffer goes to the pool of the thread that runs reset().
thread_local std::vector<std::string> largePool;

// Takes capacities above 64 KiB and up to 1 MiB while the pool has room. Otherwise the string
// keeps its storage, which reset() then frees with the segment.
void recycleLarge(std::string& s) {
  if (s.capacity() <= Response::kKeptBody || s.capacity() > kLargestPooled ||
      largePool.size() >= kPooledLarge)
    return;
  s.clear();
  largePool.push_back(std::move(s));
}
}  // namespace

void Response::writeSwap(std::string& bytes) {
  // After an in-memory segment the bytes are copied onto it, which keeps the body in one piece.
  // The caller's buffer is cleared but not given away.
  if (!body_.empty() && !body_.back().file) {
    write(bytes);
    bytes.clear();
    return;
  }
  committed_ = true;
  if (bytes.empty()) return;
  // Counted before the swap, which leaves `bytes` empty.
  size_ += static_cast<std::int64_t>(bytes.size());
  body_.emplace_back();
  body_.back().bytes.swap(bytes);
  if (body_.back().bytes.capacity() > kKeptBody) {
    // The caller keeps filling buffers this large: give it one back from the pool.
    if (!largePool.empty()) {
      // Pooled strings were cleared on entry, so the caller gets capacity without text. With an
      // empty pool it is left with a fresh string.
      bytes.swap(largePool.back());
      largePool.pop_back();
    }
    return;
  }
  // A small buffer is traded for the spare one; spare_ receives the new segment's empty string and
  // so stays empty.
  bytes.swap(spare_);
}

void Response::writeFile(std::shared_ptr<FileHandle> file, std::int64_t offset, std::int64_t length) {
  committed_ = true;
  // A null file or a length of 0 or less begins the response but adds no segment, so the size is
  // unchanged.
  if (!file || length <= 0) return;
  BodySegment seg;
  seg.file = std::move(file);
  seg.offset = offset;
  seg.length = length;
  body_.push_back(std::move(seg));
  size_ += length;
}

void Response::reset() {
  headers_.clear();
  status_ = 200;
  committed_ = false;
  size_ = 0;
  // Storage is rescued before body_.clear() would free it. Of the buffers up to kKeptBody the
  // largest ends in spare_: with 8 KiB and then 2 KiB, the 8 KiB one is kept.
  for (BodySegment& s : body_) {
    if (s.file) continue;
    if (s.bytes.capacity() > kKeptBody)
      recycleLarge(s.bytes);
    else if (s.bytes.capacity() > spare_.capacity())
      s.bytes.swap(spare_);
  }
  // The swapped-in string still holds the old body's text; write() and writeSwap() count on spare_
  // being empty.
  spare_.clear();
  body_.clear();
}

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    // The replies in raw_reply.cpp spell out their own phrases, so a change of wording here does
    // not reach them.
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    // Covers unassigned codes such as 299; the caller has to cope with an empty phrase.
    default: return "";
  }
}

}  // namespace http
