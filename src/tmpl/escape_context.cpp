// The escaping context as a value: its readable form, attribute kinds, joins of branches, the
// escaper chain that each place gets, and where a template may end.
#include <array>
#include <string>

#include "tmpl/escape.hpp"

namespace tmpl::esc {

namespace {

// Works out which escapers a template value needs from the context it stands in, and which context
// holds after it. escapeAction fills the chain and returns the next context, join merges the
// contexts in which two branches end, and endError judges the final one. attrKind sorts attribute
// names into the kinds from which escapeAction picks a URL, script or style state. Contexts come
// in by reference and go out as new values, so no state is shared. An error travels inside the
// context: join and escapeAction hand a failed one on as it is, which keeps its first message.
constexpr std::array kStateNames = {
    "stateText",      "stateRCDATA",      "stateTagName",     "stateTag",        "stateAttrName",
    "stateAfterName", "stateBeforeValue", "stateAttr",        "stateURL",        "stateJS",
    "stateJSDqStr",   "stateJSSqStr",     "stateJSTmplLit",   "stateJSRegexp",   "stateJSBlockCmt",
    "stateJSLineCmt", "stateCSS",         "stateCSSDqStr",    "stateCSSSqStr",   "stateCSSDqURL",
    "stateCSSSqURL",  "stateCSSURL",      "stateCSSBlockCmt", "stateCSSLineCmt", "stateHTMLCmt",
    "stateDecl"};
// Catches a state added without a name, but not a changed order: each name must stand at the index
// of its enumerator.
static_assert(kStateNames.size() == static_cast<std::size_t>(State::Decl) + 1);

constexpr std::array kDelimNames = {"delimNone", "delimDoubleQuote", "delimSingleQuote",
                                    "delimSpaceOrTagEnd"};
constexpr std::array kUrlNames = {"urlPartNone", "urlPartPreQuery", "urlPartQueryOrFrag",
                                  "urlPartUnknown"};
constexpr std::array kJsNames = {"jsCtxRegexp", "jsCtxDivOp", "jsCtxUnknown"};
constexpr std::array kAttrNames = {"attrNone",   "attrPlain", "attrURL",
                                   "attrScript", "attrStyle", "attrSrcdoc"};
constexpr std::array kElementNames = {"elementNone", "elementScript", "elementStyle",
                                      "elementTextarea", "elementTitle"};

// Indexes without a bounds check, so each table needs an entry for every enumerator it is used
// with.
template <class A, class E>
const char* name(const A& names, E e) {
  return names[static_cast<std::size_t>(e)];
}

bool isUrlState(State s) {
  return s == State::URL || s == State::CSSDqURL || s == State::CSSSqURL || s == State::CSSURL;
}

// States after which what a '/' starts still matters.
bool isJsState(State s) {
  return s == State::JS || s == State::JSBlockCmt || s == State::JSLineCmt;
}

// Only the error is set; the other fields stay as they were, so describe() still shows where it
// happened.
Context failure(const Context& c, std::string desc) {
  Context f = c;
  f.error = std::move(desc);
  return f;
}

// Must come after the script, style or URL escapers: a browser decodes the attribute's references
// first, so their escaping has to be the outermost layer. Outside an attribute value delim is None
// and nothing is added.
void pushAttrEscaper(const Context& c, std::vector<Escaper>& chain) {
  if (c.delim == Delim::DoubleQuote || c.delim == Delim::SingleQuote)
    chain.push_back(Escaper::AttrQuoted);
  else if (c.delim == Delim::Unquoted)
    chain.push_back(Escaper::AttrUnquoted);
}

}  // namespace

// Leaves out fields that have their first enumerator, so a double-quoted href past its start reads
// {stateURL delimDoubleQuote urlPartPreQuery attrURL}.
std::string Context::describe() const {
  std::string s = "{";
  s += name(kStateNames, state);
  if (delim != Delim::None) (s += ' ') += name(kDelimNames, delim);
  if (urlPart != UrlPart::None) (s += ' ') += name(kUrlNames, urlPart);
  // In a script state, no name here means that a '/' would start a regular expression.
  if (jsCtx != JsCtx::Regexp) (s += ' ') += name(kJsNames, jsCtx);
  if (attr != AttrKind::None) (s += ' ') += name(kAttrNames, attr);
  if (element != Element::None) (s += ' ') += name(kElementNames, element);
  if (cmtNewline) s += " multiline";
  if (reClass) s += " inCharClass";
  // Tells only whether the stack is empty, so contexts that differ just in their open braces print
  // alike.
  if (!jsBraces.empty()) s += " inTemplateSubstitution";
  if (!error.empty()) (s += " error: ") += error;
  s += '}';
  return s;
}

Context initialContext() { return Context{}; }

// Strips one prefix from the lower-cased name, then tests from the strictest kind down:
// "xlink:href" becomes "href" and is a URL, "data-onclick" becomes "onclick" and is a script. The
// order matters, since "onsrc" must be caught as a script before the search for "src".
AttrKind attrKind(std::string_view full) {
  std::string n(full);
  for (char& ch : n)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  std::string_view reduced = n;
  bool xmlnsPrefix = false;
  // Only one prefix goes: after "data-" a colon is left alone, so "data-x:href" is reduced to
  // "x:href" and ends as Plain.
  if (reduced.starts_with("data-")) {
    reduced.remove_prefix(5);
  } else if (auto colon = reduced.find(':'); colon != std::string_view::npos) {
    xmlnsPrefix = reduced.substr(0, colon) == "xmlns";
    reduced.remove_prefix(colon + 1);
  }
  if (reduced.starts_with("on")) return AttrKind::Script;
  if (reduced == "style") return AttrKind::Style;
  // srcdoc holds a whole document: attribute escaping alone would be decoded back into markup.
  if (reduced == "srcdoc") return AttrKind::Srcdoc;
  // Whole names only, and inside this function it hides the table of URL part names above.
  static constexpr std::string_view kUrlNames[] = {
      "action", "archive",    "background", "cite",   "classid",  "codebase",
      "data",   "formaction", "href",       "icon",   "longdesc", "manifest",
      "poster", "profile",    "src",        "usemap", "xmlns"};
  for (std::string_view u : kUrlNames)
    if (reduced == u) return AttrKind::URL;
  // A namespace declaration such as "xmlns:svg" has a URL as its value, though "svg" itself says
  // nothing of it.
  if (xmlnsPrefix) return AttrKind::URL;
  // Guesses for custom names: "data-imgsrc" or "avatar_url" is treated as a URL, while srclang and
  // srcset are exempt although they contain "src".
  if (reduced != "srclang" && reduced != "srcset" &&
      (reduced.find("src") != std::string_view::npos ||
       reduced.find("uri") != std::string_view::npos ||
       reduced.find("url") != std::string_view::npos))
    return AttrKind::URL;
  return AttrKind::Plain;
}

// Equal contexts join as they are. Otherwise one field may be loosened, urlPart in URL states or
// jsCtx in script states, and everything else must match, or the join fails.
Context join(const Context& a, const Context& b) {
  if (a.failed()) return a;
  if (b.failed()) return b;
  if (a == b) return a;
  Context x = a, y = b;
  if (isUrlState(x.state)) {
    // Still at the start on one way: checking the next value's scheme there too only refuses more.
    const bool startOrPath = (x.urlPart == UrlPart::None && y.urlPart == UrlPart::PreQuery) ||
                             (x.urlPart == UrlPart::PreQuery && y.urlPart == UrlPart::None);
    // None with PreQuery gives None; PreQuery with Query gives Unknown. Unknown is no error yet:
    // escapeAction refuses it only when a value is placed there.
    x.urlPart = y.urlPart = startOrPath ? UrlPart::None : UrlPart::Unknown;
    if (x == y) return x;
    x.urlPart = a.urlPart;
    y.urlPart = b.urlPart;
  }
  if (isJsState(x.state)) {
    // One branch may end after an operand and the other after an operator. A value is still
    // accepted in this context, and escapeAction then sets DivOp again.
    x.jsCtx = y.jsCtx = JsCtx::Unknown;
    if (x == y) return x;
  }
  return failure(a, "branches end in different contexts: " + a.describe() + ", " + b.describe());
}

// An empty result means that the template may end here, which holds for Text alone.
std::string endError(const Context& c) {
  if (c.failed()) return c.error;
  switch (c.state) {
    case State::Text: return {};
    case State::HTMLCmt: return "ends inside an HTML comment: " + c.describe();
    case State::Decl: return "ends inside a declaration: " + c.describe();
    case State::TagName:
    case State::Tag:
    case State::AttrName:
    case State::AfterName:
    case State::BeforeValue: return "ends inside a tag: " + c.describe();
    default: break;
  }
  // The states left over occur both in attributes and in elements such as script; the delimiter
  // tells which.
  if (c.delim != Delim::None) return "ends inside an attribute value: " + c.describe();
  return "ends in a non-text context: " + c.describe();
}

// Lists the escapers in the order they are to be applied. The chain is cleared first, so on
// failure the caller gets an empty one, and the returned context is the input unless a case
// changes it.
Context escapeAction(const Context& c, std::vector<Escaper>& chain) {
  chain.clear();
  if (c.failed()) return c;
  Context after = c;
  switch (c.state) {
    case State::Text:
    case State::RCDATA: chain.push_back(Escaper::Html); return after;
    case State::TagName: return failure(c, "a value cannot extend a tag name: " + c.describe());
    case State::AttrName:
      return failure(c, "a value cannot stand inside an attribute name: " + c.describe());
    case State::Decl:
      return failure(c, "a value cannot stand inside a declaration: " + c.describe());
    case State::Tag:
    case State::AfterName:
      // The value forms a whole attribute name; what follows must not extend it.
      chain.push_back(Escaper::AttrName);
      // A second value right after this one therefore meets the AttrName case and is refused. The
      // kind is Plain because the name itself is unknown until the template runs.
      after.state = State::AttrName;
      after.attr = AttrKind::Plain;
      return after;
    case State::BeforeValue: {
      // The value begins an unquoted attribute value.
      Context v = c;
      v.delim = Delim::Unquoted;
      v.urlPart = UrlPart::None;
      v.jsCtx = JsCtx::Regexp;
      switch (c.attr) {
        case AttrKind::URL: v.state = State::URL; break;
        case AttrKind::Script: v.state = State::JS; break;
        case AttrKind::Style: v.state = State::CSS; break;
        // Srcdoc lands here too, and the Attr case then refuses it.
        default: v.state = State::Attr; break;
      }
      // Recurses once at most, as no branch leaves BeforeValue in v. For <a href={{.}}> the chain
      // becomes UrlFilter, UrlNormalize, AttrUnquoted, and the returned context is inside the
      // unquoted value.
      return escapeAction(v, chain);
    }
    case State::Attr:
      if (c.attr == AttrKind::Srcdoc)
        return failure(c, "a value cannot stand inside a srcdoc attribute: " + c.describe());
      pushAttrEscaper(c, chain);
      return after;
    case State::URL:
    case State::CSSDqURL:
    case State::CSSSqURL:
    case State::CSSURL:
      switch (c.urlPart) {
        case UrlPart::None:
          // The URL still starts here for a value that follows: `{{.A}}{{.B}}` with "java"
          // and "script:..." must not make a scheme that no single value had.
          chain.push_back(Escaper::UrlFilter);
          chain.push_back(Escaper::UrlNormalize);
          break;
        case UrlPart::PreQuery: chain.push_back(Escaper::UrlNormalize); break;
        case UrlPart::Query: chain.push_back(Escaper::UrlEscape); break;
        case UrlPart::Unknown:
          chain.clear();
          return failure(c, "cannot tell which part of the URL this value is in: " + c.describe());
      }
      pushAttrEscaper(c, chain);
      return after;
    case State::JS:
      chain.push_back(Escaper::JsValue);
      pushAttrEscaper(c, chain);
      // The value is an operand, so a '/' after it divides: {{.}} / 2.
      after.jsCtx = JsCtx::DivOp;
      return after;
    case State::JSDqStr:
    case State::JSSqStr: chain.push_back(Escaper::JsString); break;
    case State::JSTmplLit: chain.push_back(Escaper::JsTemplate); break;
    case State::JSRegexp: chain.push_back(Escaper::JsRegexp); break;
    case State::CSS: chain.push_back(Escaper::CssValue); break;
    case State::CSSDqStr:
    case State::CSSSqStr: chain.push_back(Escaper::CssString); break;
    case State::JSBlockCmt:
    case State::JSLineCmt:
    case State::CSSBlockCmt:
    case State::CSSLineCmt:
    // The value is not written at all, so no attribute escaper is needed either.
    case State::HTMLCmt: chain.push_back(Escaper::Drop); return after;
  }
  // Shared end of the string, template, regexp and style cases: in onclick="f('{{.}}')" the chain
  // is JsString, then AttrQuoted.
  pushAttrEscaper(c, chain);
  return after;
}

}  // namespace tmpl::esc
