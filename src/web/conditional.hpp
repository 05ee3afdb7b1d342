// Conditional requests against a file: If-Match, If-Unmodified-Since, If-None-Match,
// If-Modified-Since and If-Range, evaluated in that order.
#pragma once
#include <ctime>
#include <optional>
#include <string_view>

namespace web {

// The first value of each request header that takes part ("" when absent). For If-None-Match
// and If-Range an empty value counts, so they tell absent from empty.
struct ConditionalHeaders {
  std::string_view ifMatch;
  std::string_view ifUnmodifiedSince;
  std::optional<std::string_view> ifNoneMatch;
  std::string_view ifModifiedSince;
  std::string_view range;
  std::optional<std::string_view> ifRange;
};

enum class Precondition {
  Proceed,             // answer the file
  NotModified,         // 304
  PreconditionFailed,  // 412
};

struct ConditionalOutcome {
  Precondition result = Precondition::Proceed;
  bool useRange = false;  // on Proceed: whether the "Range" value stands
};

// `etag` is the answer's own entity tag ("" when it has none); `mtime` the modification time cut
// to whole seconds. `dated` is false when that time is unknown or exactly the epoch, which
// disables the If-Unmodified-Since and If-Modified-Since conditions.
ConditionalOutcome evaluatePreconditions(const ConditionalHeaders& h, std::string_view etag,
                                         std::time_t mtime, bool dated);

// Scans one entity tag (optional "W/", then a quoted opaque tag) at the start of `s` after
// trimming; returns it and sets `rest` to what follows, or returns "" when none stands there.
std::string_view scanEntityTag(std::string_view s, std::string_view& rest);

}  // namespace web
