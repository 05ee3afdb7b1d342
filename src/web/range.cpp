// Range parsing: a pure function over the header value, 64-bit throughout.
#include "web/range.hpp"

#include <limits>

#include "text/ascii.hpp"

namespace web {
namespace {

constexpr auto trim = text::trimSpace;

// A signed decimal: optional sign, one or more digits, within 64 bits.
bool parseInt64(std::string_view s, std::int64_t& out) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  // Accumulate as a negative number so that INT64_MIN fits.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    int d = c - '0';
    // Tests v * 10 - d >= kMin without computing it, as signed overflow is undefined. The division
    // rounds toward zero: with v at -922337203685477580, a digit 8 passes and gives exactly kMin,
    // while a 9 is refused.
    if (v < (kMin + d) / 10) return false;
    v = v * 10 - d;
  }
  if (!negative) {
    // kMin has no positive counterpart, so negating it would overflow.
    if (v == kMin) return false;
    v = -v;
  }
  out = v;
  return true;
}

}  // namespace

RangeResult parseRange(std::string_view value, std::int64_t size, std::vector<ByteRange>& out) {
  out.clear();
  if (value.empty()) return RangeResult::Ok;
  constexpr std::string_view kPrefix = "bytes=";
  if (!value.starts_with(kPrefix)) return RangeResult::Invalid;
  value.remove_prefix(kPrefix.size());

  bool noOverlap = false;
  while (true) {
    std::size_t comma = value.find(',');
    std::string_view member = trim(value.substr(0, comma));
    // Empty members are passed over, so "bytes=" and "bytes=,," give Ok with no ranges.
    if (!member.empty()) {
      std::size_t dash = member.find('-');
      if (dash == std::string_view::npos) return RangeResult::Invalid;
      std::string_view first = trim(member.substr(0, dash));
      std::string_view last = trim(member.substr(dash + 1));
      ByteRange r;
      if (first.empty()) {
        std::int64_t n;
        if (last.empty() || last.front() == '-' || !parseInt64(last, n) || n < 0)
          return RangeResult::Invalid;
        // A suffix longer than the file means the whole file: "-500" of 200 bytes gives start 0
        // and length 200, where "-50" gives start 150 and length 50.
        if (n > size) n = size;
        r.start = size - n;
        r.length = n;
      } else {
        std::int64_t i;
        if (!parseInt64(first, i) || i < 0) return RangeResult::Invalid;
        // `last` is not looked at in this case; the length stays 0, so the member adds no range.
        if (i >= size) {
          noOverlap = true;
        } else {
          r.start = i;
          if (last.empty()) {
            r.length = size - i;
          } else {
            std::int64_t j;
            if (!parseInt64(last, j) || j < i) return RangeResult::Invalid;
            // Cutting the end to the last byte first keeps j - i + 1 from overflowing when j is
            // INT64_MAX. For 100 bytes, "90-200" becomes 90 to 99, length 10.
            if (j >= size) j = size - 1;
            r.length = j - i + 1;
          }
        }
      }
      if (r.length > 0) {
        out.push_back(r);
      } else {
        noOverlap = true;
      }
    }
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  // One usable member is enough: "0-9,500-" on 100 bytes is Ok with a single range.
  if (noOverlap && out.empty()) return RangeResult::NoOverlap;
  return RangeResult::Ok;
}

std::int64_t totalLength(const std::vector<ByteRange>& ranges) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t sum = 0;
  for (const ByteRange& r : ranges) {
    // Comparing with the room left avoids the overflow that adding first could cause. The lengths
    // must not be negative, or kMax - sum could itself overflow.
    if (r.length > kMax - sum) return kMax;
    sum += r.length;
  }
  return sum;
}

}  // namespace web
