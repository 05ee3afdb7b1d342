// The one-time escaping analysis: walks a template's tree through the HTML context automaton and
// keeps, per template and start context, an analysed instance: the rewritten texts, the escaper
// chain of every output action and the analysed callee of every template call.
#pragma once
#include <string>
#include <unordered_map>
#include <vector>

#include "tmpl/escape.hpp"
#include "tmpl/program.hpp"
#include "tmpl/tree.hpp"

namespace tmpl::detail {

struct Instance {
  const Template* tmpl = nullptr;
  esc::Context start;
  esc::Context end;  // while not done: the end assumed for recursive calls
  std::vector<std::string> texts;
  std::vector<esc::Plan> plans;
  std::vector<const Instance*> callees;  // null: no such template (fails when executed)
  Code code;  // built once the instance is done
  std::string padded;    // the texts of code, each followed by Sink::kPad bytes
  bool done = false;
  bool assumptionUsed = false;
};

// How deep blocks and template calls in new contexts may nest in the analysis, which recurses
// over them; deeper nesting fails the analysis instead of exhausting the stack.
inline constexpr std::size_t kMaxAnalysisDepth = 256;
// Steps (nodes plus bytes of text) one rendered template's analysis may take: a base plus a
// multiple of the whole set's size. Recursive templates whose ends must be found again can make
// the work grow exponentially with their nesting; ordinary sets stay far below this.
inline constexpr std::size_t kAnalysisBudgetBase = std::size_t{1} << 20;
inline constexpr std::size_t kAnalysisBudgetPerStep = 64;

// Not thread-safe: the set runs it under its lock. Completed instances never change and live as
// long as the analysis, so executions may use them without the lock.
class Analysis {
 public:
  explicit Analysis(const TemplateMap& templates) : templates_(templates) {}

  // The instance of `t` rendered directly. Returns "" and sets `inst`, or the error text, the
  // same on every later call.
  std::string root(const Template& t, const Instance*& inst);

  // Forgets every result (the set of templates changed).
  void clear();

 private:
  struct Root {
    bool analysed = false;
    const Instance* inst = nullptr;
    std::string error;
  };
  struct Failure {
    const Template* tmpl = nullptr;
    bool hasPlace = false;
    Place place;
    std::string desc;
  };

  bool instanceFor(const Template& t, const esc::Context& c, Instance*& out);
  Instance* newInstance(const Template& t, const esc::Context& start,
                        const esc::Context& assumedEnd);
  bool walk(Instance& inst, const std::vector<Node>& list, esc::Context& c, bool commit);
  bool nested(Instance& inst, const Node& n, const std::vector<Node>& list, esc::Context& c,
              bool commit);
  // One node each; kept out of line so that the recursion's frames stay small.
  [[gnu::noinline]] bool text(Instance& inst, const Node& n, esc::Context& c, bool commit);
  [[gnu::noinline]] bool output(Instance& inst, const Node& n, esc::Context& c, bool commit);
  bool block(Instance& inst, const Node& n, esc::Context& c, bool commit);
  bool call(Instance& inst, const Node& n, esc::Context& c, bool commit);
  [[gnu::noinline]] bool meet(Instance& inst, const Node& n, const esc::Context& a,
                              esc::Context& c);
  [[gnu::noinline]] bool reentryFailure(Instance& inst, const Node& n, const esc::Context& end,
                                        const esc::Context& start);
  [[gnu::noinline]] bool tooDeep(Instance& inst, const Node& n, const esc::Context& c);
  [[gnu::noinline]] bool overBudget(Instance& inst);
  [[gnu::noinline]] bool noFixedPoint(const Template& t);
  bool fail(const Instance& inst, Place p, std::string desc);
  void rollback(std::size_t mark);

  const TemplateMap& templates_;
  std::unordered_map<const Template*, std::vector<std::unique_ptr<Instance>>> pool_;
  std::vector<const Template*> log_;  // creation order of the instances in pool_
  std::unordered_map<const Template*, Root> roots_;
  Failure failure_;
  std::string scratch_;
  std::size_t depth_ = 0;  // nested lists being walked
  std::size_t work_ = 0;   // steps taken by the current root's analysis
  std::size_t budget_ = 0;  // 0: not computed since the set last changed
};

}  // namespace tmpl::detail
