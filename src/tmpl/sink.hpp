// The output of an execution: appends to a std::string through a cursor into room made ahead,
// so the many short pieces of a page cost a few moves each instead of a library call.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tmpl {

class Sink {
 public:
  // Appends after what `s` holds. Until the sink is destroyed `s` may hold more than was
  // written (the room ahead of the cursor); nothing else may use `s` meanwhile.
  explicit Sink(std::string& s) : s_(s) {
    cur_ = s.data() + s.size();
    end_ = cur_;
  }
  ~Sink() { s_.resize(static_cast<std::size_t>(cur_ - s_.data())); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  void append(const char* p, std::size_t n) {
    if (static_cast<std::size_t>(end_ - cur_) < n) grow(n);
    // Through a local: the bytes written could alias cur_ as far as the compiler knows.
    char* at = cur_;
    cur_ = at + n;
    copy(at, p, n);
  }
  void append(std::string_view v) { append(v.data(), v.size()); }

  // The same for a text followed by at least kPad readable bytes: copied in whole blocks of 16,
  // the bytes past its end written into the room ahead and left there.
  static constexpr std::size_t kPad = 15;
  void appendPadded(const char* p, std::size_t n) {
    if (static_cast<std::size_t>(end_ - cur_) < n + kPad) grow(n + kPad);
    char* at = cur_;
    cur_ = at + n;
    for (std::size_t i = 0; i < n; i += 16) std::memcpy(at + i, p + i, 16);
  }
  Sink& operator+=(std::string_view v) {
    append(v);
    return *this;
  }
  Sink& operator+=(char c) {
    if (cur_ == end_) grow(1);
    *cur_++ = c;
    return *this;
  }

  // Room for at least n bytes at the cursor: write there, then advance by what was written.
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - cur_) < n) grow(n);
    return cur_;
  }
  void advance(std::size_t n) { cur_ += n; }
  // The cursor if n bytes fit without growing, else null: for a fast path that must make no call.
  char* roomWithoutGrowing(std::size_t n) const {
    return static_cast<std::size_t>(end_ - cur_) >= n ? cur_ : nullptr;
  }

 private:
  // Short copies as a few moves of fixed size, the last ones overlapping the first; longer ones
  // through memcpy. The source never lies in the buffer being written.
  static void copy(char* d, const char* s, std::size_t n) {
    if (n >= 16) {
      if (n > 64) {
        copyLong(d, s, n);
        return;
      }
      if (n > 32) {
        std::memcpy(d, s, 32);
        std::memcpy(d + n - 32, s + n - 32, 32);
        return;
      }
      std::memcpy(d, s, 16);
      std::memcpy(d + n - 16, s + n - 16, 16);
    } else if (n >= 8) {
      std::memcpy(d, s, 8);
      std::memcpy(d + n - 8, s + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(d, s, 4);
      std::memcpy(d + n - 4, s + n - 4, 4);
    } else if (n) {
      // One to three bytes: the first, the middle and the last cover them all.
      d[0] = s[0];
      d[n / 2] = s[n / 2];
      d[n - 1] = s[n - 1];
    }
  }

  [[gnu::noinline]] static void copyLong(char* d, const char* s, std::size_t n) {
    std::memcpy(d, s, n);
  }

  // Makes room for n more bytes, and some ahead in proportion to what is written.
  [[gnu::noinline]] void grow(std::size_t n) {
    auto used = static_cast<std::size_t>(cur_ - s_.data());
    std::size_t size = used + std::max(n, std::max<std::size_t>(used / 2, 256));
#if defined(__cpp_lib_string_resize_and_overwrite)
    // The room is written before it is read: filling it with zeros first would be wasted.
    s_.resize_and_overwrite(size, [](char*, std::size_t k) { return k; });
#else
    s_.resize(size);
#endif
    cur_ = s_.data() + used;
    end_ = s_.data() + s_.size();
  }

  std::string& s_;
  char* cur_;
  char* end_;
};

}  // namespace tmpl
