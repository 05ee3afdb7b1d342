// The request-head parser on the heads the benchmark and browsers send, whole and arriving in
// pieces; filling a Request from a head; decoding a chunked body.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "http/chunked.hpp"
#include "http/parser.hpp"
#include "http/request.hpp"

namespace {

constexpr std::string_view kWrk = "GET / HTTP/1.1\r\nHost: 127.0.0.1:1337\r\n\r\n";

constexpr std::string_view kBrowser =
    "GET /css/index.css HTTP/1.1\r\n"
    "Host: localhost:1337\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0\r\n"
    "Accept: text/css,*/*;q=0.1\r\n"
    "Accept-Language: en-GB,en;q=0.5\r\n"
    "Accept-Encoding: gzip, deflate, br, zstd\r\n"
    "Connection: keep-alive\r\n"
    "Referer: http://localhost:1337/\r\n"
    "Sec-Fetch-Dest: style\r\n"
    "Sec-Fetch-Mode: no-cors\r\n"
    "Sec-Fetch-Site: same-origin\r\n"
    "If-Modified-Since: Sat, 21 Dec 2024 14:56:00 GMT\r\n"
    "Priority: u=2\r\n"
    "\r\n";

// Only the head: the 49 bytes that Content-Length announces don't follow, and the parse must still
// report complete.
constexpr std::string_view kPost =
    "POST /contacts HTTP/1.1\r\n"
    "Host: 127.0.0.1:1337\r\n"
    "Content-Type: application/x-www-form-urlencoded\r\n"
    "Content-Length: 49\r\n"
    "\r\n";

// Parses the full text from its first byte in each iteration, into one head that is reused. The
// result is checked inside the loop, so a head that stops parsing ends the run with an error
// instead of giving a time for a failed parse.
void whole(benchmark::State& state, std::string_view text) {
  http::RequestHead head;
  for (auto _ : state) {
    http::ParseResult r = http::parse(text, head);
    benchmark::DoNotOptimize(r);
    if (r.kind != http::ParseResult::Kind::complete) {
      state.SkipWithError("the head did not parse");
      return;
    }
  }
  // Counts the input once per iteration: kWrk has 40 bytes, so 1,000 iterations count as 40,000.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
void BM_ParseWrkHead(benchmark::State& s) { whole(s, kWrk); }
void BM_ParseBrowserHead(benchmark::State& s) { whole(s, kBrowser); }
void BM_ParsePostHead(benchmark::State& s) { whole(s, kPost); }
BENCHMARK(BM_ParseWrkHead);
BENCHMARK(BM_ParseBrowserHead);
BENCHMARK(BM_ParsePostHead);

// The head arriving in pieces of range(0) bytes, each call resuming where the last one stopped.
void BM_ParseBrowserHeadInPieces(benchmark::State& state) {
  const std::size_t piece = static_cast<std::size_t>(state.range(0));
  http::RequestHead head;
  for (auto _ : state) {
    // Made anew for each iteration, because progress carries the resume point from call to call
    // and the next iteration must start at the first byte again.
    http::ParseProgress progress;
    http::ParseResult r;
    // n is the length of the prefix received so far, not of the newest piece. The head has 439
    // bytes: with pieces of 64 the calls see 64, 128 and so on up to 384, then n is 448 and is cut
    // to 439. The test on n ends the loop even if the parser still asks for more.
    for (std::size_t n = piece;; n += piece) {
      r = http::parse(kBrowser.substr(0, n < kBrowser.size() ? n : kBrowser.size()), head,
                      progress);
      if (r.kind != http::ParseResult::Kind::needMore || n >= kBrowser.size()) break;
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBrowser.size()));
}
BENCHMARK(BM_ParseBrowserHeadInPieces)->Arg(1)->Arg(64);

// The head is parsed once, outside the timing; each iteration then assigns over the request that
// the one before it filled.
void BM_AssignRequest(benchmark::State& state) {
  http::RequestHead head;
  if (http::parse(kBrowser, head).kind != http::ParseResult::Kind::complete) {
    state.SkipWithError("the head did not parse");
    return;
  }
  http::Request req;
  for (auto _ : state) {
    http::assignRequest(head, req);
    benchmark::DoNotOptimize(req);
  }
}
BENCHMARK(BM_AssignRequest);

void BM_ChunkedDecode(benchmark::State& state) {
  std::string body;
  // Chunk sizes are hexadecimal: 400 is 1,024, the same as 0x400 in the data. The 64 chunks carry
  // 65,536 bytes.
  for (int i = 0; i < 64; ++i) body += "400\r\n" + std::string(0x400, 'x') + "\r\n";
  body += "0\r\n\r\n";
  for (auto _ : state) {
    http::ChunkedDecoder d;
    std::string_view in = body;
    std::size_t total = 0;
    while (!d.done() && !d.failed()) {
      http::ChunkedDecoder::Result r = d.decode(in, 1 << 16);
      // Moves past what the decoder took, so the next call starts at the first byte not yet
      // decoded.
      in.remove_prefix(r.consumed);
      total += r.data.size();
      // The whole body is already in the input, so nothing more can arrive and going on would
      // repeat the same call.
      if (r.kind == http::ChunkedDecoder::Result::Kind::needMore) break;
    }
    benchmark::DoNotOptimize(total);
  }
  // Counts encoded bytes, size lines and CRLFs included: 64 * 1,031 + 5 = 65,989.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ChunkedDecode);

}  // namespace
