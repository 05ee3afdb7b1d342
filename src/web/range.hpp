// The "Range" request header: byte ranges of a file of known size.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace web {

struct ByteRange {
  std::int64_t start = 0;
  std::int64_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

enum class RangeResult {
  Ok,         // `out` holds the ranges in the order given (none: answer the whole file)
  Invalid,    // malformed value
  NoOverlap,  // some member starts at or beyond the end and no member gave a range
};

// Parses a "Range" value against a file of `size` bytes; `out` is cleared first. An empty value
// gives Ok with no ranges. A range without bytes (a zero suffix, or any suffix of an empty file)
// counts as a member that does not overlap.
RangeResult parseRange(std::string_view value, std::int64_t size, std::vector<ByteRange>& out);

// The total length of the ranges, saturated at INT64_MAX.
std::int64_t totalLength(const std::vector<ByteRange>& ranges);

}  // namespace web
