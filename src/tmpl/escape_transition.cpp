// The automaton that moves the escaping context over template text, and the rewrites of that
// text: comments removed, a stray '<' written as "&lt;".
#include <string>

#include "tmpl/escape.hpp"
#include "tmpl/escape_detail.hpp"

namespace tmpl::esc {

using namespace detail;

namespace {

// Walks raw template text with a copy of the caller's context and appends the rewritten text to an
// output string. Each step takes the text and an index, consumes from there, updates the context
// and returns the next index. Attribute values and element contents are first cut off at their
// end, and the script, style or URL inside the slice is then followed by steps of its own. A
// construct that is still open when the text runs out stays in the returned context, so the next
// text must start from that one. A failure is stored in the context and ends the loops.
constexpr std::size_t npos = std::string_view::npos;

bool isTagNameEnd(char c) { return isHtmlSpace(c) || c == '/' || c == '>'; }
bool isAttrNameEnd(char c) { return isHtmlSpace(c) || c == '/' || c == '>' || c == '='; }

// Hands the same context back, so that a caller can record the failure and return in one
// statement. The steps that return an index give s.size() after it.
Context& fail(Context& c, std::string desc) {
  c.error = std::move(desc);
  return c;
}

// The prefix test ignores case and the length makes it exact: "SCRIPT" is Script, while "scripts"
// has 7 characters and is None.
Element elementOf(std::string_view name) {
  if (startsWithFold(name, 0, "script") && name.size() == 6) return Element::Script;
  if (startsWithFold(name, 0, "style") && name.size() == 5) return Element::Style;
  if (startsWithFold(name, 0, "textarea") && name.size() == 8) return Element::Textarea;
  if (startsWithFold(name, 0, "title") && name.size() == 5) return Element::Title;
  return Element::None;
}

std::string_view elementName(Element e) {
  switch (e) {
    case Element::Script: return "script";
    case Element::Style: return "style";
    case Element::Textarea: return "textarea";
    case Element::Title: return "title";
    case Element::None: break;
  }
  return {};
}

// Back to the plain inside of a tag, keeping only the element that the tag opens.
void leaveAttribute(Context& c) {
  // The reset clears the attribute kind, quote, URL part and script state together. The element
  // must outlive it, because the tag's '>' chooses the content's state by it.
  Element e = c.element;
  c = Context{};
  c.state = State::Tag;
  c.element = e;
}

// Where the element's content ends: "</name" followed by white space, '/', '>' or the end of
// the text (the next text may close the tag).
std::size_t findEndTag(std::string_view s, std::size_t from, std::string_view name) {
  for (std::size_t p = s.find("</", from); p != npos; p = s.find("</", p + 1)) {
    std::size_t e = p + 2 + name.size();
    // The test for the end comes first, so s[e] is not read past the text. With "script",
    // "</scripts>" is passed over because 's' ends no name, and the search goes on one byte later.
    if (startsWithFold(s, p + 2, name) && (e == s.size() || isTagNameEnd(s[e]))) return p;
  }
  return npos;
}

// A script line terminator at s[i]: its length, or 0.
std::size_t jsLineTerminator(std::string_view s, std::size_t i) {
  if (s[i] == '\n' || s[i] == '\r') return 1;
  // U+2028 and U+2029 in UTF-8. Near the end of the text compare takes the bytes that are left, so
  // a shorter rest does not match.
  if (s.compare(i, 3, "\xE2\x80\xA8") == 0 || s.compare(i, 3, "\xE2\x80\xA9") == 0) return 3;
  return 0;
}

// Bytes from 0x80 on count as part of a name, which keeps UTF-8 letters in one word. The line
// terminators and the no-break space are made of such bytes too, so callers must test for those
// first.
bool isJsIdentByte(char c) {
  return isAsciiAlnum(c) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// Keywords after which a '/' starts a regular expression rather than a division.
bool precedesRegexp(std::string_view w) {
  // Whole words, with case: after "return" a '/' opens a regular expression, after "returns" or
  // "total" it divides.
  static constexpr std::string_view kWords[] = {
      "await",      "break", "case",   "continue", "delete", "do",     "else", "finally", "in",
      "instanceof", "new",   "return", "throw",    "try",    "typeof", "void", "yield"};
  for (std::string_view k : kWords)
    if (w == k) return true;
  return false;
}

// ---- URLs ----

void trackUrl(Context& c, std::string_view content) {
  // The part moves from None to PreQuery to Query and not back within one value. "/find" gives
  // PreQuery and a later "?q=" gives Query, while "?q=" at the very start goes straight to Query.
  if (c.urlPart == UrlPart::Query) return;
  // Browsers drop every control byte and blank before a URL, not only HTML white space: a value
  // after them still starts the URL.
  std::size_t k = 0;
  while (k < content.size() && static_cast<unsigned char>(content[k]) <= 0x20) ++k;
  if (k == content.size()) return;
  if (content.find_first_of("?#", k) != npos)
    c.urlPart = UrlPart::Query;
  else if (c.urlPart == UrlPart::None)
    c.urlPart = UrlPart::PreQuery;
}

// ---- Scripts ----

std::size_t jsCode(Context& c, std::string_view s, std::size_t i, std::string& out) {
  char ch = s[i];
  if (std::size_t n = jsLineTerminator(s, i); n || isHtmlSpace(ch) || ch == '\v') {
    n = n ? n : 1;
    out.append(s.substr(i, n));
    return i + n;
  }
  // Must come before the identifier case, which would take both bytes as part of a word and change
  // jsCtx.
  if (s.compare(i, 2, "\xC2\xA0") == 0) {  // no-break space
    out.append(s.substr(i, 2));
    return i + 2;
  }
  char next = i + 1 < s.size() ? s[i + 1] : '\0';
  switch (ch) {
    // Inside literals what a '/' would start does not matter: one form joins branches.
    case '"':
      c.state = State::JSDqStr;
      c.jsCtx = JsCtx::Regexp;
      break;
    case '\'':
      c.state = State::JSSqStr;
      c.jsCtx = JsCtx::Regexp;
      break;
    case '`':
      c.state = State::JSTmplLit;
      c.jsCtx = JsCtx::Regexp;
      break;
    case '/':
      // Nothing is appended for the opener, so the comment disappears from the output together
      // with its body.
      if (next == '/') {
        c.state = State::JSLineCmt;
        return i + 2;
      }
      if (next == '*') {
        c.state = State::JSBlockCmt;
        c.cmtNewline = false;
        return i + 2;
      }
      // Guessing wrong would read code as a pattern or a pattern as code, and all that follows
      // would be misjudged. This is reached after "++" or "--".
      if (c.jsCtx == JsCtx::Unknown) {
        fail(c, "'/' could start a division or a regular expression: " + c.describe());
        return s.size();
      }
      // After an operand the '/' divides and another operand is due, so in "a / /b/" the second
      // slash opens a regular expression.
      if (c.jsCtx == JsCtx::Regexp) {
        c.state = State::JSRegexp;
        c.reClass = false;
      } else {
        c.jsCtx = JsCtx::Regexp;
      }
      break;
    case '<':
      // Scripts in browsers treat "<!--" as the start of a one-line comment, so it is dropped like
      // "//".
      if (s.compare(i, 4, "<!--") == 0) {
        c.state = State::JSLineCmt;
        return i + 4;
      }
      c.jsCtx = JsCtx::Regexp;
      break;
    case '-':
    case '+':
      // The jsCtx test keeps "x-->0" whole: after x it is DivOp, so the text is read as a
      // decrement and a comparison.
      if (ch == '-' && c.jsCtx == JsCtx::Regexp && s.compare(i, 3, "-->") == 0) {
        c.state = State::JSLineCmt;
        return i + 3;
      }
      if (next == ch) {
        // x++ / y or ++ /re/.lastIndex: only the code around tells.
        out.append(s.substr(i, 2));
        c.jsCtx = JsCtx::Unknown;
        return i + 2;
      }
      c.jsCtx = JsCtx::Regexp;
      break;
    case '{':
      // jsBraces holds one byte for each open "${", counting the plain braces open inside it.
      // Outside template literals it is empty and braces are not counted.
      if (!c.jsBraces.empty()) {
        // The count is a single byte. One more would wrap to 0, and the next '}' would then pass
        // for the end of the "${".
        if (static_cast<unsigned char>(c.jsBraces.back()) == 255) {
          fail(c, "braces nested too deeply in a template literal");
          return s.size();
        }
        c.jsBraces.back() = static_cast<char>(c.jsBraces.back() + 1);
      }
      c.jsCtx = JsCtx::Regexp;
      break;
    case '}':
      if (!c.jsBraces.empty()) {
        // In "${ {a:1} }" the "${" pushes 0 and '{' makes it 1. The first '}' brings it back to 0,
        // and the second finds 0, pops it and resumes the literal.
        if (c.jsBraces.back() == 0) {
          c.jsBraces.pop_back();
          c.state = State::JSTmplLit;
          c.jsCtx = JsCtx::Regexp;
          break;
        }
        c.jsBraces.back() = static_cast<char>(c.jsBraces.back() - 1);
      }
      c.jsCtx = JsCtx::Regexp;
      break;
    case ')':
    case ']': c.jsCtx = JsCtx::DivOp; break;
    default:
      if (isJsIdentByte(ch)) {
        std::size_t j = i;
        // The stops are sequences whose bytes pass isJsIdentByte. The same sequences were ruled
        // out at i above, so j moves at least one byte and the caller's loop makes progress.
        // Numbers come this way too, so "12 / 3" divides.
        while (j < s.size() && isJsIdentByte(s[j]) && !jsLineTerminator(s, j) &&
               s.compare(j, 2, "\xC2\xA0") != 0)
          ++j;
        std::string_view word = s.substr(i, j - i);
        out.append(word);
        c.jsCtx = precedesRegexp(word) ? JsCtx::Regexp : JsCtx::DivOp;
        return j;
      }
      // Other punctuation, such as '=', ',' or ';', leaves an operand due, so a '/' after it opens
      // a regular expression.
      c.jsCtx = JsCtx::Regexp;
      break;
  }
  out += ch;
  return i + 1;
}

std::size_t jsQuoted(Context& c, std::string_view s, std::size_t i, std::string& out) {
  const char quote = c.state == State::JSDqStr ? '"' : '\'';
  // find_first_of reads this as a C string, hence the '\0' at the end.
  const char stops[] = {quote, '\\', '\0'};
  std::size_t p = s.find_first_of(stops, i);
  if (p == npos) {
    out.append(s.substr(i));
    return s.size();
  }
  // The backslash takes the next byte with it, so an escaped quote does not end the string. The
  // minimum keeps the index inside the text when the backslash is its last byte.
  if (s[p] == '\\') {
    std::size_t e = std::min(p + 2, s.size());
    out.append(s.substr(i, e - i));
    return e;
  }
  out.append(s.substr(i, p + 1 - i));
  c.state = State::JS;
  c.jsCtx = JsCtx::DivOp;
  return p + 1;
}

std::size_t jsTemplate(Context& c, std::string_view s, std::size_t i, std::string& out) {
  std::size_t p = s.find_first_of("`\\$", i);
  if (p == npos) {
    out.append(s.substr(i));
    return s.size();
  }
  if (s[p] == '\\') {
    std::size_t e = std::min(p + 2, s.size());
    out.append(s.substr(i, e - i));
    return e;
  }
  // A '$' without '{' is plain literal text, and the state stays as it is.
  if (s[p] == '$') {
    if (p + 1 < s.size() && s[p + 1] == '{') {
      out.append(s.substr(i, p + 2 - i));
      // A fresh count for this "${". Literals nested in it push their own on top, and jsCode pops
      // each at its matching '}'.
      c.jsBraces.push_back('\0');
      c.state = State::JS;
      c.jsCtx = JsCtx::Regexp;
      return p + 2;
    }
    out.append(s.substr(i, p + 1 - i));
    return p + 1;
  }
  // The closing backtick makes the literal a finished operand. If it stood inside another
  // literal's "${", that count is on top of jsBraces again.
  out.append(s.substr(i, p + 1 - i));
  c.state = State::JS;
  c.jsCtx = JsCtx::DivOp;
  return p + 1;
}

std::size_t jsRegexp(Context& c, std::string_view s, std::size_t i, std::string& out) {
  std::size_t p = s.find_first_of("\\[]/", i);
  if (p == npos) {
    out.append(s.substr(i));
    return s.size();
  }
  switch (s[p]) {
    case '\\': {
      std::size_t e = std::min(p + 2, s.size());
      out.append(s.substr(i, e - i));
      return e;
    }
    case '[': c.reClass = true; break;
    case ']': c.reClass = false; break;
    default:
      // A '/' inside a character class is an ordinary character. In "/[/]/" the '[' sets reClass,
      // the second slash is passed over, ']' clears it and the third slash ends the pattern.
      if (!c.reClass) {
        c.state = State::JS;
        c.jsCtx = JsCtx::DivOp;
      }
      break;
  }
  out.append(s.substr(i, p + 1 - i));
  return p + 1;
}

bool hasJsLineTerminator(std::string_view s) {
  for (std::size_t k = 0; k < s.size(); ++k)
    if (jsLineTerminator(s, k)) return true;
  return false;
}

std::size_t jsBlockComment(Context& c, std::string_view s, std::size_t i, std::string& out) {
  std::size_t p = s.find("*/", i);
  std::string_view body = s.substr(i, p == npos ? npos : p - i);
  // Added to the flag rather than assigned, since the comment may span several texts and a line
  // break in an earlier one still counts.
  if (hasJsLineTerminator(body)) c.cmtNewline = true;
  if (p == npos) return s.size();
  // Keeps the tokens apart, and a line break where automatic semicolons may depend on it.
  out += c.cmtNewline ? '\n' : ' ';
  c.cmtNewline = false;
  c.state = State::JS;
  return p + 2;
}

std::size_t jsLineComment(Context& c, std::string_view s, std::size_t i) {
  // The body is skipped without output. Without a line break the state stays, and the comment goes
  // on into the next text.
  for (std::size_t k = i; k < s.size(); ++k) {
    if (jsLineTerminator(s, k)) {
      c.state = State::JS;
      return k;  // the line break itself is code
    }
  }
  return s.size();
}

// ---- Styles ----

std::size_t cssCode(Context& c, std::string_view s, std::size_t i, std::string& out) {
  std::size_t p = s.find_first_of("\"'/(\\", i);
  if (p == npos) {
    out.append(s.substr(i));
    return s.size();
  }
  out.append(s.substr(i, p - i));
  char next = p + 1 < s.size() ? s[p + 1] : '\0';
  switch (s[p]) {
    case '"': c.state = State::CSSDqStr; break;
    case '\'': c.state = State::CSSSqStr; break;
    case '\\': {
      std::size_t e = std::min(p + 2, s.size());
      out.append(s.substr(p, e - p));
      return e;
    }
    case '/':
      if (next == '*') {
        c.state = State::CSSBlockCmt;
        return p + 2;
      }
      if (next == '/') {
        c.state = State::CSSLineCmt;
        return p + 2;
      }
      break;
    case '(':
      // Any name ending in "url" is taken for url(): stricter escaping is the safe mistake.
      if (p >= 3 && startsWithFold(s, p - 3, "url")) {
        out += '(';
        std::size_t k = p + 1;
        while (k < s.size() && isHtmlSpace(s[k])) out += s[k++];
        c.urlPart = UrlPart::None;
        // The quote decides how the URL ends: at the same quote, or for a bare URL at ')' or white
        // space.
        if (k < s.size() && (s[k] == '"' || s[k] == '\'')) {
          c.state = s[k] == '"' ? State::CSSDqURL : State::CSSSqURL;
          out += s[k];
          return k + 1;
        }
        c.state = State::CSSURL;
        return k;
      }
      break;
  }
  out += s[p];
  return p + 1;
}

// Strings, and url() whose URL part is followed as well.
std::size_t cssQuoted(Context& c, std::string_view s, std::size_t i, std::string& out) {
  const bool url = c.state == State::CSSDqURL || c.state == State::CSSSqURL;
  const char quote = (c.state == State::CSSDqStr || c.state == State::CSSDqURL) ? '"' : '\'';
  const char stops[] = {quote, '\\', '\n', '\r', '\f', '\0'};
  std::size_t p = s.find_first_of(stops, i);
  // The piece to copy ends after an escaped pair, before a stop, or at the end of the text. After
  // a pair the state is unchanged, and inner calls again for the rest.
  std::size_t e = p == npos ? s.size() : s[p] == '\\' ? std::min(p + 2, s.size()) : p;
  // Has to run before urlPart is reset below, and while the state is still that of a URL.
  if (url) trackUrl(c, s.substr(i, e - i));
  out.append(s.substr(i, e - i));
  if (p == npos || s[p] == '\\') return e;
  c.state = State::CSS;
  c.urlPart = UrlPart::None;
  if (s[p] == quote) {
    out += quote;
    return p + 1;
  }
  return p;  // an unescaped line break ends the string
}

std::size_t cssUnquotedUrl(Context& c, std::string_view s, std::size_t i, std::string& out) {
  std::size_t p = s.find_first_of(") \t\n\f\r\\", i);
  std::size_t e = p == npos ? s.size() : s[p] == '\\' ? std::min(p + 2, s.size()) : p;
  trackUrl(c, s.substr(i, e - i));
  out.append(s.substr(i, e - i));
  // With "/a?b)" trackUrl reaches Query, then the state returns to CSS and urlPart to None. The
  // ')' or white space is not consumed, so cssCode copies it.
  if (p == npos || s[p] == '\\') return e;
  c.state = State::CSS;
  c.urlPart = UrlPart::None;
  return p;
}

std::size_t cssBlockComment(Context& c, std::string_view s, std::size_t i, std::string& out) {
  std::size_t p = s.find("*/", i);
  if (p == npos) return s.size();
  out += ' ';
  c.state = State::CSS;
  return p + 2;
}

std::size_t cssLineComment(Context& c, std::string_view s, std::size_t i) {
  std::size_t p = s.find_first_of("\n\r\f", i);
  if (p == npos) return s.size();
  c.state = State::CSS;
  return p;
}

// Follows the script, style or URL inside an attribute value or an element's content, which
// the caller has already cut off where the value or content ends.
void inner(Context& c, std::string_view s, std::string& out) {
  std::size_t i = 0;
  // A step may return the index it was given, as when a line comment meets its line break at once,
  // but it has then changed the state, so the loop cannot stall.
  while (i < s.size() && !c.failed()) {
    switch (c.state) {
      case State::URL:
        trackUrl(c, s.substr(i));
        out.append(s.substr(i));
        return;
      case State::JS: i = jsCode(c, s, i, out); break;
      case State::JSDqStr:
      case State::JSSqStr: i = jsQuoted(c, s, i, out); break;
      case State::JSTmplLit: i = jsTemplate(c, s, i, out); break;
      case State::JSRegexp: i = jsRegexp(c, s, i, out); break;
      case State::JSBlockCmt: i = jsBlockComment(c, s, i, out); break;
      case State::JSLineCmt: i = jsLineComment(c, s, i); break;
      case State::CSS: i = cssCode(c, s, i, out); break;
      case State::CSSDqStr:
      case State::CSSSqStr:
      case State::CSSDqURL:
      case State::CSSSqURL: i = cssQuoted(c, s, i, out); break;
      case State::CSSURL: i = cssUnquotedUrl(c, s, i, out); break;
      case State::CSSBlockCmt: i = cssBlockComment(c, s, i, out); break;
      case State::CSSLineCmt: i = cssLineComment(c, s, i); break;
      default:  // plain attribute text
        out.append(s.substr(i));
        return;
    }
  }
}

// Depends on the order of the enumerators: the states of attribute values and of script and style
// content must lie together from Attr to CSSLineCmt.
bool isValueState(State s) { return s >= State::Attr && s <= State::CSSLineCmt; }

// ---- HTML ----

std::size_t attrValue(Context& c, std::string_view s, std::size_t i, std::string& out) {
  // The end is looked for in the raw text, before any decoding, so "&quot;" inside a double-quoted
  // value does not close it.
  std::size_t end;
  if (c.delim == Delim::DoubleQuote)
    end = s.find('"', i);
  else if (c.delim == Delim::SingleQuote)
    end = s.find('\'', i);
  else
    end = s.find_first_of(" \t\n\f\r>", i);
  std::string_view chunk = s.substr(i, end == npos ? npos : end - i);
  if (c.state != State::Attr && chunk.find('&') != npos) {
    // The browser decodes character references before it reads the script, style or URL.
    std::string decoded = decodeEntities(chunk);
    std::string rewritten;
    inner(c, decoded, rewritten);
    // If nothing was removed, the chunk goes out as written, with its own references. Otherwise
    // the decoded text must be escaped again: its quotes, which were "&quot;" before, could end
    // the value.
    if (rewritten == decoded)
      out.append(chunk);
    else if (c.delim == Delim::Unquoted)
      escapeAttrUnquoted(rewritten, out);
    else
      escapeHtml(rewritten, out);
  } else {
    inner(c, chunk, out);
  }
  // Without an end the value continues in the next text, so delim and the inner state must
  // survive.
  if (c.failed() || end == npos) return s.size();
  leaveAttribute(c);
  if (s[end] == '"' || s[end] == '\'') {
    out += s[end];
    return end + 1;
  }
  return end;  // white space or '>' belongs to the tag
}

std::size_t elementContent(Context& c, std::string_view s, std::size_t i, std::string& out) {
  // The end tag is searched for before the script is followed, so "</script>" ends the element
  // even inside a string literal, as it does in browsers.
  std::size_t end = findEndTag(s, i, elementName(c.element));
  std::string_view chunk = s.substr(i, end == npos ? npos : end - i);
  // In a textarea or title a '<' that does not begin the end tag is text, so "<b>" is written
  // "&lt;b>".
  if (c.state == State::RCDATA) {
    for (char ch : chunk) {
      if (ch == '<')
        out += "&lt;";
      else
        out += ch;
    }
  } else {
    inner(c, chunk, out);
  }
  if (c.failed() || end == npos) return s.size();
  c = Context{};  // the end tag is read as element text
  return end;
}

std::size_t text(Context& c, std::string_view s, std::size_t i, std::string& out) {
  std::size_t p = s.find('<', i);
  if (p == npos) {
    out.append(s.substr(i));
    return s.size();
  }
  out.append(s.substr(i, p - i));
  const std::size_t n = s.size();
  char next = p + 1 < n ? s[p + 1] : '\0';
  if (next == '!' && s.compare(p, 4, "<!--") == 0) {
    std::size_t k = p + 4;
    if (k < n && s[k] == '>') return k + 1;        // <!-->
    // k can equal n here; compare accepts that position and finds no match.
    if (s.compare(k, 2, "->") == 0) return k + 2;  // <!--->
    c.state = State::HTMLCmt;
    return k;
  }
  if (next == '!' && startsWithFold(s, p + 2, "doctype")) {
    // The word after "<!" is left for declaration, which copies it along with the rest up to '>'.
    out += "<!";
    c.state = State::Decl;
    return p + 2;
  }
  std::size_t nameStart = 0;
  bool end = false;
  if (isAsciiAlpha(next)) {
    nameStart = p + 1;
  } else if (next == '/' && p + 2 < n && isAsciiAlpha(s[p + 2])) {
    nameStart = p + 2;
    end = true;
  } else {
    out += "&lt;";  // begins no tag, comment or declaration
    return p + 1;
  }
  std::size_t k = nameStart;
  while (k < n && !isTagNameEnd(s[k])) ++k;
  out.append(s.substr(p, k - p));
  // An end tag gets None, so that the '>' of "</script>" leads back to Text and does not open
  // script content again.
  c.element = end ? Element::None : elementOf(s.substr(nameStart, k - nameStart));
  // A name that touches the end of the text might be continued by what follows. TagName lets
  // advanceText check the first byte of the next text.
  c.state = k == n ? State::TagName : State::Tag;
  return k;
}

std::size_t tag(Context& c, std::string_view s, std::size_t i, std::string& out) {
  char ch = s[i];
  if (isHtmlSpace(ch) || ch == '/') {
    out += ch;
    return i + 1;
  }
  if (ch == '>') {
    out += ch;
    // Saved across the reset, since it both selects the content's state and tells elementContent
    // which end tag to look for.
    Element e = c.element;
    c = Context{};
    c.element = e;
    switch (e) {
      case Element::Script: c.state = State::JS; break;
      case Element::Style: c.state = State::CSS; break;
      case Element::Textarea:
      case Element::Title: c.state = State::RCDATA; break;
      case Element::None: c.state = State::Text; break;
    }
    return i + 1;
  }
  std::size_t k = i + 1;  // a leading '=' belongs to the name
  while (k < s.size() && !isAttrNameEnd(s[k])) ++k;
  std::string_view name = s.substr(i, k - i);
  out.append(name);
  // Recorded now because beforeValue picks the state of the value by it, possibly in a later text.
  c.attr = attrKind(name);
  c.state = k == s.size() ? State::AttrName : State::AfterName;
  return k;
}

std::size_t afterName(Context& c, std::string_view s, std::size_t i, std::string& out) {
  char ch = s[i];
  if (isHtmlSpace(ch)) {
    out += ch;
    return i + 1;
  }
  if (ch == '=') {
    out += ch;
    c.state = State::BeforeValue;
    return i + 1;
  }
  // The attribute has no value, as in "<input disabled>". The byte is not consumed, so tag reads
  // it again.
  c.state = State::Tag;  // '>', '/' or the next attribute
  c.attr = AttrKind::None;
  return i;
}

std::size_t beforeValue(Context& c, std::string_view s, std::size_t i, std::string& out) {
  char ch = s[i];
  if (isHtmlSpace(ch)) {
    out += ch;
    return i + 1;
  }
  if (ch == '>') {
    c.state = State::Tag;
    c.attr = AttrKind::None;
    return i;
  }
  // An unquoted value includes this byte, so the index moves past it for a quote alone.
  std::size_t next = i;
  if (ch == '"' || ch == '\'') {
    out += ch;
    c.delim = ch == '"' ? Delim::DoubleQuote : Delim::SingleQuote;
    next = i + 1;
  } else {
    c.delim = Delim::Unquoted;
  }
  // Leftovers of an earlier value must not leak into this one. A script value starts where an
  // operand is due, so a '/' there opens a regular expression.
  c.urlPart = UrlPart::None;
  c.jsCtx = JsCtx::Regexp;
  switch (c.attr) {
    case AttrKind::URL: c.state = State::URL; break;
    case AttrKind::Script: c.state = State::JS; break;
    case AttrKind::Style: c.state = State::CSS; break;
    default: c.state = State::Attr; break;
  }
  return next;
}

std::size_t htmlComment(Context& c, std::string_view s, std::size_t i) {
  std::size_t a = s.find("-->", i), b = s.find("--!>", i);
  if (a == npos && b == npos) return s.size();
  c.state = State::Text;
  // npos is the largest value, so the comparison also picks the right end when one of the two is
  // absent. Nothing is written for the comment.
  return a <= b ? a + 3 : b + 4;
}

std::size_t declaration(Context& c, std::string_view s, std::size_t i, std::string& out) {
  std::size_t p = s.find('>', i);
  if (p == npos) {
    out.append(s.substr(i));
    return s.size();
  }
  out.append(s.substr(i, p + 1 - i));
  c.state = State::Text;
  return p + 1;
}

}  // namespace

Context advanceText(const Context& from, std::string_view raw, std::string& out) {
  Context c = from;
  std::size_t i = 0;
  while (i < raw.size() && !c.failed()) {
    // Must precede the element test: inside an attribute of a script tag both delim and element
    // are set, and the value has to end at its quote and not at "</script".
    if (c.delim != Delim::None && isValueState(c.state)) {
      i = attrValue(c, raw, i, out);
      continue;
    }
    if (c.element != Element::None && (c.state == State::RCDATA || isValueState(c.state))) {
      i = elementContent(c, raw, i, out);
      continue;
    }
    switch (c.state) {
      case State::Text: i = text(c, raw, i, out); break;
      case State::TagName:
        // After "<a" at the end of one text, a next text starting with "b" is an error, while a
        // blank, '/' or '>' goes on. The byte is left for the Tag state.
        if (!isTagNameEnd(raw[i]))
          return fail(c, "a tag name cannot go on after an action: " + c.describe());
        c.state = State::Tag;
        break;
      case State::AttrName:
        if (!isAttrNameEnd(raw[i]))
          return fail(c, "an attribute name cannot go on after an action: " + c.describe());
        c.state = State::AfterName;
        break;
      case State::Tag: i = tag(c, raw, i, out); break;
      case State::AfterName: i = afterName(c, raw, i, out); break;
      case State::BeforeValue: i = beforeValue(c, raw, i, out); break;
      case State::HTMLCmt: i = htmlComment(c, raw, i); break;
      case State::Decl: i = declaration(c, raw, i, out); break;
      default: return fail(c, "no transition from this context: " + c.describe());
    }
  }
  return c;
}

}  // namespace tmpl::esc
