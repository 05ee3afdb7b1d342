// The executor runs each analysed template as a flat list of steps (see program.hpp), with a
// stack of calls and a stack of loops on the heap: neither nesting nor template calls use the
// C++ stack, and the depth limit is reached as an error.
#include "tmpl/exec.hpp"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "text/quote.hpp"
#include "tmpl/sink.hpp"

namespace tmpl::detail {
namespace {

// Whether a call of `callee` may run the callee's steps in place, copied into the caller's. A
// template call costs a frame, and the list page makes one per contact. Only small callees that
// make no calls of their own (but those in place) and use no variables, so that none needs a
// frame: neither "$" nor the caller's slots can be reached from their steps.
constexpr std::size_t kInlinedStepsMax = 64;
bool inlined(const Instance& caller, const Instance* callee) {
  // A template that calls itself is done, and its steps are being built.
  if (callee == nullptr || callee == &caller || !callee->done || callee->tmpl->slots != 1 ||
      callee->code.size() > kInlinedStepsMax)
    return false;
  for (const Op& op : callee->code) {
    if (op.kind == Op::Kind::Call) return false;
    if (op.node == nullptr) continue;
    bool hasExpr = op.kind != Op::Kind::Enter || op.node->hasArg;
    if (hasExpr && op.node->expr.kind == Expr::Kind::Var) return false;
  }
  return true;
}

// Appends the steps of `list` to code; the text of a Text node goes in front of the value that
// follows it, so that most steps write both.
void compileList(const Instance& inst, const std::vector<Node>& list, Code& code) {
  auto here = [&code] { return static_cast<std::uint32_t>(code.size()); };
  // Set while the last step is that of the node just before, a text or a value: a step that
  // ends a block is where the block's jumps land after it, so it cannot take in the next node.
  bool textBefore = false, outBefore = false;
  for (const Node& n : list) {
    bool wasText = std::exchange(textBefore, false);
    bool wasOut = std::exchange(outBefore, false);
    switch (n.kind) {
      case Node::Kind::Text: {
        const std::string& t = inst.texts[n.id];
        if (t.empty()) break;
        if (wasOut && code.back().tail == nullptr) {
          code.back().tail = t.data();
          code.back().tailLen = static_cast<std::uint32_t>(t.size());
          break;
        }
        Op op;
        op.kind = Op::Kind::Text;
        op.text = t.data();
        op.len = static_cast<std::uint32_t>(t.size());
        code.push_back(std::move(op));
        textBefore = true;
        break;
      }
      case Node::Kind::Output: {
        Op op;
        // A text just before becomes this step's own.
        if (wasText) {
          op = std::move(code.back());
          code.pop_back();
        }
        op.kind = Op::Kind::Out;
        op.node = &n;
        op.plan = &inst.plans[n.id];
        op.write = op.plan->text;
        op.ints = op.plan->plainIntegers;
        op.dotField = n.expr.kind == Expr::Kind::Dot && n.expr.fields.size() == 1;
        if (op.dotField) op.field.name = n.expr.fields[0].name;
        code.push_back(std::move(op));
        outBefore = true;
        break;
      }
      case Node::Kind::If:
      case Node::Kind::With:
      case Node::Kind::Range: {
        // head, body, close, {{else}} body: the head jumps to the else body when it does not
        // enter; the close leaves past it (a loop's close first goes back to the body's start).
        const bool loop = n.kind == Node::Kind::Range;
        Op head;
        const bool cond = n.kind == Node::Kind::If;
        head.kind = loop ? Op::Kind::Range : cond ? Op::Kind::If : Op::Kind::With;
        head.node = &n;
        std::uint32_t at = here();
        code.push_back(std::move(head));
        compileList(inst, n.body, code);
        std::uint32_t close = here();
        Op end;
        end.kind = loop ? Op::Kind::Next : cond ? Op::Kind::Jump : Op::Kind::EndWith;
        end.a = at + 1;
        code.push_back(std::move(end));
        code[at].a = here();
        compileList(inst, n.alt, code);
        (loop ? code[close].b : code[close].a) = here();
        break;
      }
      case Node::Kind::Call: {
        const Instance* callee = inst.callees[n.id];
        const bool inPlace = inlined(inst, callee);
        // Enter and Leave mark with dotField a call given the dot itself.
        const bool sameDot = n.hasArg && n.expr.kind == Expr::Kind::Dot && n.expr.fields.empty();
        Op op;
        op.kind = inPlace ? Op::Kind::Enter : Op::Kind::Call;
        op.node = &n;
        op.callee = callee;
        op.dotField = inPlace && sameDot;
        code.push_back(std::move(op));
        if (!inPlace) break;
        // The callee's steps but its Return, their jumps moved with them.
        const auto base = here();
        for (const Op& c : callee->code) {
          if (c.kind == Op::Kind::Return) break;
          Op copy = c;
          switch (c.kind) {
            case Op::Kind::If:
            case Op::Kind::With:
            case Op::Kind::EndWith:
            case Op::Kind::Range:
            case Op::Kind::Jump: copy.a += base; break;
            case Op::Kind::Next:
              copy.a += base;
              copy.b += base;
              break;
            default: break;
          }
          code.push_back(std::move(copy));
        }
        Op leave;
        leave.kind = Op::Kind::Leave;
        leave.callee = &inst;
        leave.dotField = sameDot;
        code.push_back(std::move(leave));
        break;
      }
    }
  }
}

// A template call under way: where its caller resumes.
struct Frame {
  Frame(const Instance* i, const Op* p, std::uint32_t base, Value d)
      : inst(i), pc(p), varBase(base), dot(d) {}

