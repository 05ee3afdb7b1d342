// The parsed form of templates: values, nodes and templates. Built once at load time, then shared
// read-only by the analysis and by every execution.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tmpl/value.hpp"

namespace tmpl::detail {

// Where a node stands in its file: line from 1, byte column from 0.
struct Place {
  std::uint32_t line = 0;
  std::uint32_t col = 0;
};

// One ".Name" step of a value. Executions share the tree, so the field found for a record type is
// kept in atomics: later executions with that type skip the search by name.
struct FieldStep {
  std::string name;
  // The field found for the first record type met, set once by the thread that sets `hit`:
  // `type` is published after the rest, so a thread that reads its type reads the field (and
  // where it lies) that go with it. Other types are looked up by name every time.
  mutable std::atomic<const FieldInfo*> hit{nullptr};
  mutable std::atomic<const TypeInfo*> type{nullptr};
  // For a field read in place (FieldInfo::offsetIn).
  mutable FieldInfo::Shape shape = FieldInfo::Shape::Other;
  mutable std::ptrdiff_t offset = 0;

  explicit FieldStep(std::string n) : name(std::move(n)) {}
  // Copies and moves take the name and start with nothing found: steps are copied and moved only
  // while they are built, and the finds of a step that may be running elsewhere are not read.
  FieldStep(const FieldStep& o) : name(o.name) {}
  FieldStep(FieldStep&& o) noexcept : name(std::move(o.name)) {}
  FieldStep& operator=(FieldStep o) noexcept {
    name = std::move(o.name);
    hit.store(nullptr, std::memory_order_relaxed);
    type.store(nullptr, std::memory_order_relaxed);
    shape = FieldInfo::Shape::Other;
    offset = 0;
    return *this;
  }
};

// A value as written in an action: a base (the dot, a variable, a literal) and a field chain.
struct Expr {
  enum class Kind : std::uint8_t { Dot, Var, Str, Int };
  Kind kind = Kind::Dot;
  std::uint32_t slot = 0;  // Var: its slot in the template's frame; "$" is slot 0
  std::int64_t num = 0;
  std::string str;                  // Str: the literal's value, escapes resolved
  std::vector<FieldStep> fields;  // applied left to right
  std::string source;               // as written, for error texts
  Place place;
};

struct Node {
  Node() = default;
  Node(Node&&) noexcept = default;
  Node& operator=(Node&&) noexcept = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  // Blocks may nest as deep as a file is long: tear them down without recursion.
  ~Node() {
    if (body.empty() && alt.empty()) return;
    std::vector<Node> pending;
    auto take = [&pending](std::vector<Node>& list) {
      for (Node& n : list) pending.push_back(std::move(n));
      list.clear();
    };
    take(body);
    take(alt);
    while (!pending.empty()) {
      Node n = std::move(pending.back());
      pending.pop_back();
      take(n.body);
      take(n.alt);
    }
  }

  enum class Kind : std::uint8_t { Text, Output, If, Range, With, Call };
  Kind kind = Kind::Text;
  // Index into the per-instance tables of the analysis: Text -> rewritten texts, Output ->
  // escaping plans, Call -> callees.
  std::uint32_t id = 0;
  Place place;
  std::string text;  // Text: the raw text; Call: the callee's name
  Expr expr;         // Output value, If/Range/With condition, Call argument
  bool hasArg = false;
  std::int32_t keySlot = -1;   // Range: "$i" of "$i, $e :="
  std::int32_t elemSlot = -1;  // Range: "$e"
  std::vector<Node> body;
  std::vector<Node> alt;  // the {{else}} list
  std::string source;     // Call: the action's text, for error texts
};

struct Template {
  std::string name;
  std::string file;  // base name of the file that defined it
  std::vector<Node> body;
  std::uint32_t slots = 1;  // variables of one invocation, "$" included
  std::uint32_t texts = 0;
  std::uint32_t outputs = 0;
  std::uint32_t calls = 0;
  std::size_t weight = 0;  // nodes plus bytes of text: the cost of one analysis of the body
  bool empty = true;  // nothing but white space and comments
};

using TemplateMap = std::map<std::string, std::shared_ptr<const Template>, std::less<>>;

}  // namespace tmpl::detail
