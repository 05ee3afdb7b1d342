// Fuzzes the HTTP date parser (IMF-fixdate, RFC 850, asctime): any date it accepts formats back
// to an IMF-fixdate that parses to the same second.
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "text/timefmt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  std::optional<std::time_t> t = text::parseHttpDate(s);
  if (!t) return 0;
  std::string formatted = text::httpDate(*t);
  FUZZ_CHECK(formatted.size() == 29);
  std::optional<std::time_t> back = text::parseHttpDate(formatted);
  FUZZ_CHECK(back && *back == *t);
  return 0;
}