  const Instance* inst;
  const Op* pc;
  std::uint32_t varBase;
  Value dot;
};

// Where a loop stands.
struct Loop {
  Loop(const Node* r, Value c, std::size_t n, std::size_t base, Value d)
      : range(r), coll(c), index(0), size(n), entriesBase(base), outerDot(d) {}

  const Node* range;
  Value coll;
  std::size_t index;
  std::size_t size;
  std::size_t entriesBase;  // maps: where their entries start in the entries stack
  Value outerDot;
  const char* items = nullptr;  // lists of records side by side (TypeInfo::items)
};

// The stacks of one execution, kept per thread so that a rendering allocates nothing once warm.
struct Scratch {
  std::vector<Frame> frames;
  std::vector<Loop> loops;
  std::vector<Value> dots;  // the dots that {{with}} blocks replaced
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

// The field of a record type that a step names; the one found for the first type is kept.
inline const FieldInfo* lookupField(const Value& v, const FieldStep& step) {
  if (v.isRecordOf(step.type.load(std::memory_order_acquire)))
    return step.hit.load(std::memory_order_relaxed);
  const TypeInfo* type = v.type();
  std::span<const FieldInfo> fields = type->fields;
  for (const FieldInfo& fi : fields)
    if (fi.name == step.name) {
      const FieldInfo* none = nullptr;
      if (step.hit.compare_exchange_strong(none, &fi, std::memory_order_relaxed)) {
        if (fi.offsetIn) {
          step.shape = fi.shape;
          step.offset = fi.offsetIn(v.data());
        }
        step.type.store(type, std::memory_order_release);
      }
      return &fi;
    }
  return nullptr;
}

class Executor {
 public:
  Executor(Scratch& s, std::string& out)
      : out_(out),
        frames_(s.frames),
        loops_(s.loops),
        dots_(s.dots),
        vars_(s.vars),
        entries_(s.entries) {
    frames_.clear();
    loops_.clear();
    dots_.clear();
    vars_.clear();
    entries_.clear();
  }
  ~Executor() {
    trim(frames_, kKeptFrames);
    trim(loops_, kKeptFrames);
    trim(dots_, kKeptFrames);
    trim(vars_, kKeptValues);
    trim(entries_, kKeptValues);
  }
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  std::string run(const Instance& root, const Value& data) {
    vars_.resize(root.tmpl->slots);
    varTop_ = root.tmpl->slots;
    vars_[0] = data;
    inst_ = &root;
    varBase_ = 0;
    dot_ = data;
    const Op* code = root.code.data();
    const Op* pc = code;
    for (;;) {
      const Op& op = *pc++;
      // Values come first: most steps write one.
      if (op.kind == Op::Kind::Out) {
        out_.appendPadded(op.text, op.len);
        Value v;
        if (op.dotField && dot_.isRecordOf(op.field.type.load(std::memory_order_acquire))) {
          const char* rec = static_cast<const char*>(dot_.data());
          const char* at = rec + op.field.offset;
          // Straight to the writer where the plan has one for the field's kind.
          switch (op.field.shape) {
            case FieldInfo::Shape::String: {
              const std::string& s = *std::launder(reinterpret_cast<const std::string*>(at));
              if (op.write) {
                op.write(s, out_);
                out_.appendPadded(op.tail, op.tailLen);
                continue;
              }
              v = Value::text(s);
              break;
            }
            case FieldInfo::Shape::Int64: {
              std::int64_t i = *std::launder(reinterpret_cast<const std::int64_t*>(at));
              if (op.ints) {
                esc::writeInteger(i, out_);
                out_.appendPadded(op.tail, op.tailLen);
                continue;
              }
              v = Value::integer(i);
              break;
            }
            case FieldInfo::Shape::Other:
              v = op.field.hit.load(std::memory_order_relaxed)->get(rec);
              break;
          }
        } else if (op.dotField && dot_.kind() == Value::Kind::Record) {
          const FieldInfo* hit = lookupField(dot_, op.field);
          if (!hit) return fieldFailure(op.node->expr);
          v = hit->get(dot_.data());
        } else {
          v = eval(op.node->expr);
          if (failed_) return std::move(error_);
        }
        // As esc::write, from the step's own copy of the plan's fast paths.
        if (op.write && v.kind() == Value::Kind::Text)
          op.write(v.asText(), out_);
        else if (op.ints && v.kind() == Value::Kind::Int)
          esc::writeInteger(v.asInt(), out_);
        else
          esc::writeValue(*op.plan, v, out_);
        out_.appendPadded(op.tail, op.tailLen);
        continue;
      }
      switch (op.kind) {
        case Op::Kind::Text: out_.appendPadded(op.text, op.len); break;
        case Op::Kind::Out: break;
        case Op::Kind::If: {
          Value v = eval(op.node->expr);
          if (failed_) return std::move(error_);
          if (!v.truth()) pc = code + op.a;
          break;
        }
        case Op::Kind::With: {
          Value v = eval(op.node->expr);
          if (failed_) return std::move(error_);
          if (v.truth()) {
            dots_.push_back(dot_);
            dot_ = v;
          } else {
            pc = code + op.a;
          }
          break;
        }
        case Op::Kind::EndWith:
          dot_ = dots_.back();
          dots_.pop_back();
          pc = code + op.a;
          break;
        case Op::Kind::Range:
          switch (range(*op.node)) {
            case Start::Failed: return std::move(error_);
            case Start::Empty: pc = code + op.a; break;
            case Start::Loop: break;
          }
          break;
        case Op::Kind::Next: {
          Loop& l = loops_.back();
          if (++l.index < l.size) {
            bind(l);
            pc = code + op.a;
            break;
          }
          dot_ = l.outerDot;
          if (l.coll.kind() == Value::Kind::Map) entries_.resize(l.entriesBase);
          loops_.pop_back();
          pc = code + op.b;
          break;
        }
        case Op::Kind::Jump: pc = code + op.a; break;
        case Op::Kind::Call:
          if (!call(op, pc)) return std::move(error_);
          code = inst_->code.data();
          pc = code;
          break;
        case Op::Kind::Enter:
          if (!enter(op)) return std::move(error_);
          break;
        case Op::Kind::Leave:
          if (!op.dotField) {
            dot_ = dots_.back();
            dots_.pop_back();
          }
          inst_ = op.callee;
          --depth_;
          break;
        case Op::Kind::Return:
          if (frames_.empty()) return {};
          {
            const Frame& f = frames_.back();
            varTop_ = varBase_;
            inst_ = f.inst;
            pc = f.pc;
            varBase_ = f.varBase;
            dot_ = f.dot;
            frames_.pop_back();
          }
          code = inst_->code.data();
          --depth_;
          break;
      }
    }
  }

