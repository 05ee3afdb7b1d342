// The file reply: preconditions, content type, ranges and the multipart/byteranges layout. File
// bytes are handed to the response as file segments, so nothing of the file is held in memory
// beyond the 512 bytes read for sniffing.
#include "web/file_reply.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>
#include <vector>

#include "text/timefmt.hpp"
#include "web/conditional.hpp"
#include "web/mime.hpp"
#include "web/range.hpp"
#include "web/sniff.hpp"

namespace web {
namespace {

void plainError(http::Response& res, int status, std::string_view text) {
  http::Headers& h = res.headers();
  h.remove("Cache-Control");
  h.remove("Content-Encoding");
  h.remove("Etag");
  h.remove("Last-Modified");
  h.remove("Content-Length");
  h.set("Content-Type", "text/plain; charset=utf-8");
  h.set("X-Content-Type-Options", "nosniff");
  res.writeHeader(status);
  std::string body;
  body.reserve(text.size() + 1);
  body.append(text).append("\n");
  res.write(body);
}

void appendInt(std::string& out, std::int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, end);
}

void appendContentRange(std::string& out, const ByteRange& r, std::int64_t size) {
  out += "bytes ";
  appendInt(out, r.start);
  out += '-';
  appendInt(out, r.start + r.length - 1);
  out += '/';
  appendInt(out, size);
}

std::string_view extensionOf(std::string_view name) {
  std::size_t dot = name.find_last_of("./");
  if (dot == std::string_view::npos || name[dot] != '.') return {};
  return name.substr(dot);
}

// The type sniffed from up to kSniffLength bytes at the start; read errors leave what was read.
std::string_view sniffFile(int fd) {
  char buf[kSniffLength];
  std::size_t got = 0;
  while (got < sizeof buf) {
    ssize_t n = ::pread(fd, buf + got, sizeof buf - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return sniffContentType(std::string_view(buf, got));
}

// 60 lower-case hexadecimal digits from 30 bytes of the system's cryptographic source.
std::string newBoundary() {
  unsigned char raw[30];
  std::size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof raw);
  for (unsigned char b : raw) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// The bytes before a part's content: the delimiter line and the part's two header lines.
void appendPartHeader(std::string& out, bool first, std::string_view boundary, const ByteRange& r,
                      std::int64_t size, std::string_view ctype) {
  if (!first) out += "\r\n";
  out.append("--").append(boundary).append("\r\n");
  out += "Content-Range: ";
  appendContentRange(out, r, size);
  out.append("\r\nContent-Type: ").append(ctype).append("\r\n\r\n");
}

void appendClosing(std::string& out, std::string_view boundary) {
  out.append("\r\n--").append(boundary).append("--\r\n");
}

}  // namespace

void fileReply(http::Response& res, const http::Request& req, std::string_view name,
               const struct timespec& mtime, std::shared_ptr<http::FileHandle> file,
               bool sizable) {
  http::Headers& h = res.headers();
  // Only the exact epoch counts as unknown: a time within its first second is dated.
  const bool dated = mtime.tv_sec != 0 || mtime.tv_nsec != 0;
  if (dated) h.set("Last-Modified", text::httpDate(mtime.tv_sec));

  const http::Headers& rq = req.headers;
  auto present = [&](std::string_view field) -> std::optional<std::string_view> {
    if (!rq.has(field)) return std::nullopt;
    return rq.value(field);
  };
  ConditionalHeaders cond{rq.value("If-Match"),    rq.value("If-Unmodified-Since"),
                          present("If-None-Match"), rq.value("If-Modified-Since"),
                          rq.value("Range"),       present("If-Range")};
  ConditionalOutcome pre = evaluatePreconditions(cond, h.value("Etag"), mtime.tv_sec, dated);
  if (pre.result == Precondition::PreconditionFailed) {
    res.writeHeader(412);
    return;
  }
  if (pre.result == Precondition::NotModified) {
    h.remove("Content-Type");
    h.remove("Content-Length");
    h.remove("Content-Encoding");
    res.writeHeader(304);
    return;
  }

  // Both sources give views of text that lives as long as the process.
  std::string_view ctype = contentTypeByExtension(extensionOf(name));
  if (ctype.empty()) ctype = sniffFile(file->fd);
  h.set("Content-Type", ctype);

  // Positioning a pipe or socket fails, which is how such files are refused.
  off_t end = sizable ? ::lseek(file->fd, 0, SEEK_END) : -1;
  if (end < 0) {
    plainError(res, 500, "seeker can't seek");
    return;
  }
  const std::int64_t size = end;

  std::vector<ByteRange> ranges;
  switch (parseRange(pre.useRange ? cond.range : std::string_view{}, size, ranges)) {
    case RangeResult::Ok:
      break;
    case RangeResult::Invalid:
      plainError(res, 416, "invalid range");
      return;
    case RangeResult::NoOverlap:
      if (size != 0) {
        std::string cr = "bytes */";
        appendInt(cr, size);
        h.set("Content-Range", cr);
        plainError(res, 416, "invalid range: failed to overlap");
        return;
      }
      break;  // an empty file is answered whole
  }
  if (totalLength(ranges) > size) ranges.clear();

  std::string scratch;
  if (ranges.size() == 1) {
    const ByteRange& r = ranges.front();
    appendContentRange(scratch, r, size);
    h.set("Content-Range", scratch);
    h.set("Accept-Ranges", "bytes");
    scratch.clear();
    appendInt(scratch, r.length);
    h.set("Content-Length", scratch);
    res.writeHeader(206);
    res.writeFile(std::move(file), r.start, r.length);
    return;
  }

  if (ranges.empty()) {
    h.set("Accept-Ranges", "bytes");
    appendInt(scratch, size);
    h.set("Content-Length", scratch);
    res.writeHeader(200);
    if (size > 0) res.writeFile(std::move(file), 0, size);
    return;
  }

  // Several ranges: lay the parts out once to learn the exact length, then hand them over.
  const std::string boundary = newBoundary();
  std::int64_t length = 0;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    scratch.clear();
    appendPartHeader(scratch, i == 0, boundary, ranges[i], size, ctype);
    length += static_cast<std::int64_t>(scratch.size()) + ranges[i].length;
  }
  scratch.clear();
  appendClosing(scratch, boundary);
  length += static_cast<std::int64_t>(scratch.size());

  h.set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  h.set("Accept-Ranges", "bytes");
  scratch.clear();
  appendInt(scratch, length);
  h.set("Content-Length", scratch);
  res.writeHeader(206);
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    scratch.clear();
    appendPartHeader(scratch, i == 0, boundary, ranges[i], size, ctype);
    res.write(scratch);
    res.writeFile(file, ranges[i].start, ranges[i].length);
  }
  scratch.clear();
  appendClosing(scratch, boundary);
  res.write(scratch);
}

}  // namespace web
