// Script escapers: values as HTML-safe JSON in code, and character escapes inside strings,
// template literals and regular expressions.
#include <charconv>

#include "text/json.hpp"
#include "tmpl/escape_detail.hpp"

namespace tmpl::esc::detail {

namespace {

// Writes template values into script code, either as whole JSON values or as text inside a literal
// that the template has opened. jsValue takes the first way through json, which recurses over
// lists, maps and records and sends each text and key through jsonString. jsString, jsTemplate and
// jsRegexp take the second way and share jsEscape, which adds no quotes or delimiters. All output
// is appended to the caller's sink.
void jsonString(std::string_view s, Sink& out) {
  // Kept between calls to reuse its memory. It is copied out before the function returns, so the
  // recursion in json never finds it half used.
  thread_local std::string buf;
  buf.clear();
  text::appendJsonStringHtmlSafe(buf, s);
  out += '"';
  out += buf;
  out += '"';
}

void json(const Value& v, Sink& out) {
  switch (v.kind()) {
    case Value::Kind::Absent: out += "null"; break;
    case Value::Kind::Text: jsonString(v.asText(), out); break;
    case Value::Kind::Int: {
      // The longest 64-bit number, -9223372036854775808, has 20 characters. Only those written are
      // then counted: -7 advances by 2.
      char* at = out.room(20);
      out.advance(static_cast<std::size_t>(std::to_chars(at, at + 20, v.asInt()).ptr - at));
      break;
    }
    case Value::Kind::Bool: out += v.asBool() ? "true" : "false"; break;
    case Value::Kind::List: {
      out += '[';
      for (std::size_t i = 0, n = v.size(); i < n; ++i) {
        if (i) out += ',';
        json(v.at(i), out);
      }
      out += ']';
      break;
    }
    case Value::Kind::Map: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.entries()) {
        if (!first) out += ',';
        first = false;
        jsonString(k, out);
        out += ':';
        json(e, out);
      }
      out += '}';
      break;
    }
    case Value::Kind::Record: {
      out += '{';
      bool first = true;
      // Fields appear in the order of the type's list, and an absent one is written as null, not
      // left out.
      for (const FieldInfo& f : v.type()->fields) {
        if (!first) out += ',';
        first = false;
        jsonString(f.name, out);
        out += ':';
        json(f.get(v.data()), out);
      }
      out += '}';
      break;
    }
  }
}

// String adds nothing to the common set, Template adds '$' and the braces, and Regexp adds the
// pattern operators.
enum class Mode { String, Template, Regexp };

// Shared by the three quoted forms; `mode` adds the characters special to each.
void jsEscape(std::string_view s, Sink& out, Mode mode) {
  // Start of the bytes not yet copied. For a<b the '<' first flushes "a", then its replacement is
  // written and run becomes 2; the last append brings "b".
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    std::string_view rep;
    // rep may point into this buffer, so it has to be appended before the iteration ends.
    char buf[7];
    switch (c) {
      case '\t': rep = "\\t"; break;
      case '\n': rep = "\\n"; break;
      case '\f': rep = "\\f"; break;
      case '\r': rep = "\\r"; break;
      // Written as a code, not as \", so that no raw quote is left for an HTML parser to take as
      // the end of an attribute.
      case '"': rep = "\\u0022"; break;
      case '&': rep = "\\u0026"; break;
      case '\'': rep = "\\u0027"; break;
      case '+': rep = "\\u002b"; break;
      // Breaks up "</script" and keeps a regular expression literal from ending early.
      case '/': rep = "\\/"; break;
      case '<': rep = "\\u003c"; break;
      case '>': rep = "\\u003e"; break;
      case '\\': rep = "\\\\"; break;
      case '`': rep = "\\u0060"; break;
      case 0xE2:
        // E2 80 A8 and E2 80 A9 are U+2028 and U+2029, which JavaScript counts as line ends. Other
        // sequences that begin with E2 stay in the run.
        if (i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
          out.append(s.substr(run, i - run));
          out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          // With the loop's own step this passes all three bytes.
          i += 2;
          run = i + 1;
        }
        continue;
      default:
        if (c < 0x20) {
          buf[0] = '\\';
          buf[1] = 'u';
          buf[2] = '0';
          buf[3] = '0';
          buf[4] = "0123456789abcdef"[c >> 4];
          buf[5] = "0123456789abcdef"[c & 0xF];
          rep = std::string_view(buf, 6);
        } else if (mode == Mode::Template && (c == '$' || c == '{' || c == '}')) {
          rep = c == '$' ? "\\u0024" : c == '{' ? "\\u007b" : "\\u007d";
        } else if (mode == Mode::Regexp) {
          // The slash, backslash and plus sign never get here, as the outer switch has already
          // replaced them.
          switch (c) {
            case '$': rep = "\\$"; break;
            case '(': rep = "\\("; break;
            case ')': rep = "\\)"; break;
            case '*': rep = "\\*"; break;
            case '.': rep = "\\."; break;
            case '?': rep = "\\?"; break;
            case '[': rep = "\\["; break;
            case ']': rep = "\\]"; break;
            case '^': rep = "\\^"; break;
            case '{': rep = "\\{"; break;
            case '|': rep = "\\|"; break;
            case '}': rep = "\\}"; break;
            case '-': rep = "\\u002d"; break;  // literal also inside [...]
            default: break;
          }
        }
        break;
    }
    if (rep.empty()) continue;
    out.append(s.substr(run, i - run));
    out.append(rep);
    run = i + 1;
  }
  out.append(s.substr(run));
}

}  // namespace

// <script>var x = {{.}};</script> with `</script><script>alert(1)//`:
// "\u003c/script\u003e\u003cscript\u003ealert(1)//"
void jsValue(const Value& v, Sink& out) {
  switch (v.kind()) {
    case Value::Kind::Absent:
    case Value::Kind::Int:
    case Value::Kind::Bool:
      // Blanks keep the value from running into the code around it: x- -1, return null.
      out += ' ';
      json(v, out);
      out += ' ';
      return;
    // Text, lists, maps and records bring their own quotes or brackets, so they need no blanks.
    default: json(v, out); return;
  }
}

// <script>var s = '{{.}}';</script> with `';alert(1)//`: \u0027;alert(1)\/\/
void jsString(std::string_view s, Sink& out) { jsEscape(s, out, Mode::String); }

// <script>var t = `{{.}}`;</script> with `${alert(1)}`: \u0024\u007balert(1)\u007d
void jsTemplate(std::string_view s, Sink& out) { jsEscape(s, out, Mode::Template); }

// <script>var r = /{{.}}/;</script> with `.*` matches literally: \.\*; an empty value would
// turn the literal into a line comment, so it is written as (?:).
void jsRegexp(std::string_view s, Sink& out) {
  if (s.empty()) {
    out += "(?:)";
    return;
  }
  jsEscape(s, out, Mode::Regexp);
}

}  // namespace tmpl::esc::detail
