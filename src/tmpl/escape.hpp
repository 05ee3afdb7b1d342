// Contextual escaping: the HTML context automaton that follows template text, and the escapers
// that make a value safe for the place where it lands. What drives it (branches, loops, template
// calls) lives with the executor; this header is the contract between the two.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tmpl/sink.hpp"
#include "tmpl/value.hpp"

namespace tmpl::esc {

// One escaping step applied to a value's output. The first escaper of a chain sees the Value;
// the later ones see the text that the previous one produced.
enum class Escaper : std::uint8_t {
  Html,          // element text and RCDATA
  AttrQuoted,    // attribute value in double or single quotes
  AttrUnquoted,  // attribute value without quotes; empty value becomes the unsafe-value marker
  UrlFilter,     // refuses schemes other than http, https, mailto
  UrlNormalize,  // URL text before '?' or '#'
  UrlEscape,     // URL text after '?' or '#'
  JsValue,       // a value in script code: HTML-safe JSON
  JsString,      // a value inside a quoted script string
  JsRegexp,      // a value inside a regular expression literal
  JsTemplate,    // a value inside a template literal
  CssValue,      // a value in style code: written only when harmless
  CssString,     // a value inside a quoted CSS string
  AttrName,      // a value that forms an attribute name: plain names only, else the marker
  Drop,          // a value inside a comment, which is removed: writes nothing
};

// The fixed word written in place of a value that has no safe form in its place.
inline constexpr std::string_view kUnsafeMarker = "ZgotmplZ";

// Where in the HTML a point of template text lies. Quoting, URL part and script position are
// kept beside the state rather than multiplied into it.
enum class State : std::uint8_t {
  Text,         // element text
  RCDATA,       // content of textarea / title: only the element's end tag is markup
  TagName,      // a tag name cut off by the end of a text: a value here would extend it
  Tag,          // inside a tag, where an attribute name may start
  AttrName,     // an attribute name that may go on in the next text: a value here is refused
  AfterName,    // after an attribute name, before any '='
  BeforeValue,  // after '=', before the value
  Attr,         // a plain attribute value
  URL,          // an attribute value that holds a URL
  JS,           // script code
  JSDqStr,      // "..." in script
  JSSqStr,      // '...' in script
  JSTmplLit,    // `...` in script
  JSRegexp,     // /.../ in script
  JSBlockCmt,   // /* ... */ in script: values write nothing
  JSLineCmt,    // // ..., <!-- ..., --> ... in script: values write nothing
  CSS,          // style code
  CSSDqStr,     // "..." in style
  CSSSqStr,     // '...' in style
  CSSDqURL,     // url("...") in style
  CSSSqURL,     // url('...') in style
  CSSURL,       // url(...) in style, unquoted
  CSSBlockCmt,  // /* ... */ in style: values write nothing
  CSSLineCmt,   // // ... in style: values write nothing
  HTMLCmt,      // <!-- ... --> in element text: removed with everything in it
  Decl,         // <!DOCTYPE ...>: a value here is refused
};

// How the attribute value around the point is delimited.
enum class Delim : std::uint8_t { None, DoubleQuote, SingleQuote, Unquoted };

// Which part of a URL the point is in, as far as the template text tells.
enum class UrlPart : std::uint8_t {
  None,      // nothing but white space so far: a value here must pass the scheme check
  PreQuery,  // before any '?' or '#'
  Query,     // after a '?' or '#'
  Unknown,   // branches disagree: a value here is refused
};

// In script code: what a '/' would start.
enum class JsCtx : std::uint8_t { Regexp, DivOp, Unknown };

// The kind of the attribute being parsed, from its name.
enum class AttrKind : std::uint8_t { None, Plain, URL, Script, Style, Srcdoc };

// The element whose tag or content the point is in, where it changes the parsing.
enum class Element : std::uint8_t { None, Script, Style, Textarea, Title };

// The context at a point of template text. Regular value: copy, compare with ==.
struct Context {
  State state = State::Text;
  Delim delim = Delim::None;
  UrlPart urlPart = UrlPart::None;
  JsCtx jsCtx = JsCtx::Regexp;
  AttrKind attr = AttrKind::None;
  Element element = Element::None;
  bool cmtNewline = false;  // the block comment under way has spanned lines
  bool reClass = false;     // inside [...] of a regular expression
  // One entry per open ${ of a template literal: the count of '{' open inside it.
  std::string jsBraces;
  std::string error;  // non-empty: the analysis failed here; this is the description

