// The executor walks the analysed tree with an explicit stack of frames on the heap: one frame per
// node list being run (a template body, a branch, a loop body), so neither nesting nor template
// calls use the C++ stack, and the depth limit is reached as an error.
#include "tmpl/exec.hpp"

#include <atomic>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "text/quote.hpp"

namespace tmpl::detail {
namespace {

struct Frame {
  const Node* nodes;
  std::uint32_t count;
  std::uint32_t next;
  const Instance* inst;
  std::uint32_t varBase;  // slot 0 of the running template's variables
  bool call;              // the body of a template call: popping it ends the call
  Value dot;
  // A loop body: the node and where the iteration stands.
  const Node* range = nullptr;
  Value coll;
  std::size_t index = 0;
  std::size_t size = 0;
  std::size_t entriesBase = 0;  // maps: where their entries start in the entries stack
};

// The stacks of one execution, kept per thread so that a rendering allocates nothing once warm.
struct Scratch {
  std::vector<Frame> frames;
  std::vector<Value> vars;
  std::vector<std::pair<std::string_view, Value>> entries;
  bool busy = false;
};

// Capacities above these are given back after a run, so one deep rendering does not keep its
// stacks for the life of the thread.
constexpr std::size_t kKeptFrames = 1024;
constexpr std::size_t kKeptVars = 4096;

// The field of a record type that a step names; the last one found is reused while the type
// stays the same.
const FieldInfo* lookupField(const Value& v, const FieldStep& step) {
  std::span<const FieldInfo> fields = v.type()->fields;
  const FieldInfo* hit = step.hit.load(std::memory_order_acquire);
  // The cached entry belongs to this type when it lies in this type's table of fields.
  if (hit && reinterpret_cast<std::uintptr_t>(hit) - reinterpret_cast<std::uintptr_t>(fields.data()) <
                 fields.size_bytes())
    return hit;
  for (const FieldInfo& fi : fields)
    if (fi.name == step.name) {
      step.hit.store(&fi, std::memory_order_release);
      return &fi;
    }
  return nullptr;
}

class Executor {
 public:
  Executor(Scratch& s, std::string& out)
      : out_(out), frames_(s.frames), vars_(s.vars), entries_(s.entries) {
    frames_.clear();
    vars_.clear();
    entries_.clear();
  }
  ~Executor() {
    if (frames_.capacity() > kKeptFrames) std::vector<Frame>().swap(frames_);
    if (vars_.capacity() > kKeptVars) std::vector<Value>().swap(vars_);
    if (entries_.capacity() > kKeptVars) entries_ = {};
  }
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  std::string run(const Instance& root, const Value& data) {
    vars_.resize(root.tmpl->slots);
    vars_[0] = data;
    pushList(root.tmpl->body, &root, 0, data, false);
    while (!frames_.empty()) {
      Frame& f = frames_.back();
      if (f.next == f.count) {
        if (f.range && ++f.index < f.size) {
          bindElement(f);
          f.next = 0;
          continue;
        }
        pop();
        continue;
      }
      const Node& n = f.nodes[f.next++];
      if (!step(f, n)) return std::move(error_);
    }
    return {};
  }

 private:
  void pushList(const std::vector<Node>& list, const Instance* inst, std::uint32_t varBase,
                const Value& dot, bool call) {
    Frame& f = frames_.emplace_back();
    f.nodes = list.data();
    f.count = static_cast<std::uint32_t>(list.size());
    f.next = 0;
    f.inst = inst;
    f.varBase = varBase;
    f.call = call;
    f.dot = dot;
  }

  void pop() {
    Frame& f = frames_.back();
    if (f.range && f.coll.kind() == Value::Kind::Map) entries_.resize(f.entriesBase);
    if (f.call) {
      vars_.resize(f.varBase);
      --depth_;
    }
    frames_.pop_back();
  }

  void bindElement(Frame& f) {
    Value key, elem;
    if (f.coll.kind() == Value::Kind::Map) {
      const auto& e = entries_[f.entriesBase + f.index];
      key = Value::text(e.first);
      elem = e.second;
    } else {
      key = Value::integer(static_cast<std::int64_t>(f.index));
      elem = f.coll.at(f.index);
    }
    f.dot = elem;
    if (f.range->keySlot >= 0) vars_[f.varBase + f.range->keySlot] = key;
    if (f.range->elemSlot >= 0) vars_[f.varBase + f.range->elemSlot] = elem;
  }

  // The failure names the template that is executing, which is the callee inside a call.
  bool fail(const Frame& f, Place p, std::string_view action, std::string_view desc) {
    const Template& t = *f.inst->tmpl;
    error_ = "template: " + t.file + ":" + std::to_string(p.line) + ":" +
             std::to_string(p.col) + ": executing ";
    text::appendQuoted(error_, t.name);
    error_ += " at <";
    error_ += action;
    error_ += ">: ";
    error_ += desc;
    return false;
  }

