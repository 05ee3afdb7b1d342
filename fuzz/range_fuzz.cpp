// Fuzzes the "Range" header parser: whatever the value, every range it gives lies inside the file
// and holds at least one byte, and the total never overflows.
#include <cstdint>
#include <limits>
#include <vector>

#include "fuzz_support.hpp"
#include "web/range.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  // File sizes near the edges matter most: empty, tiny, and close to the 64-bit limit.
  std::uint8_t pick = in.byte();
  std::int64_t fileSize;
  switch (pick % 4) {
    case 0: fileSize = pick / 4; break;
    case 1: fileSize = std::numeric_limits<std::int64_t>::max() - pick / 4; break;
    default: fileSize = static_cast<std::int64_t>(in.u64() >> 1); break;
  }
  std::string_view value = in.rest();

  std::vector<web::ByteRange> ranges;
  web::RangeResult r = web::parseRange(value, fileSize, ranges);
  if (r != web::RangeResult::Ok) {
    FUZZ_CHECK(ranges.empty() || r == web::RangeResult::Invalid);
    return 0;
  }
  for (const web::ByteRange& br : ranges) {
    FUZZ_CHECK(br.start >= 0);
    FUZZ_CHECK(br.length > 0);
    FUZZ_CHECK(br.start < fileSize);
    FUZZ_CHECK(br.length <= fileSize - br.start);
  }
  std::int64_t total = web::totalLength(ranges);
  FUZZ_CHECK(total >= 0);
  if (!ranges.empty()) FUZZ_CHECK(total >= ranges.front().length);

  std::vector<web::ByteRange> again;
  FUZZ_CHECK(web::parseRange(value, fileSize, again) == r && again == ranges);
  return 0;
}
