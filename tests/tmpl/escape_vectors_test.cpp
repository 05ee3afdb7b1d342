// Third-party data against the automaton: the html5lib tokenizer tests tell where tags,
// comments, doctypes and RCDATA / raw-text content end; hostile XSS payloads rendered in every
// place must never move the context that the template text alone sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "escape_harness.hpp"

namespace {

using esctest::after;
using nlohmann::json;
using tmpl::esc::Context;
using tmpl::esc::Element;
using tmpl::esc::State;

// The macro has to come from the build and name the directory that holds html5lib-tokenizer and
// xss.
const std::string kDir = CONTACTS_VECTORS_DIR;

// Binary mode keeps line ends and control bytes as they are in the data. A missing file is
// reported but not fatal here, because ASSERT cannot be used in a function that returns a value;
// the caller goes on with an empty string.
std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  EXPECT_TRUE(f) << "cannot read " << path;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Changes ASCII letters alone and keeps the length, so an offset found in the lowered copy is
// valid in the original string.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Gives the form in which the automaton writes plain text: '<' is replaced, '&' and '>' stay, so
// "a<b>" becomes "a&lt;b>".
std::string escapeLt(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '<' ? std::string("&lt;") : std::string(1, c);
  return out;
}

// ---- html5lib tokenizer ----

enum class End { Text, Tag, Comment, Doctype };

const char* name(End e) {
  switch (e) {
    case End::Text: return "text";
    case End::Tag: return "tag";
    case End::Comment: return "comment";
    case End::Doctype: return "doctype";
  }
  return "?";
}

// Whatever is not text, comment or doctype counts as a tag, script and style content included.
// That is sound only because the data state test skips inputs that open such elements.
End classify(const Context& c) {
  if (c.state == State::Text) return End::Text;
  if (c.state == State::HTMLCmt) return End::Comment;
  if (c.state == State::Decl) return End::Doctype;
  return End::Tag;
}

// A '<' that the tokenizer turns into a bogus comment: this automaton writes it as "&lt;"
// instead, so the tokenizer's reading of the original text no longer applies.
bool hasBogusComment(const std::string& s) {
  // Each '<' is looked at, even one inside an attribute value or a comment, so some usable tests
  // are skipped as well, but no bogus comment gets through.
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '<') continue;
    std::string rest = s.substr(i + 1);
    if (rest.starts_with("?")) return true;
    // A "</" at the very end of the input is plain text to the tokenizer, hence the demand for a
    // byte after the slash.
    if (rest.starts_with("/") &&
        !(rest.size() > 1 && std::isalpha(static_cast<unsigned char>(rest[1]))) && rest.size() > 1)
      return true;
    if (rest.starts_with("!") && !rest.starts_with("!--") && lower(rest.substr(0, 8)) != "!doctype")
      return true;
  }
  return false;
}

// The tokenizer tests run without a tree builder, so after a start tag such as script the expected
// tokens still follow the data state, while the automaton switches to the element's content. Such
// inputs cannot be compared. A token is an array with its kind first and, for tags, the name
// second.
bool opensRawText(const json& tokens) {
  static const char* kRaw[] = {"script", "style",   "textarea", "title",    "xmp",
                               "iframe", "noembed", "noframes", "noscript", "plaintext"};
  for (const json& t : tokens) {
    if (t[0] != "StartTag") continue;
    for (const char* r : kRaw)
      if (t[1] == r) return true;
  }
  return false;
}

bool hasError(const json& t, const char* code) {
  if (!t.contains("errors")) return false;
  for (const json& e : t["errors"])
    if (e["code"] == code) return true;
  return false;
}

std::vector<json> tokenizerTests() {
  std::vector<json> all;
  for (const char* f : {"test1.test", "test2.test", "test3.test", "test4.test", "domjs.test",
                        "contentModelFlags.test", "escapeFlag.test"}) {
    json d = json::parse(readFile(kDir + "/html5lib-tokenizer/" + f));
    // Inputs marked doubleEscaped hold a second layer of escapes in their strings and would have
    // to be decoded once more, so they are left out.
    for (json& t : d["tests"])
      if (!t.value("doubleEscaped", false)) all.push_back(std::move(t));
  }
  return all;
}

