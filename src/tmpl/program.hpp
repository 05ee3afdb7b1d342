// The form in which an analysed template runs: one flat list of steps per instance, with blocks
// turned into jumps, so that the executor needs neither the tree nor a frame per block.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "tmpl/escape.hpp"
#include "tmpl/tree.hpp"

namespace tmpl::detail {

struct Instance;

struct Op {
  enum class Kind : std::uint8_t {
    Text,   // writes text
    Out,    // writes text, the value of node->expr through plan, then tail
    If,     // false: jumps to `a`
    With,   // true: saves the dot and sets it to the value; false: jumps to `a`
    EndWith,  // restores the dot, jumps to `a`
    Range,  // empty: jumps to `a`; else starts a loop whose body follows
    Next,   // next element: back to `a`; else ends the loop and jumps to `b`
    Jump,   // to `a`
    Call,   // runs callee with node->expr (if any) as its dot
    Return,  // ends the template
    // A call whose callee's steps follow in place (see compile):
    Enter,  // as Call, without leaving the steps: saves the dot (but with dotField), runs as callee
    Leave   // back from a callee's steps: restores the dot (but with dotField), runs as callee
            // again, the caller
  };
  Kind kind = Kind::Text;
  bool dotField = false;  // Out: the value is one field of the dot, `field`; Enter, Leave: the
                          // callee is given the dot itself
  bool ints = false;      // Out: plan->plainIntegers
  std::uint32_t len = 0;  // Text, Out: bytes of text
  std::uint32_t tailLen = 0;
  const char* text = nullptr;
  const char* tail = nullptr;  // Out: the text after the value
  const Node* node = nullptr;
  const esc::Plan* plan = nullptr;      // Out
  esc::TextWriter write = nullptr;      // Out: plan->text
  FieldStep field{std::string()};       // Out with dotField: a copy of the step, with its own finds
  const Instance* callee = nullptr;     // Call: null if there is no such template; Enter, Leave
  std::uint32_t a = 0;
  std::uint32_t b = 0;
};

// Storage on cache lines of its own: every thread reads the steps, so nothing that is written
// may share a line with them.
template <class T>
struct LineAllocator {
  using value_type = T;
  static constexpr std::size_t kLine = 64;
  LineAllocator() = default;
  template <class U>
  LineAllocator(const LineAllocator<U>&) {}
  static std::size_t bytes(std::size_t n) { return (n * sizeof(T) + kLine - 1) / kLine * kLine; }
  T* allocate(std::size_t n) {
    return static_cast<T*>(::operator new(bytes(n), std::align_val_t{kLine}));
  }
  void deallocate(T* p, std::size_t) { ::operator delete(p, std::align_val_t{kLine}); }
  template <class U>
  bool operator==(const LineAllocator<U>&) const { return true; }
};

using Code = std::vector<Op, LineAllocator<Op>>;

// Builds inst.code from its template's tree and the analysis's results; once inst is complete.
void compile(Instance& inst);

}  // namespace tmpl::detail
