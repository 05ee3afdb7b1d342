// Text forms of points in time and durations: log time stamps, duration text, HTTP dates.
#pragma once
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace text {

// RFC 3339 in local time with up to nine fraction digits (trailing zeros and a bare point
// dropped), "Z" for a zero offset, else +hh:mm / -hh:mm.
void appendLogTimestamp(std::string& out, std::chrono::system_clock::time_point t);
std::string logTimestamp(std::chrono::system_clock::time_point t);

// Duration text: 0s, 850ns, 812.3µs, 2.5ms, 1.000512345s, 2m0s, 1h0m0.5s.
void appendDuration(std::string& out, std::int64_t nanoseconds);
std::string durationText(std::int64_t nanoseconds);

// IMF-fixdate in GMT, e.g. "Sun, 06 Nov 1994 08:49:37 GMT" (29 bytes).
void appendHttpDate(std::string& out, std::time_t t);
std::string httpDate(std::time_t t);

// Parses an HTTP date in IMF-fixdate, RFC 850 or asctime form, tried in that order.
std::optional<std::time_t> parseHttpDate(std::string_view s);

}  // namespace text