// A test without the key is meant for the data state; one with several states is to be run in each
// of them.
std::vector<std::string> statesOf(const json& t) {
  if (!t.contains("initialStates")) return {"Data state"};
  return t["initialStates"].get<std::vector<std::string>>();
}

TEST(EscapeVectors, TokenizerDataState) {
  int checked = 0;
  for (const json& t : tokenizerTests()) {
    std::vector<std::string> states = statesOf(t);
    if (std::find(states.begin(), states.end(), "Data state") == states.end()) continue;
    const std::string input = t["input"];
    const json& tokens = t["output"];
    if (hasBogusComment(input) || opensRawText(tokens)) continue;
    const std::string label = t["description"].get<std::string>() + ": " + input;

    // A doctype with a malformed rest ends at '>' too, but reports no error at the end.
    bool openDoctype = hasError(t, "eof-in-doctype") ||
                       (!tokens.empty() && tokens.back()[0] == "DOCTYPE" && !input.ends_with(">"));
    // The tokenizer's own errors at the end of input tell where it stopped: eof-in-comment, for
    // example, means that the automaton must be in a comment too. With none of them the input has
    // to end in element text.
    End want = hasError(t, "eof-in-tag")       ? End::Tag
               : hasError(t, "eof-in-comment") ? End::Comment
               : openDoctype                   ? End::Doctype
                                               : End::Text;
    std::string out;
    Context c = after(input, &out);
    ASSERT_FALSE(c.failed()) << label << ": " << c.error;
    EXPECT_STREQ(name(classify(c)), name(want)) << label;

    // Text and comments only: the text is what remains, with each '<' as "&lt;".
    bool textOnly = want != End::Tag && want != End::Doctype &&
                    input.find_first_of(std::string("&\r\0", 3)) == std::string::npos;
    std::string chars;
    for (const json& tok : tokens) {
      // Comment tokens add nothing, as the automaton removes comments too; any tag or doctype
      // token rules out the text comparison.
      if (tok[0] == "Character")
        chars += tok[1].get<std::string>();
      else if (tok[0] != "Comment")
        textOnly = false;
    }
    if (textOnly) {
      EXPECT_EQ(out, escapeLt(chars)) << label;
    }

    // One tag alone: it ends exactly at the last byte, and its text is left as it is.
    if (tokens.size() == 1 && (tokens[0][0] == "StartTag" || tokens[0][0] == "EndTag") &&
        input.ends_with(">") && want == End::Text) {
      EXPECT_EQ(out, input) << label;
      // Without its last byte the same input must still be inside the tag, which shows that the
      // '>' at the end closed it and no earlier one.
      EXPECT_STREQ(name(classify(after(input.substr(0, input.size() - 1)))), name(End::Tag))
          << label;
    }
    ++checked;
  }
  EXPECT_GT(checked, 0);  // the data set was found
}

