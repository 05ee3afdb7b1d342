// Content-type sniffing from the first bytes of a file, by an ordered table of signatures.
#pragma once
#include <cstddef>
#include <string_view>

namespace web {

// At most this many leading bytes are looked at.
inline constexpr std::size_t kSniffLength = 512;

// The content type that the first bytes (beyond kSniffLength ignored) suggest; never empty,
// "application/octet-stream" when nothing matches.
std::string_view sniffContentType(std::string_view data);

}  // namespace web
