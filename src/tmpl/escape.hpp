// Contextual escaping: the HTML context automaton that follows template text, and the escapers
// that make a value safe for the place where it lands. The tree walk that drives it (branches,
// loops, template calls) lives with the executor; this header is the contract between the two.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
  CssString,     // a value inside a quoted CSS string or url()
  AttrName,      // a value that forms an attribute name
  Drop,          // a value inside an HTML comment: writes nothing
};

// The fixed word written in place of a value that has no safe form in its place.
inline constexpr std::string_view kUnsafeMarker = "ZgotmplZ";

// The context at a point of template text. Regular value: copy, compare with ==.
struct Context {
  // Filled in by the automaton; the fields are the automaton's own.
  std::uint8_t state = 0;
  std::uint8_t delim = 0;
  std::uint8_t urlPart = 0;
  std::uint8_t jsCtx = 0;
  std::uint8_t attr = 0;
  std::uint8_t element = 0;
  std::string error;  // non-empty: the analysis failed here; this is the description

  bool operator==(const Context& o) const = default;
  bool failed() const { return !error.empty(); }
  // Human-readable form for error texts, e.g. "{stateAttr delimDoubleQuote urlPartNone ...}".
  std::string describe() const;
};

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

// Empty when a template may end in context c; else the description of why not (ends inside a
// tag, an attribute, a comment, ...).
std::string endError(const Context& c);

// Writes the value through the escaper chain. The value's plain text form is printValue's.
void applyEscapers(std::span<const Escaper> chain, const Value& v, std::string& out);

// The plain text form of a value: a text as its bytes, an integer as decimal digits, a boolean
// as true/false, the absent value as nothing; records, lists and maps in a bracketed form.
void printValue(const Value& v, std::string& out);

}  // namespace tmpl::esc
