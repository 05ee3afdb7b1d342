// Fuzzes the request-head parser over a stream of pipelined requests: however the bytes arrive,
// resuming the parse gives what one parse of the same bytes gives, a verdict once reached does
// not change as more bytes come, and a parsed head only points into its own buffer.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "http/parser.hpp"
#include "http/request.hpp"

namespace {

using Kind = http::ParseResult::Kind;

bool same(const http::ParseResult& a, const http::ParseResult& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == Kind::error) return a.error == b.error;
  return a.kind != Kind::complete || a.consumed == b.consumed;
}

bool inside(std::string_view part, std::string_view buf, const http::RequestHead& head) {
  if (part.empty()) return true;
  if (part.data() >= buf.data() && part.data() + part.size() <= buf.data() + buf.size()) return true;
  for (const std::string& s : head.unfolded)
    if (part.data() >= s.data() && part.data() + part.size() <= s.data() + s.size()) return true;
  return false;
}

void checkHead(const http::RequestHead& h, std::string_view buf) {
  FUZZ_CHECK(!h.method.empty() && !h.target.empty());
  for (std::string_view v : {h.method, h.target, h.path, h.query, h.authority, h.host})
    FUZZ_CHECK(inside(v, buf, h));
  for (const http::HeaderView& f : h.headers) {
    FUZZ_CHECK(!f.name.empty());
    FUZZ_CHECK(inside(f.name, buf, h) && inside(f.value, buf, h));
    for (unsigned char c : f.value) FUZZ_CHECK(c == '\t' || (c >= 0x20 && c != 0x7f));
  }
  FUZZ_CHECK(h.contentLength >= -1);
  FUZZ_CHECK(!h.chunked || h.contentLength == -1);
  FUZZ_CHECK(h.versionMajor >= 0 && h.versionMajor <= 9 && h.versionMinor >= 0 && h.versionMinor <= 9);
  if (!h.http2Preface) FUZZ_CHECK(h.versionMajor == 1);

  http::Request req;
  http::assignRequest(h, req);
  FUZZ_CHECK(req.method == h.method && req.target == h.target && req.path == h.path);
  FUZZ_CHECK(req.contentLength.value_or(-1) == h.contentLength && req.chunked == h.chunked);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Corpus files from other HTTP fuzzers mark packet ends with "\n--MARK--\n"; the bytes are one
  // stream here, cut again below.
  std::string stream(reinterpret_cast<const char*>(data), size);
  for (std::size_t at; (at = stream.find("\n--MARK--\n")) != std::string::npos;) stream.erase(at, 10);

  std::uint64_t seed = 1469598103934665603ull;
  for (unsigned char c : stream) seed = (seed ^ c) * 1099511628211ull;
  fuzz::Splitter split(seed);

  // Up to a few requests of a pipelined stream, each parsed as its bytes arrive.
  std::string_view rest(stream);
  for (int request = 0; request < 8 && !rest.empty(); ++request) {
    http::RequestHead head, fresh;
    http::ParseProgress progress;
    http::ParseResult verdict;  // needMore until something is decided
    std::size_t have = 0;
    while (have < rest.size()) {
      have = std::min(rest.size(), have + split.next());
      std::string_view buf = rest.substr(0, have);
      http::ParseResult r = http::parse(buf, head, progress);
      FUZZ_CHECK(same(r, http::parse(buf, fresh)));
      if (verdict.kind != Kind::needMore) FUZZ_CHECK(same(r, verdict));
      verdict = r;
      if (r.kind == Kind::complete) {
        FUZZ_CHECK(r.consumed > 0 && r.consumed <= buf.size());
        checkHead(head, buf);
        break;
      }
      if (r.kind == Kind::error) break;
    }
    if (verdict.kind == Kind::error) FUZZ_CHECK(same(http::parse(rest, fresh), verdict));
    if (verdict.kind != Kind::complete) break;
    // The verdict is the head's alone: bytes after it change nothing.
    http::ParseResult whole = http::parse(rest, fresh);
    FUZZ_CHECK(same(whole, verdict));
    checkHead(fresh, rest);
    std::size_t next = verdict.consumed;
    // A body of declared length follows the head; chunked bodies have their own target.
    if (head.contentLength > 0)
      next += static_cast<std::size_t>(std::min<std::int64_t>(head.contentLength, rest.size() - next));
    if (head.chunked) break;
    rest.remove_prefix(next);
  }
  return 0;
}
