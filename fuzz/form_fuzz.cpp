// Fuzzes URL-encoded form text (query strings and bodies): parsing never fails, and the pairs it
// gives, encoded again, parse back to the same pairs.
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "web/form.hpp"

namespace {

void encode(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  web::FormValues values;
  web::parseUrlEncoded(text, values);
  // Each pair needs at least one byte of input and one '&' to part it from the next.
  FUZZ_CHECK(values.pairs.size() <= size / 2 + 1);

  std::string again;
  for (const auto& [name, value] : values.pairs) {
    if (!again.empty()) again += '&';
    encode(again, name);
    again += '=';
    encode(again, value);
  }
  web::FormValues reparsed;
  web::parseUrlEncoded(again, reparsed);
  FUZZ_CHECK(reparsed.pairs == values.pairs);

  // Appending keeps what was there.
  web::FormValues twice = values;
  web::parseUrlEncoded(again, twice);
  FUZZ_CHECK(twice.pairs.size() == 2 * values.pairs.size());
  return 0;
}
