// Running a value through its escaper chain at execution time, the chains folded into one pass,
// and the plain text form of values.
#include <array>
#include <charconv>

#include "tmpl/escape.hpp"
#include "tmpl/escape_detail.hpp"

namespace tmpl::esc {

namespace detail {

// <p {{.}}="x"> with `onclick` or `href`: ZgotmplZ; a plain name such as `title` passes.
void attrName(std::string_view s, Sink& out) {
  bool ok = !s.empty();
  for (char c : s) ok = ok && (isAsciiAlnum(c) || c == '-' || c == '_');
  if (ok && attrKind(s) == AttrKind::Plain)
    out.append(s);
  else
    out += kUnsafeMarker;
}

}  // namespace detail

using namespace detail;

namespace {

// Decimal digits of an integer, in a buffer of the caller's.
std::string_view digits(std::int64_t i, std::array<char, 24>& buf) {
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), i);
  return {buf.data(), static_cast<std::size_t>(r.ptr - buf.data())};
}

void attrUnquoted(std::string_view s, Sink& out) {
  if (s.empty())
    out += kUnsafeMarker;  // else the next attribute would become this one's value
  else
    escapeAttrUnquoted(s, out);
}

void drop(std::string_view, Sink&) {}

TextWriter writerOf(Escaper e) {
  switch (e) {
    case Escaper::Html:
    case Escaper::AttrQuoted: return escapeHtml;
    case Escaper::AttrUnquoted: return attrUnquoted;
    case Escaper::UrlFilter: return urlFilter;
    case Escaper::UrlNormalize: return urlNormalize;
    case Escaper::UrlEscape: return urlEscape;
    case Escaper::JsValue: return nullptr;
    case Escaper::JsString: return jsString;
    case Escaper::JsRegexp: return jsRegexp;
    case Escaper::JsTemplate: return jsTemplate;
    case Escaper::CssValue: return cssValue;
    case Escaper::CssString: return cssString;
    case Escaper::AttrName: return attrName;
    case Escaper::Drop: return drop;
  }
  return nullptr;
}

void applyText(Escaper e, std::string_view s, Sink& out) {
  if (e == Escaper::JsValue)
    jsValue(Value::text(s), out);
  else
    writerOf(e)(s, out);
}

// The plain text form of a value that is not a text, in `num` or `buf`.
std::string_view plainText(const Value& v, std::array<char, 24>& num, std::string& buf) {
  switch (v.kind()) {
    case Value::Kind::Text: return v.asText();
    case Value::Kind::Absent: return {};
    case Value::Kind::Int: return digits(v.asInt(), num);
    case Value::Kind::Bool: return v.asBool() ? "true" : "false";
    default:
      buf.clear();
      printValue(v, buf);
      return buf;
  }
}

}  // namespace

void printValue(const Value& v, std::string& out) {
  switch (v.kind()) {
    case Value::Kind::Absent: return;
    case Value::Kind::Text: out.append(v.asText()); return;
    case Value::Kind::Int: {
      std::array<char, 24> num;
      out.append(digits(v.asInt(), num));
      return;
    }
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

// The chains that output actions get in attributes, folded. What each first step writes holds
// nothing that the later ones change, or only what the folded form changes at once.
TextWriter fold(std::span<const Escaper> chain) {
  using E = Escaper;
  // A value in a comment writes nothing: not even its plain text form is needed.
  if (chain.size() == 1) return chain[0] == E::Drop ? nullptr : writerOf(chain[0]);
  if (chain.size() == 2 && chain[1] == E::AttrQuoted) {
    switch (chain[0]) {
      case E::UrlNormalize: return urlNormalizeHtml;
      // Their escapes leave no byte that the HTML escaping changes.
      case E::UrlEscape: return urlEscape;
      case E::JsString: return jsString;
      case E::JsRegexp: return jsRegexp;
      case E::JsTemplate: return jsTemplate;
      default: return nullptr;
    }
  }
  if (chain.size() == 3 && chain[0] == E::UrlFilter && chain[1] == E::UrlNormalize &&
      chain[2] == E::AttrQuoted)
    return urlFilterNormalizeHtml;
  return nullptr;
}

namespace {

// One escaper after the other, each but the last into a buffer of its own.
void each(std::span<const Escaper> chain, const Value& v, Sink& out) {
  if (chain.empty()) {
    thread_local std::string plain;
    plain.clear();
    printValue(v, plain);
    out += plain;
    return;
  }
  if (chain[0] == Escaper::Drop) return;
  // Scratch space per thread keeps the per-value path free of allocations once warm.
  thread_local std::array<std::string, 3> buf;
  std::string_view in;
  if (chain[0] != Escaper::JsValue && v.kind() == Value::Kind::Text) {
    in = v.asText();
  } else if (chain[0] != Escaper::JsValue) {
    buf[2].clear();
    printValue(v, buf[2]);
    in = buf[2];
  }
  std::size_t cur = 0;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    bool last = i + 1 == chain.size();
    std::string& b = buf[cur];
    if (!last) b.clear();
    {
      Sink own(b);
      Sink& t = last ? out : own;
      if (i == 0 && chain[0] == Escaper::JsValue)
        jsValue(v, t);
      else
        applyText(chain[i], in, t);
    }
    in = b;
    cur = 1 - cur;
  }
}

}  // namespace

void applyEach(std::span<const Escaper> chain, const Value& v, std::string& out) {
  Sink k(out);
  each(chain, v, k);
}

bool keepsIntegers(TextWriter w) {
  // Each changes only bytes other than digits and '-', and refuses no integer as a whole.
  for (TextWriter k : {TextWriter{escapeHtml}, TextWriter{attrUnquoted}, TextWriter{urlFilter},
                       TextWriter{urlNormalize}, TextWriter{urlEscape}, TextWriter{urlNormalizeHtml},
                       TextWriter{urlFilterNormalizeHtml}, TextWriter{jsString},
                       TextWriter{jsTemplate}, TextWriter{cssValue}, TextWriter{cssString}})
    if (w == k) return true;
  return false;
}

Plan makePlan(std::vector<Escaper> chain) {
  Plan p;
  p.text = fold(chain);
  p.plainIntegers = keepsIntegers(p.text);
  p.chain = std::move(chain);
  return p;
}

void writeValue(const Plan& p, const Value& v, Sink& out) {
  if (!p.text) {
    each(p.chain, v, out);
    return;
  }
  if (v.kind() == Value::Kind::Int && p.plainIntegers) {
    writeInteger(v.asInt(), out);
    return;
  }
  std::array<char, 24> num;
  thread_local std::string buf;
  p.text(plainText(v, num, buf), out);
}

void applyEscapers(std::span<const Escaper> chain, const Value& v, std::string& out) {
  Sink k(out);
  Plan p;
  p.text = fold(chain);
  if (!p.text) {
    each(chain, v, k);
    return;
  }
  p.plainIntegers = keepsIntegers(p.text);
  write(p, v, k);
}

}  // namespace tmpl::esc