// RCDATA is followed as a title element, raw text as a style element: the end tag is the
// element's own name, any letter case, followed by white space, '/' or '>'.
TEST(EscapeVectors, TokenizerRcdataAndRawText) {
  int checked = 0;
  for (const json& t : tokenizerTests()) {
    for (const std::string& state : statesOf(t)) {
      bool rcdata = state == "RCDATA state";
      if (!rcdata && state != "RAWTEXT state") continue;
      std::string input = t["input"];
      std::string last = t.value("lastStartTag", "");
      // The length 3 is needed because the literal contains a NUL. Inputs with '&', a carriage
      // return or NUL are skipped, since the tokenizer changes these in its tokens while the
      // automaton leaves text as written.
      if (input.find_first_of(std::string("&\r\0", 3)) != std::string::npos) continue;
      std::string elem = rcdata ? "title" : "style";
      // Give the element the tokenizer's name: replace the last start tag's name throughout.
      if (!last.empty() && last != elem) {
        // The lowered copy is edited in step with the input, so the search ignores case and
        // offsets keep matching even when the length changes, as from xmp to style.
        std::string l = lower(input);
        for (std::size_t p = l.find(last); p != std::string::npos; p = l.find(last, p + 1)) {
          input.replace(p, last.size(), elem);
          l.replace(p, last.size(), elem);
        }
      } else if (last.empty() && lower(input).find("</" + elem) != std::string::npos) {
        // With no last start tag the tokenizer takes every end tag as text, but the automaton
        // would close its element at this one.
        continue;
      }
      if (lower(input).ends_with("</" + elem)) continue;  // the next text might close it
      const std::string label = t["description"].get<std::string>() + " (" + state + "): " + input;

      std::string before;                       // the text up to the first appropriate end tag
      bool closes = hasError(t, "eof-in-tag");  // the end tag began
      // Only text before the closing tag counts. An end tag cut off by the end of input yields no
      // token, which is why closes starts from the error.
      for (const json& tok : t["output"]) {
        if (tok[0] == "EndTag" && !last.empty() && tok[1] == last) {
          closes = true;
          break;
        }
        if (tok[0] == "Character") before += tok[1].get<std::string>();
      }
      // The expected text can hold the old name as well, in a longer name that did not close the
      // element, so it gets the same replacement as the input.
      if (!last.empty() && last != elem) {
        for (std::size_t p = lower(before).find(last); p != std::string::npos;
             p = lower(before).find(last, p + elem.size()))
          before.replace(p, last.size(), elem);
      }
      // The context is built by hand and not by reading a start tag, so that out holds nothing but
      // the input's own text.
      Context start;
      start.state = rcdata ? State::RCDATA : State::CSS;
      start.element = rcdata ? Element::Title : Element::Style;
      std::string out;
      Context c = after(input, &out, start);
      ASSERT_FALSE(c.failed()) << label << ": " << c.error;
      // Strings, comments and URLs inside the style element still count as inside; the element is
      // left once its end tag has begun.
      bool inside = c.element == start.element && c.state != State::Text && c.state != State::Tag &&
                    c.state != State::TagName;
      EXPECT_EQ(!inside, closes) << label << " -> " << c.describe();
      // Style output is not compared, because comments are cut from it.
      if (rcdata) {
        std::string want = escapeLt(before);
        // A prefix is compared, since out goes on with the end tag and what follows it; the two
        // bytes after the prefix must then be an unescaped "</".
        EXPECT_EQ(out.substr(0, want.size()), want) << label;
        if (closes) {
          EXPECT_EQ(out.substr(want.size(), 2), "</") << label;
        }
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
}

// ---- hostile values ----

std::vector<std::string> hostileValues() {
  std::vector<std::string> v;
  const std::string h5 = readFile(kDir + "/xss/h5sc-vectors.txt");
  const std::string tail = "//[\"'`-->]]>]</div>";
  for (std::size_t p = h5.find("<div id=\""); p != std::string::npos;
       p = h5.find("<div id=\"", p + 1)) {
    std::size_t b = h5.find("\">", p);
    std::size_t e = h5.find(tail, b);
    // If either mark is absent from here on, a later block cannot have it either, so the loop can
    // stop.
    if (b == std::string::npos || e == std::string::npos) break;
    // The payload begins after the two bytes of "\">" and keeps the tail without its closing div
    // tag of 6 bytes. The tail has 19 bytes, so 13 stay; with b = 10 and e = 50 the payload starts
    // at 12 and is 51 bytes long.
    v.push_back(h5.substr(b + 2, e + tail.size() - 6 - (b + 2)));
  }
  std::istringstream owasp(readFile(kDir + "/xss/owasp-xss-filter-evasion.jsonl"));
  for (std::string line; std::getline(owasp, line);) {
    if (line.empty()) continue;
    std::string s = json::parse(line)["vector"];
    v.push_back(s);
    std::string u;
    for (std::size_t i = 0; i < s.size(); ++i) {
      // Drops the backslash alone; the bracket after it is added in the next round. Both spellings
      // are tested, the second just where it differs.
      if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '<' || s[i + 1] == '>')) continue;
      u += s[i];
    }
    if (u != s) v.push_back(u);
  }
  for (const char* f : {"patt-IntrudersXSS.txt", "patt-RSNAKE_XSS.txt", "patt-XSSDetection.txt",
                        "patt-XSS_Polyglots.txt"}) {
    std::istringstream in(readFile(kDir + "/xss/" + f));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) v.push_back(line);
  }
  return v;
}

// The URL part and jsCtx are left out because they may change within one place: /x and /x? differ
// in the part but are in the same attribute.
bool sameStructure(const Context& a, const Context& b) {
  return a.state == b.state && a.delim == b.delim && a.attr == b.attr && a.element == b.element;
}