  bool operator==(const Context& o) const = default;
  bool failed() const { return !error.empty(); }
  // Human-readable form for error texts, e.g. "{stateAttr delimDoubleQuote attrPlain}".
  std::string describe() const;
};

// The kind of an attribute from its name (any letter case).
AttrKind attrKind(std::string_view name);

// The context at the start of every template that is rendered directly: element text.
Context initialContext();

// Moves the context over raw template text, appending to `out` the text as it is written:
// HTML comments removed, comments in scripts and styles replaced, a stray '<' as "&lt;".
// Returns a failed context when the text cannot be followed.
Context advanceText(const Context& c, std::string_view raw, std::string& out);

// An output action at context c: fills `chain` with the escapers for that place and returns the
// context after the value (or a failed context, e.g. when the part of a URL cannot be told).
Context escapeAction(const Context& c, std::vector<Escaper>& chain);

// The context where branches that end in a and b meet; failed when they cannot be reconciled.
Context join(const Context& a, const Context& b);

// Empty when a template rendered directly may end in context c (element text); else the
// description of why not (ends inside a tag, an attribute, a comment, ...).
std::string endError(const Context& c);

// Writes the value through the escaper chain. The value's plain text form is printValue's.
void applyEscapers(std::span<const Escaper> chain, const Value& v, std::string& out);
// The same, one escaper after the other without folding: the reference for the folded forms.
void applyEach(std::span<const Escaper> chain, const Value& v, std::string& out);

// A whole chain as one pass over a value's plain text form.
using TextWriter = void (*)(std::string_view text, Sink& out);
// The folded form of a chain, or null when it has none (a chain that starts with JsValue needs
// the value itself; some rare chains are left to run step by step).
TextWriter fold(std::span<const Escaper> chain);
// Whether the folded chain writes every decimal integer (digits, maybe a leading '-') as it is.
bool keepsIntegers(TextWriter w);

// The escaping of one output action, prepared once by the analysis.
struct Plan {
  std::vector<Escaper> chain;
  TextWriter text = nullptr;   // fold(chain)
  bool plainIntegers = false;  // keepsIntegers(text)
};
Plan makePlan(std::vector<Escaper> chain);

// The number of decimal digits of u (1 for 0).
inline std::size_t decimalDigits(std::uint64_t u) {
  static constexpr std::uint64_t kPowers[] = {1,
                                              10,
                                              100,
                                              1000,
                                              10000,
                                              100000,
                                              1000000,
                                              10000000,
                                              100000000,
                                              1000000000,
                                              10000000000,
                                              100000000000,
                                              1000000000000,
                                              10000000000000,
                                              100000000000000,
                                              1000000000000000,
                                              10000000000000000,
                                              100000000000000000,
                                              1000000000000000000,
                                              10000000000000000000u};
  // Short numbers by comparisons alone, which need no load; then log10 from the bit length, one
  // too small at most.
  if (u < 10000) return u < 100 ? (u < 10 ? 1 : 2) : (u < 1000 ? 3 : 4);
  auto t = static_cast<std::size_t>((64 - std::countl_zero(u)) * 1233) >> 12;
  return t + (u >= kPowers[t] ? 1 : 0);
}

// The decimal digits of i, two at a time, written in place: digits stored and then copied
// again would be read back before the stores land, a stall longer than the work.
inline void writeInteger(std::int64_t i, Sink& out) {
  static constexpr char kPairs[] =
      "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243444546474849"
      "5051525354555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";
  auto u = static_cast<std::uint64_t>(i);
  std::size_t sign = 0;
  if (i < 0) {
    u = 0 - u;
    sign = 1;
  }
  std::size_t n = sign + decimalDigits(u);
  char* const d = out.room(n);
  char* b = d + n;
  while (u >= 100) {
    b -= 2;
    std::memcpy(b, kPairs + 2 * (u % 100), 2);
    u /= 100;
  }
  if (u >= 10) {
    b -= 2;
    std::memcpy(b, kPairs + 2 * u, 2);
  } else {
    *--b = static_cast<char>('0' + u);
  }
  if (sign != 0) *d = '-';
  out.advance(n);
}

// Writes v as applyEscapers(p.chain, v, out) does.
void writeValue(const Plan& p, const Value& v, Sink& out);
inline void write(const Plan& p, Value v, Sink& out) {
  if (p.text && v.kind() == Value::Kind::Text)
    p.text(v.asText(), out);
  else if (p.plainIntegers && v.kind() == Value::Kind::Int)
    writeInteger(v.asInt(), out);
  else
    writeValue(p, v, out);
}

// The plain text form of a value: a text as its bytes, an integer as decimal digits, a boolean
// as true/false, the absent value as nothing; records, lists and maps in a bracketed form.
void printValue(const Value& v, std::string& out);

}  // namespace tmpl::esc