  bool eval(const Frame& f, const Expr& e, Value& v) {
    switch (e.kind) {
      case Expr::Kind::Dot: v = f.dot; break;
      case Expr::Kind::Var: v = vars_[f.varBase + e.slot]; break;
      case Expr::Kind::Str: v = Value::text(e.str); break;
      case Expr::Kind::Int: v = Value::integer(e.num); break;
    }
    for (const FieldStep& fs : e.fields) {
      const std::string& name = fs.name;
      switch (v.kind()) {
        case Value::Kind::Record: {
          const FieldInfo* hit = lookupField(v, fs);
          if (!hit)
            return fail(f, e.place, e.source,
                        "can't evaluate field " + name + " in type " + std::string(v.typeName()));
          v = hit->get(v.data());
          break;
        }
        case Value::Kind::Map: v = v.type()->lookup(v.data(), name); break;
        case Value::Kind::Absent:
          return fail(f, e.place, e.source, "can't evaluate field " + name + " of an absent value");
        default:
          return fail(f, e.place, e.source,
                      "can't evaluate field " + name + " in type " + std::string(v.typeName()));
      }
    }
    return true;
  }

  // Runs one node of frame f. May push frames, so f is not used after a push.
  bool step(Frame& f, const Node& n) {
    switch (n.kind) {
      case Node::Kind::Text: out_ += f.inst->texts[n.id]; return true;
      case Node::Kind::Output: {
        Value v;
        if (!eval(f, n.expr, v)) return false;
        const auto& chain = f.inst->chains[n.id];
        esc::applyEscapers(std::span<const esc::Escaper>(chain), v, out_);
        return true;
      }
      case Node::Kind::If: {
        Value v;
        if (!eval(f, n.expr, v)) return false;
        const std::vector<Node>& list = v.truth() ? n.body : n.alt;
        if (!list.empty()) pushList(list, f.inst, f.varBase, Value(f.dot), false);
        return true;
      }
      case Node::Kind::With: {
        Value v;
        if (!eval(f, n.expr, v)) return false;
        if (v.truth())
          pushList(n.body, f.inst, f.varBase, v, false);
        else if (!n.alt.empty())
          pushList(n.alt, f.inst, f.varBase, Value(f.dot), false);
        return true;
      }
      case Node::Kind::Range: return range(f, n);
      case Node::Kind::Call: {
        const Instance* callee = f.inst->callees[n.id];
        if (!callee) {
          std::string desc = "no such template ";
          text::appendQuoted(desc, n.text);
          return fail(f, n.place, n.source, desc);
        }
        if (depth_ >= kMaxDepth)
          return fail(f, n.place, n.source,
                      "exceeded maximum template depth (" + std::to_string(kMaxDepth) + ")");
        Value arg;
        if (n.hasArg && !eval(f, n.expr, arg)) return false;
        std::uint32_t base = static_cast<std::uint32_t>(vars_.size());
        vars_.resize(base + callee->tmpl->slots);
        vars_[base] = arg;
        ++depth_;
        pushList(callee->tmpl->body, callee, base, arg, true);
        return true;
      }
    }
    return true;
  }

  bool range(Frame& f, const Node& n) {
    Value coll;
    if (!eval(f, n.expr, coll)) return false;
    std::size_t size = 0, base = entries_.size();
    switch (coll.kind()) {
      case Value::Kind::Absent: break;
      case Value::Kind::List: size = coll.size(); break;
      case Value::Kind::Map:
        for (auto& e : coll.entries()) entries_.push_back(std::move(e));
        size = entries_.size() - base;
        break;
      default:
        return fail(f, n.expr.place, n.expr.source,
                    "range can't iterate over " + std::string(coll.typeName()));
    }
    if (size == 0) {
      // The loop's variables stay in scope in {{else}}; they hold nothing there.
      if (n.keySlot >= 0) vars_[f.varBase + n.keySlot] = Value();
      if (n.elemSlot >= 0) vars_[f.varBase + n.elemSlot] = Value();
      if (!n.alt.empty()) pushList(n.alt, f.inst, f.varBase, Value(f.dot), false);
      return true;
    }
    pushList(n.body, f.inst, f.varBase, coll, false);
    Frame& body = frames_.back();
    body.range = &n;
    body.coll = coll;
    body.size = size;
    body.entriesBase = base;
    bindElement(body);
    return true;
  }

  std::string& out_;
  std::string error_;
  std::vector<Frame>& frames_;
  std::vector<Value>& vars_;
  std::vector<std::pair<std::string_view, Value>>& entries_;
  std::size_t depth_ = 0;
};

}  // namespace

std::string run(const Instance& root, const Value& data, std::string& out) {
  thread_local Scratch shared;
  if (shared.busy) {
    // A value's accessor that renders in turn gets stacks of its own.
    Scratch own;
    return Executor(own, out).run(root, data);
  }
  shared.busy = true;
  std::string err = Executor(shared, out).run(root, data);
  shared.busy = false;
  return err;
}

}  // namespace tmpl::detail