 private:
  void bind(const Loop& l) {
    Value key, elem;
    if (l.coll.kind() == Value::Kind::Map) {
      const auto& e = entries_[l.entriesBase + l.index];
      key = Value::text(e.first);
      elem = e.second;
    } else {
      key = Value::integer(static_cast<std::int64_t>(l.index));
      const TypeInfo& t = *l.coll.type();
      elem = l.items ? Value::record(l.items + l.index * t.stride, *t.itemType)
                     : l.coll.at(l.index);
    }
    dot_ = elem;
    if (l.range->keySlot >= 0) vars_[varBase_ + l.range->keySlot] = key;
    if (l.range->elemSlot >= 0) vars_[varBase_ + l.range->elemSlot] = elem;
  }

  // The failure names the template that is executing, which is the callee inside a call.
  [[gnu::cold]] [[gnu::noinline]] bool fail(Place p, std::string_view action,
                                            std::string_view desc) {
    const Template& t = *inst_->tmpl;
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

  [[gnu::cold]] [[gnu::noinline]] Value noField(const Expr& e, const std::string& name,
                                                const Value& v) {
    if (v.kind() == Value::Kind::Absent)
      fail(e.place, e.source, "can't evaluate field " + name + " of an absent value");
    else
      fail(e.place, e.source,
           "can't evaluate field " + name + " in type " + std::string(v.typeName()));
    return {};
  }

  [[gnu::cold]] [[gnu::noinline]] std::string fieldFailure(const Expr& e) {
    noField(e, e.fields[0].name, dot_);
    return std::move(error_);
  }

  // The value of e, kept in registers; on failure sets failed_ and the error.
  Value eval(const Expr& e) {
    Value v;
    switch (e.kind) {
      case Expr::Kind::Dot: v = dot_; break;
      case Expr::Kind::Var: v = vars_[varBase_ + e.slot]; break;
      case Expr::Kind::Str: v = Value::text(e.str); break;
      case Expr::Kind::Int: v = Value::integer(e.num); break;
    }
    for (const FieldStep& fs : e.fields) {
      if (v.kind() == Value::Kind::Record) {
        const FieldInfo* hit = lookupField(v, fs);
        if (!hit) return noField(e, fs.name, v);
        v = hit->get(v.data());
      } else if (v.kind() == Value::Kind::Map) {
        v = v.type()->lookup(v.data(), fs.name);
      } else {
        return noField(e, fs.name, v);
      }
    }
    return v;
  }

  [[gnu::cold]] [[gnu::noinline]] bool tooDeep(const Node& n) {
    return fail(n.place, n.source,
                "exceeded maximum template depth (" + std::to_string(kMaxDepth) + ")");
  }

  // The checks of a call and its argument, as the caller.
  bool callArg(const Node& n, Value& arg) {
    if (depth_ >= kMaxDepth) return tooDeep(n);
    if (n.hasArg) {
      arg = eval(n.expr);
      if (failed_) return false;
    }
    return true;
  }

  // A call whose callee's steps follow: the same checks, depth and failures as call. A callee
  // given the dot itself leaves the dot as it found it (its blocks restore theirs), so there is
  // nothing to save.
  bool enter(const Op& op) {
    if (op.dotField) {
      if (depth_ >= kMaxDepth) return tooDeep(*op.node);
    } else {
      Value arg;
      if (!callArg(*op.node, arg)) return false;
      dots_.push_back(dot_);
      dot_ = arg;
    }
    inst_ = op.callee;
    ++depth_;
    return true;
  }

  // Enters the callee of op, to resume at `resume` when it returns.
  bool call(const Op& op, const Op* resume) {
    const Node& n = *op.node;
    const Instance* callee = op.callee;
    if (!callee) {
      std::string desc = "no such template ";
      text::appendQuoted(desc, n.text);
      return fail(n.place, n.source, desc);
    }
    Value arg;
    if (!callArg(n, arg)) return false;
    frames_.emplace_back(inst_, resume, varBase_, dot_);
    // Slots above a call's are left as they were: each variable is bound before it is read.
    auto base = static_cast<std::uint32_t>(varTop_);
    varTop_ += callee->tmpl->slots;
    if (vars_.size() < varTop_) vars_.resize(varTop_);
    vars_[base] = arg;
    ++depth_;
    inst_ = callee;
    varBase_ = base;
    dot_ = arg;
    return true;
  }

  enum class Start { Failed, Empty, Loop };

  // Starts the loop of n, or binds its variables for {{else}} when there is nothing to visit.
  Start range(const Node& n) {
    Value coll = eval(n.expr);
    if (failed_) return Start::Failed;
    std::size_t size = 0, base = entries_.size();
    switch (coll.kind()) {
      case Value::Kind::Absent: break;
      case Value::Kind::List: size = coll.size(); break;
      case Value::Kind::Map:
        for (auto& e : coll.entries()) entries_.push_back(std::move(e));
        size = entries_.size() - base;
        break;
      default:
        fail(n.expr.place, n.expr.source,
             "range can't iterate over " + std::string(coll.typeName()));
        return Start::Failed;
    }
    if (size == 0) {
      // The loop's variables stay in scope in {{else}}; they hold nothing there.
      if (n.keySlot >= 0) vars_[varBase_ + n.keySlot] = Value();
      if (n.elemSlot >= 0) vars_[varBase_ + n.elemSlot] = Value();
      return Start::Empty;
    }
    loops_.emplace_back(&n, coll, size, base, dot_);
    if (coll.kind() == Value::Kind::List && coll.type()->items)
      loops_.back().items = static_cast<const char*>(coll.type()->items(coll.data()));
    bind(loops_.back());
    return Start::Loop;
  }

  Sink out_;
  std::string error_;
  std::vector<Frame>& frames_;
  std::vector<Loop>& loops_;
  std::vector<Value>& dots_;
  std::vector<Value>& vars_;
  std::vector<std::pair<std::string_view, Value>>& entries_;
  const Instance* inst_ = nullptr;  // the template executing
  std::uint32_t varBase_ = 0;       // its slot 0
  Value dot_;
  bool failed_ = false;      // error_ holds the failure
  std::size_t varTop_ = 0;   // slots in use; vars_ may hold more
  std::size_t depth_ = 0;
};

}  // namespace

void compile(Instance& inst) {
  inst.code.clear();
  compileList(inst, inst.tmpl->body, inst.code);
  Op end;
  end.kind = Op::Kind::Return;
  inst.code.push_back(std::move(end));
  // The texts move into one buffer where each has the padding that the block copies read.
  std::string all;
  std::vector<std::size_t> at;
  auto add = [&](const char* p, std::size_t n) {
    at.push_back(all.size());
    if (n) all.append(p, n);
    all.append(Sink::kPad, '\0');
  };
  for (const Op& op : inst.code) {
    add(op.text, op.len);
    add(op.tail, op.tailLen);
  }
  // Every thread reads them: they get cache lines of their own, shared with nothing written.
  constexpr std::size_t kLine = 64;
  std::string& pad = inst.padded;
  pad.assign(all.size() + 2 * kLine, '\0');
  auto addr = reinterpret_cast<std::uintptr_t>(pad.data());
  char* base = pad.data() + (kLine - addr % kLine) % kLine;
  std::memcpy(base, all.data(), all.size());
  std::size_t k = 0;
  for (Op& op : inst.code) {
    op.text = base + at[k++];
    op.tail = base + at[k++];
  }
}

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
