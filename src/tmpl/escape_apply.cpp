// Running a value through its escaper chain at execution time, and the plain text form of
// values.
#include <array>

#include "tmpl/escape.hpp"
#include "tmpl/escape_detail.hpp"

namespace tmpl::esc {

namespace detail {

// <p {{.}}="x"> with `onclick` or `href`: ZgotmplZ; a plain name such as `title` passes.
void attrName(std::string_view s, std::string& out) {
  bool ok = !s.empty();
  for (char c : s) ok = ok && (isAsciiAlnum(c) || c == '-' || c == '_');
  if (ok && attrKind(s) == AttrKind::Plain)
    out.append(s);
  else
    out += kUnsafeMarker;
}

}  // namespace detail

using namespace detail;

void printValue(const Value& v, std::string& out) {
  switch (v.kind()) {
    case Value::Kind::Absent: return;
    case Value::Kind::Text: out.append(v.asText()); return;
    case Value::Kind::Int: out += std::to_string(v.asInt()); return;
    case Value::Kind::Bool: out += v.asBool() ? "true" : "false"; return;
    case Value::Kind::List:
      out += '[';
      for (std::size_t i = 0, n = v.size(); i < n; ++i) {
        if (i) out += ' ';
        printValue(v.at(i), out);
      }
      out += ']';
      return;
    case Value::Kind::Map: {
      out += "map[";
      bool first = true;
      for (const auto& [k, e] : v.entries()) {
        if (!first) out += ' ';
        first = false;
        out.append(k);
        out += ':';
        printValue(e, out);
      }
      out += ']';
      return;
    }
    case Value::Kind::Record: {
      out += '{';
      bool first = true;
      for (const FieldInfo& f : v.type()->fields) {
        if (!first) out += ' ';
        first = false;
        printValue(f.get(v.data()), out);
      }
      out += '}';
      return;
    }
  }
}

namespace {

void applyText(Escaper e, std::string_view s, std::string& out) {
  switch (e) {
    case Escaper::Html:
    case Escaper::AttrQuoted: escapeHtml(s, out); return;
    case Escaper::AttrUnquoted:
      if (s.empty())
        out += kUnsafeMarker;  // else the next attribute would become this one's value
      else
        escapeAttrUnquoted(s, out);
      return;
    case Escaper::UrlFilter: urlFilter(s, out); return;
    case Escaper::UrlNormalize: urlNormalize(s, out); return;
    case Escaper::UrlEscape: urlEscape(s, out); return;
    case Escaper::JsValue: jsValue(Value::text(s), out); return;
    case Escaper::JsString: jsString(s, out); return;
    case Escaper::JsRegexp: jsRegexp(s, out); return;
    case Escaper::JsTemplate: jsTemplate(s, out); return;
    case Escaper::CssValue: cssValue(s, out); return;
    case Escaper::CssString: cssString(s, out); return;
    case Escaper::AttrName: attrName(s, out); return;
    case Escaper::Drop: return;
  }
}

}  // namespace

void applyEscapers(std::span<const Escaper> chain, const Value& v, std::string& out) {
  if (chain.empty()) {
    printValue(v, out);
    return;
  }
  if (chain[0] == Escaper::Drop) return;
  // Scratch space per thread keeps the per-value path free of allocations once warm.
  thread_local std::array<std::string, 2> buf;
  std::string_view in;
  std::size_t cur = 0;
  auto target = [&](std::size_t i) -> std::string& {
    if (i + 1 == chain.size()) return out;
    std::string& b = buf[cur];
    b.clear();
    return b;
  };
  {
    std::string& t = target(0);
    if (chain[0] == Escaper::JsValue) {
      jsValue(v, t);
    } else if (v.kind() == Value::Kind::Text) {
      applyText(chain[0], v.asText(), t);
    } else {
      std::string& p = buf[1 - cur];
      p.clear();
      printValue(v, p);
      applyText(chain[0], p, t);
    }
    if (chain.size() == 1) return;
    in = t;
    cur = 1 - cur;
  }
  for (std::size_t i = 1; i < chain.size(); ++i) {
    std::string& t = target(i);
    applyText(chain[i], in, t);
    in = t;
    cur = 1 - cur;
  }
}

}  // namespace tmpl::esc
