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
#include "tmpl/sink.hpp"

namespace tmpl::detail {
namespace {

constexpr std::uint32_t kNoLoop = UINT32_MAX;

// Frames and loops are built in place by their constructors: building one aside and copying it
// in would read back its fields with wider loads than they were written with.
struct Frame {
  Frame(const Node* b, const Node* e, const Instance* i, std::uint32_t base, bool c, Value d)
      : next(b), end(e), inst(i), varBase(base), loop(kNoLoop), call(c), dot(d) {}

  const Node* next;
  const Node* end;
  const Instance* inst;
  std::uint32_t varBase;  // slot 0 of the running template's variables
  std::uint32_t loop;     // a loop body: its entry in the loop stack, else kNoLoop
  bool call;              // the body of a template call: popping it ends the call
  Value dot;
};

// Where a loop stands; kept apart from the frames, which are many more.
struct Loop {
  Loop(const Node* r, Value c, std::size_t n, std::size_t base)
      : range(r), coll(c), index(0), size(n), entriesBase(base) {}

  const Node* range;
  Value coll;
  std::size_t index;
  std::size_t size;
  std::size_t entriesBase;  // maps: where their entries start in the entries stack
};

// The stacks of one execution, kept per thread so that a rendering allocates nothing once warm.
struct Scratch {
  std::vector<Frame> frames;
  std::vector<Loop> loops;
  std::vector<Value> vars;
  std::vector<std::pair<std::string_view, Value>> entries;
  bool busy = false;
};

// Capacities above these are given back after a run, so one deep rendering does not keep its
// stacks for the life of the thread.
constexpr std::size_t kKeptFrames = 1024;
constexpr std::size_t kKeptValues = 4096;

template <class T>
void trim(std::vector<T>& v, std::size_t keep) {
  if (v.capacity() > keep) std::vector<T>().swap(v);
}

// The field of a record type that a step names; the last one found is reused while the type
// stays the same.
inline const FieldInfo* lookupField(const Value& v, const FieldStep& step) {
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
      : out_(out), frames_(s.frames), loops_(s.loops), vars_(s.vars), entries_(s.entries) {
    frames_.clear();
    loops_.clear();
    vars_.clear();
    entries_.clear();
  }
  ~Executor() {
    trim(frames_, kKeptFrames);
    trim(loops_, kKeptFrames);
    trim(vars_, kKeptValues);
    trim(entries_, kKeptValues);
  }
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  std::string run(const Instance& root, const Value& data) {
    vars_.resize(root.tmpl->slots);
    varTop_ = root.tmpl->slots;
    vars_[0] = data;
    push(root.tmpl->body, &root, 0, data, false);
    while (!frames_.empty()) {
      Frame& f = frames_.back();
      // Texts and values, most of the nodes, are run here with the frame's cursor in registers;
      // the nodes that may push or pop frames go through step().
      const Node* p = f.next;
      const Node* const end = f.end;
      const std::string* texts = f.inst->texts.data();
      const esc::Plan* plans = f.inst->plans.data();
      while (p != end) {
        if (p->kind == Node::Kind::Text) {
          out_.append(texts[p->id]);
        } else if (p->kind == Node::Kind::Output) {
          Value v = eval(f, p->expr);
          if (failed_) return std::move(error_);
          esc::write(plans[p->id], v, out_);
        } else {
          break;
        }
        ++p;
      }
      f.next = p;
      if (p == end) {
        if (f.loop != kNoLoop && next(f)) continue;
        pop();
        continue;
      }
      ++f.next;
      if (!step(f, *p)) return std::move(error_);
    }
    return {};
  }

 private:
  void push(const std::vector<Node>& list, const Instance* inst, std::uint32_t varBase,
            const Value& dot, bool call) {
    frames_.emplace_back(list.data(), list.data() + list.size(), inst, varBase, call, dot);
  }

  void pop() {
    Frame& f = frames_.back();
    if (f.loop != kNoLoop) {
      if (loops_.back().coll.kind() == Value::Kind::Map) entries_.resize(loops_.back().entriesBase);
      loops_.pop_back();
    }
    if (f.call) {
      varTop_ = f.varBase;
      --depth_;
    }
    frames_.pop_back();
  }

  // Starts the loop body of f over with the next element, if there is one.
  bool next(Frame& f) {
    Loop& l = loops_[f.loop];
    if (++l.index >= l.size) return false;
    bind(f, l);
    const std::vector<Node>& body = l.range->body;
    f.next = body.data();
    return true;
  }

  void bind(Frame& f, const Loop& l) {
    Value key, elem;
    if (l.coll.kind() == Value::Kind::Map) {
      const auto& e = entries_[l.entriesBase + l.index];
      key = Value::text(e.first);
      elem = e.second;
    } else {
      key = Value::integer(static_cast<std::int64_t>(l.index));
      elem = l.coll.at(l.index);
    }
    f.dot = elem;
    if (l.range->keySlot >= 0) vars_[f.varBase + l.range->keySlot] = key;
    if (l.range->elemSlot >= 0) vars_[f.varBase + l.range->elemSlot] = elem;
  }

  // The failure names the template that is executing, which is the callee inside a call.
  [[gnu::cold]] [[gnu::noinline]] bool fail(const Frame& f, Place p, std::string_view action,
                                            std::string_view desc) {
    const Template& t = *f.inst->tmpl;
    failed_ = true;
    error_ = "template: " + t.file + ":" + std::to_string(p.line) + ":" + std::to_string(p.col) +
             ": executing ";
    text::appendQuoted(error_, t.name);
    error_ += " at <";
    error_ += action;
    error_ += ">: ";
    error_ += desc;
    return false;
  }

  [[gnu::cold]] [[gnu::noinline]] Value noField(const Frame& f, const Expr& e,
                                                const std::string& name, const Value& v) {
    if (v.kind() == Value::Kind::Absent)
      fail(f, e.place, e.source, "can't evaluate field " + name + " of an absent value");
    else
      fail(f, e.place, e.source,
           "can't evaluate field " + name + " in type " + std::string(v.typeName()));
    return {};
  }

  // The value of e, kept in registers; on failure sets failed_ and the error.
  Value eval(const Frame& f, const Expr& e) {
    Value v;
    switch (e.kind) {
      case Expr::Kind::Dot: v = f.dot; break;
      case Expr::Kind::Var: v = vars_[f.varBase + e.slot]; break;
      case Expr::Kind::Str: v = Value::text(e.str); break;
      case Expr::Kind::Int: v = Value::integer(e.num); break;
    }
    for (const FieldStep& fs : e.fields) {
      if (v.kind() == Value::Kind::Record) {
        const FieldInfo* hit = lookupField(v, fs);
        if (!hit) return noField(f, e, fs.name, v);
        v = hit->get(v.data());
      } else if (v.kind() == Value::Kind::Map) {
        v = v.type()->lookup(v.data(), fs.name);
      } else {
        return noField(f, e, fs.name, v);
      }
    }
    return v;
  }

  // Runs a block or call node of frame f (run() does texts and values). May push frames, so f
  // is not used after a push.
  bool step(Frame& f, const Node& n) {
    switch (n.kind) {
      case Node::Kind::Text:
      case Node::Kind::Output: break;
      case Node::Kind::If: {
        Value v = eval(f, n.expr);
        if (failed_) return false;
        const std::vector<Node>& list = v.truth() ? n.body : n.alt;
        if (!list.empty()) push(list, f.inst, f.varBase, Value(f.dot), false);
        return true;
      }
      case Node::Kind::With: {
        Value v = eval(f, n.expr);
        if (failed_) return false;
        if (v.truth())
          push(n.body, f.inst, f.varBase, v, false);
        else if (!n.alt.empty())
          push(n.alt, f.inst, f.varBase, Value(f.dot), false);
        return true;
      }
      case Node::Kind::Range: return range(f, n);
      case Node::Kind::Call: return call(f, n);
    }
    return true;
  }

  bool call(Frame& f, const Node& n) {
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
    if (n.hasArg) {
      arg = eval(f, n.expr);
      if (failed_) return false;
    }
    // Slots above a call's are left as they were: each variable is bound before it is read.
    auto base = static_cast<std::uint32_t>(varTop_);
    varTop_ += callee->tmpl->slots;
    if (vars_.size() < varTop_) vars_.resize(varTop_);
    vars_[base] = arg;
    ++depth_;
    push(callee->tmpl->body, callee, base, arg, true);
    return true;
  }

  bool range(Frame& f, const Node& n) {
    Value coll = eval(f, n.expr);
    if (failed_) return false;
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
      if (!n.alt.empty()) push(n.alt, f.inst, f.varBase, Value(f.dot), false);
      return true;
    }
    push(n.body, f.inst, f.varBase, coll, false);
    Frame& body = frames_.back();
    body.loop = static_cast<std::uint32_t>(loops_.size());
    loops_.emplace_back(&n, coll, size, base);
    bind(body, loops_.back());
    return true;
  }

  Sink out_;
  std::string error_;
  std::vector<Frame>& frames_;
  std::vector<Loop>& loops_;
  std::vector<Value>& vars_;
  std::vector<std::pair<std::string_view, Value>>& entries_;
  bool failed_ = false;  // error_ holds the failure
  std::size_t varTop_ = 0;  // slots in use; vars_ may hold more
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
  struct Busy {
    bool& flag;
    explicit Busy(bool& f) : flag(f) { flag = true; }
    ~Busy() { flag = false; }
  } busy(shared.busy);
  return Executor(shared, out).run(root, data);
}

}  // namespace tmpl::detail