TEST(EscapeVectors, HostileValuesStayInTheirPlace) {
  const std::vector<std::string> values = hostileValues();
  // Guards against a data set that is cut short or has changed its format, with which the loops
  // below would prove little.
  ASSERT_GT(values.size(), 500u);
  const char* places[] = {
      "<p>{{.}}</p>",
      "<textarea>{{.}}</textarea>",
      "<title>{{.}}</title>",
      "<p title=\"{{.}}\">x</p>",
      "<p title='{{.}}'>x</p>",
      "<p title={{.}}>x</p>",
      "<p {{.}}=\"x\">y</p>",
      "<a href=\"{{.}}\">x</a>",
      "<a href='/p/{{.}}'>x</a>",
      "<a href=/search?q={{.}}>x</a>",
      "<a href=\"mailto:{{.}}\">x</a>",
      "<iframe src={{.}}></iframe>",
      "<script>var v = {{.}};</script>",
      "<script>var s = \"{{.}}\";</script>",
      "<script>var s = '{{.}}';</script>",
      "<script>var t = `{{.}}`;</script>",
      "<script>var r = /{{.}}/;</script>",
      "<button onclick=\"f({{.}})\">x</button>",
      "<button onclick='f(\"{{.}}\")'>x</button>",
      "<button onclick=f({{.}})>x</button>",
      "<p style=\"color: {{.}}\">x</p>",
      "<style>p { color: {{.}} }</style>",
      "<style>p::after { content: '{{.}}' }</style>",
      "<style>p { background: url({{.}}) }</style>",
      "<p style='background: url(\"/i/{{.}}\")'>x</p>",
      "<!-- {{.}} --><p>x</p>",
      "<script>/* {{.}} */</script>",
  };
  for (const char* place : places) {
    std::string_view p = place;
    std::size_t mark = p.find("{{.}}");
    std::string prefixOut;
    // prefixOut is the prefix as written, which can differ from the template: for a comment it
    // lacks the opening mark.
    Context before = after(p.substr(0, mark), &prefixOut);
    std::vector<tmpl::esc::Escaper> chain;
    Context atValue = tmpl::esc::escapeAction(before, chain);
    ASSERT_FALSE(atValue.failed()) << place << ": " << atValue.error;
    // A dropped value stands in a comment whose opening was not written either. Reading prefixOut
    // again would give the context before the comment, so the check on the partial output does not
    // apply.
    bool removed = chain.front() == tmpl::esc::Escaper::Drop;
    for (const std::string& v : values) {
      std::string escaped;
      tmpl::esc::applyEscapers(chain, tmpl::Value::text(v), escaped);
      ASSERT_EQ(escaped.find('<'), std::string::npos) << place << " <- " << v;
      if (!removed) {
        // The written bytes are read again from the start, as if they were all template text. A
        // value that closed its quotes, for example, would change delim and no longer match
        // atValue.
        Context mid = after(prefixOut + escaped);
        ASSERT_TRUE(sameStructure(mid, atValue))
            << place << " <- " << v << ": " << mid.describe() << " vs " << atValue.describe();
      }
      esctest::Rendered r = esctest::render(place, v);
      ASSERT_EQ(r.error, "") << place << " <- " << v;
      // The complete output is read as static text and must end in the very context the renderer
      // reported; here all of Context is compared, not just its structure.
      Context whole = after(r.out);
      ASSERT_EQ(whole, r.end) << place << " <- " << v << ": " << whole.describe();
    }
  }
}

TEST(EscapeVectors, HostileValuesAtUrlStartKeepSafeSchemes) {
  for (const std::string& v : hostileValues()) {
    std::string out = esctest::render("<a href=\"{{.}}\">", v).out;
    // Cuts the URL out of the tag: 9 bytes stand before it and 2 after, together 11. An output of
    // 12 bytes thus leaves a URL of one byte.
    std::string url = out.substr(9, out.size() - 11);
    std::size_t colon = url.find(':');
    // Without a colon, or with a '/' before the first one, as in /a:b, the URL is relative and has
    // no scheme to check.
    if (colon == std::string::npos || url.substr(0, colon).find('/') != std::string::npos) continue;
    std::string scheme = lower(url.substr(0, colon));
    EXPECT_TRUE(scheme == "http" || scheme == "https" || scheme == "mailto") << v << " -> " << url;
  }
}

}  // namespace
