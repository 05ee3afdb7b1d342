// The escaping analysis over the tree. A template called in a context of its own gets an instance
// of its own; a recursive call assumes that the callee ends where it started, and the assumption
// is checked once the callee is done (and retried once with the end found). Nesting and work are
// bounded, so that no template file can exhaust the stack or keep the analysis going for ever.
#include "tmpl/analysis.hpp"

#include <utility>

#include "text/quote.hpp"

namespace tmpl::detail {

void Analysis::clear() {
  pool_.clear();
  log_.clear();
  roots_.clear();
  budget_ = 0;
}

std::string Analysis::root(const Template& t, const Instance*& inst) {
  Root& r = roots_[&t];
  if (!r.analysed) {
    r.analysed = true;
    std::size_t mark = log_.size();
    depth_ = 0;
    work_ = 0;
    if (budget_ == 0) {
      budget_ = kAnalysisBudgetBase;
      for (const auto& [name, tp] : templates_) budget_ += kAnalysisBudgetPerStep * tp->weight;
    }
    Instance* ip = nullptr;
    if (!instanceFor(t, esc::initialContext(), ip)) {
      rollback(mark);
      const Failure& f = failure_;
      if (f.hasPlace)
        r.error = "template: " + f.tmpl->file + ":" + std::to_string(f.place.line) + ":" +
                  std::to_string(f.place.col) + ": " + f.desc;
      else
        r.error = "template: " + f.tmpl->name + ": " + f.desc;
    } else if (std::string e = esc::endError(ip->end); !e.empty()) {
      r.error = "template: " + t.name + ": " + e;
    } else {
      r.inst = ip;
    }
  }
  inst = r.inst;
  return r.error;
}

void Analysis::rollback(std::size_t mark) {
  while (log_.size() > mark) {
    pool_[log_.back()].pop_back();
    log_.pop_back();
  }
}

bool Analysis::fail(const Instance& inst, Place p, std::string desc) {
  failure_ = Failure{inst.tmpl, true, p, std::move(desc)};
  return false;
}

bool Analysis::instanceFor(const Template& t, const esc::Context& c, Instance*& out) {
  for (auto& p : pool_[&t]) {
    if (p->start == c) {
      if (!p->done) p->assumptionUsed = true;
      out = p.get();
      return true;
    }
  }
  std::size_t mark = log_.size();
  esc::Context assumed = c;
  for (int attempt = 0; attempt < 2; ++attempt) {
    Instance* ip = newInstance(t, c, assumed);
    esc::Context r = c;
    ++depth_;
    bool ok = walk(*ip, t.body, r, true);
    --depth_;
    if (!ok) return false;
    if (!ip->assumptionUsed || r == assumed) {
      ip->end = std::move(r);
      ip->done = true;
      compile(*ip);
      out = ip;
      return true;
    }
    // Recursive calls were analysed with a wrong end: drop everything built on it.
    rollback(mark);
    assumed = std::move(r);
  }
  return noFixedPoint(t);
}

Instance* Analysis::newInstance(const Template& t, const esc::Context& start,
                                const esc::Context& assumedEnd) {
  auto inst = std::make_unique<Instance>();
  Instance* ip = inst.get();
  ip->tmpl = &t;
  ip->start = start;
  ip->end = assumedEnd;
  ip->texts.resize(t.texts);
  ip->plans.resize(t.outputs);
  ip->callees.resize(t.calls);
  pool_[&t].push_back(std::move(inst));
  log_.push_back(&t);
  return ip;
}

bool Analysis::noFixedPoint(const Template& t) {
  failure_ = Failure{&t, false, {},
                     "cannot compute the context at the end of template " + text::quoted(t.name) +
                         ": its recursive calls do not reach a fixed point"};
  return false;
}

bool Analysis::tooDeep(Instance& inst, const Node& n, const esc::Context& c) {
  if (depth_ <= kMaxAnalysisDepth) return false;  // the template itself is a level too
  std::string desc = "blocks and template calls nest more than " +
                     std::to_string(kMaxAnalysisDepth) + " levels deep in the escaping analysis";
  if (n.kind == Node::Kind::Call)
    desc += ", here calling " + text::quoted(n.text) + " in " + c.describe();
  fail(inst, n.place, std::move(desc));
  return true;
}

bool Analysis::overBudget(Instance& inst) {
  failure_ = Failure{inst.tmpl, false, {},
                     "the escaping analysis gives up: its recursive calls would have the "
                     "templates analysed again too often"};
  return false;
}

bool Analysis::nested(Instance& inst, const Node& n, const std::vector<Node>& list,
                      esc::Context& c, bool commit) {
  if (list.empty()) return true;
  if (tooDeep(inst, n, c)) return false;
  ++depth_;
  bool ok = walk(inst, list, c, commit);
  --depth_;
  return ok;
}

// The walk recurses through blocks and calls, so it keeps its frames small: the work of each
// kind of node is done in a function of its own, off the recursion.
bool Analysis::walk(Instance& inst, const std::vector<Node>& list, esc::Context& c, bool commit) {
  for (const Node& n : list) {
    work_ += 1 + (n.kind == Node::Kind::Text ? n.text.size() : 0);
    if (work_ > budget_) return overBudget(inst);
    bool ok = true;
    switch (n.kind) {
      case Node::Kind::Text: ok = text(inst, n, c, commit); break;
      case Node::Kind::Output: ok = output(inst, n, c, commit); break;
      case Node::Kind::If:
      case Node::Kind::With:
      case Node::Kind::Range: ok = block(inst, n, c, commit); break;
      case Node::Kind::Call: ok = call(inst, n, c, commit); break;
    }
    if (!ok) return false;
  }
  return true;
}

bool Analysis::text(Instance& inst, const Node& n, esc::Context& c, bool commit) {
  std::string& out = commit ? inst.texts[n.id] : scratch_;
  out.clear();
  esc::Context next = esc::advanceText(c, n.text, out);
  if (next.failed()) return fail(inst, n.place, next.error);
  c = std::move(next);
  return true;
}

bool Analysis::output(Instance& inst, const Node& n, esc::Context& c, bool commit) {
  std::vector<esc::Escaper> chain;
  esc::Context next = esc::escapeAction(c, chain);
  if (next.failed()) return fail(inst, n.place, next.error);
  // Never write a value unescaped.
  if (chain.empty()) return fail(inst, n.place, "no escaping is known for this place");
  if (commit) inst.plans[n.id] = esc::makePlan(std::move(chain));
  c = std::move(next);
  return true;
}

// if, with and range: the body from c, the else branch from c, then where the two meet.
bool Analysis::block(Instance& inst, const Node& n, esc::Context& c, bool commit) {
  esc::Context a = c;
  if (!nested(inst, n, n.body, a, commit)) return false;
  // A loop body also runs after itself with the texts and chains of its first run, which are
  // right only for the context it started in: so it must end where it began, or where meeting
  // its start gives the start again (a URL begun with a value and a path after it: the first
  // run's scheme check is only stricter than later runs need).
  if (n.kind == Node::Kind::Range && !(a == c) && !(esc::join(a, c) == c))
    return reentryFailure(inst, n, a, c);
  if (!nested(inst, n, n.alt, c, commit)) return false;
  return meet(inst, n, a, c);
}

bool Analysis::reentryFailure(Instance& inst, const Node& n, const esc::Context& end,
                              const esc::Context& start) {
  return fail(inst, n.place,
              "on range loop re-entry: the loop body ends in " + end.describe() + ", not in " +
                  start.describe() + " where it begins");
}

bool Analysis::meet(Instance& inst, const Node& n, const esc::Context& a, esc::Context& c) {
  esc::Context j = esc::join(a, c);
  if (j.failed()) return fail(inst, n.place, j.error);
  c = std::move(j);
  return true;
}

bool Analysis::call(Instance& inst, const Node& n, esc::Context& c, bool commit) {
  auto it = templates_.find(n.text);
  if (it == templates_.end()) {
    // A missing callee is an execution failure, only when the call is reached.
    if (commit) inst.callees[n.id] = nullptr;
    return true;
  }
  if (tooDeep(inst, n, c)) return false;
  Instance* callee = nullptr;
  if (!instanceFor(*it->second, c, callee)) return false;
  c = callee->end;
  if (commit) inst.callees[n.id] = callee;
  return true;
}

}  // namespace tmpl::detail
