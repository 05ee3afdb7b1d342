// The form in which an analysed template runs: one flat list of steps per instance, with blocks
// turned into jumps, so that the executor needs neither the tree nor a frame per block.
#pragma once
#include <cstdint>
#include <vector>

#include "tmpl/escape.hpp"

namespace tmpl::detail {

struct Node;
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
    Return  // ends the template
  };
  Kind kind = Kind::Text;
  bool dotField = false;  // Out: the value is one field of the dot
  std::uint32_t len = 0;  // Text, Out: bytes of text
  std::uint32_t tailLen = 0;
  const char* text = nullptr;
  const char* tail = nullptr;  // Out: the text after the value
  const Node* node = nullptr;
  const esc::Plan* plan = nullptr;      // Out
  const Instance* callee = nullptr;     // Call: null if there is no such template
  std::uint32_t a = 0;
  std::uint32_t b = 0;
};

// Builds inst.code from its template's tree and the analysis's results; once inst is complete.
void compile(Instance& inst);

}  // namespace tmpl::detail
