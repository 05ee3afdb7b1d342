// Contextual escaping: provisional implementation (everything treated as element text).
#include "tmpl/escape.hpp"

namespace tmpl::esc {

std::string Context::describe() const { return "{stateText}"; }

Context initialContext() { return Context{}; }

// Appends to `out` without clearing it; Analysis::text empties the buffer before each call.
Context advanceText(const Context& c, std::string_view raw, std::string& out) {
  out.append(raw);
  return c;
}

Context escapeAction(const Context& c, std::vector<Escaper>& chain) {
  // Replaces whatever the chain held, and leaves it non-empty, since Analysis::output refuses an
  // empty chain.
  chain.assign({Escaper::Html});
  return c;
}

Context join(const Context& a, const Context& b) {
  if (a == b) return a;
  Context f = a;
  // A non-empty error is what makes failed() true; as == compares it too, this result never equals
  // an unfailed context, so a range body must end exactly where it began.
  f.error = "branches end in different contexts";
  return f;
}

std::string endError(const Context& c) { return c.error; }

void printValue(const Value& v, std::string& out) {
  switch (v.kind()) {
    case Value::Kind::Text: out.append(v.asText()); break;
    case Value::Kind::Int: out.append(std::to_string(v.asInt())); break;
    case Value::Kind::Bool: out.append(v.asBool() ? "true" : "false"); break;
    default: break;
  }
}

void applyEscapers(std::span<const Escaper>, const Value& v, std::string& out) {
  std::string s;
  printValue(v, s);
  // One pass over the plain text, so the '&' of a written entity is not escaped again: a<b gives
  // a&lt;b, not a&amp;lt;b.
  for (char ch : s) {
    switch (ch) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += ch;
    }
  }
}

}  // namespace tmpl::esc
