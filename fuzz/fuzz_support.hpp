// Small helpers shared by the fuzz targets: a checked assertion that stops the run with a
// message, and a reader that takes control bytes (sizes, split points) off the input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_CHECK(cond)                                                               \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);   \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

namespace fuzz {

// Takes control values from the front of the input; what is left is the payload.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  std::uint64_t u64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | byte();
    return v;
  }
  // Up to `n` bytes, or fewer at the end.
  std::string_view take(std::size_t n) {
    std::string_view s = rest_.substr(0, n);
    rest_.remove_prefix(s.size());
    return s;
  }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// Split points for feeding a payload in pieces, drawn from a seed so that the pieces are the
// same on every run of one input: lengths 1..64, with an occasional long piece.
class Splitter {
 public:
  explicit Splitter(std::uint64_t seed) : state_(seed | 1) {}
  std::size_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return (state_ % 16 == 0) ? 1 + state_ % 4096 : 1 + state_ % 64;
  }

 private:
  std::uint64_t state_;
};

}  // namespace fuzz
