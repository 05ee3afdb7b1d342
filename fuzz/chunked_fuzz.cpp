// Fuzzes the chunked body decoder: the body, the verdict and the end of the body are the same
// however the input is cut, whatever data sizes the reader asks for, and whether or not the
// reader takes chunk data past the decoder; returned data is always a piece of the input.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "http/chunked.hpp"

namespace {

using Kind = http::ChunkedDecoder::Result::Kind;

struct Outcome {
  std::string body;
  Kind kind = Kind::needMore;
  http::ChunkError error{};
  std::size_t end = 0;  // input used up to the end of the body
  bool operator==(const Outcome&) const = default;
};

Outcome decode(std::string_view in, std::uint64_t seed, bool whole) {
  http::ChunkedDecoder d;
  fuzz::Splitter split(seed);
  Outcome o;
  std::size_t pos = 0;
  std::size_t have = whole ? in.size() : std::min(in.size(), split.next());
  for (int guard = 0;; ++guard) {
    FUZZ_CHECK(guard < 1000000);
    std::size_t step = split.next();
    // Sometimes the reader copies chunk data itself, as a connection does for large reads.
    if (!whole && d.dataLeft() > 0 && step % 3 == 0 && pos < have) {
      std::size_t n = static_cast<std::size_t>(
          std::min<std::uint64_t>({d.dataLeft(), std::uint64_t{have - pos}, std::uint64_t{step}}));
      o.body.append(in.substr(pos, n));
      d.tookData(n);
      pos += n;
      continue;
    }
    std::string_view piece = in.substr(pos, have - pos);
    std::size_t maxData = whole ? SIZE_MAX : step;
    http::ChunkedDecoder::Result r = d.decode(piece, maxData);
    FUZZ_CHECK(r.consumed <= piece.size());
    pos += r.consumed;
    if (r.kind == Kind::data) {
      FUZZ_CHECK(!r.data.empty() && r.data.size() <= maxData);
      FUZZ_CHECK(r.data.data() >= piece.data() &&
                 r.data.data() + r.data.size() <= piece.data() + r.consumed);
      o.body.append(r.data);
      continue;
    }
    if (r.kind == Kind::needMore) {
      FUZZ_CHECK(pos == have);
      if (have == in.size()) break;
      have = std::min(in.size(), have + split.next());
      continue;
    }
    o.kind = r.kind;
    if (r.kind == Kind::error) {
      FUZZ_CHECK(d.failed());
      o.error = d.error();
    } else {
      FUZZ_CHECK(d.done());
      o.end = pos;
    }
    return o;
  }
  o.kind = Kind::needMore;
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  std::uint64_t seed = in.u64();
  std::string_view body = in.rest();
  Outcome whole = decode(body, seed, true);
  Outcome cut = decode(body, seed, false);
  FUZZ_CHECK(whole == cut);
  FUZZ_CHECK(whole.body.size() <= body.size());
  return 0;
}
