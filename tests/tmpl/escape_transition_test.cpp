// The context automaton over template text: the context after each text and the text as it is
// written, then joins of branches and the places where the analysis must refuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "escape_harness.hpp"

namespace {

using esctest::after;
using tmpl::esc::Context;

// Each row is read from the default context, element text, so its text has to spell out the tags
// that lead to the place under test, such as an opening script tag before a regular expression.
struct Row {
  const char* label;
  std::string text;  // from element text
  std::string want;  // Context::describe of the context after it
  // The shorthand is resolved in check(), so a row cannot ask for the single character "=" as its
  // literal output.
  std::string out;   // the text as written; "=" for unchanged
};

// The whole describe() string is compared, so a part of the context that a row does not name, such
// as an unexpected URL part, fails it as well. EXPECT lets the rows after a mismatch still run,
// and the label with the text tells which row failed.
void check(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    // after() appends to the string it is given, which TextAcrossActions relies on, so every row
    // needs a fresh one.
    std::string out;
    Context c = after(r.text, &out);
    EXPECT_EQ(c.describe(), r.want) << r.label << ": " << r.text;
    EXPECT_EQ(out, r.out == "=" ? r.text : r.out) << r.label << ": " << r.text;
  }
}

// A '<' that opens no tag, comment or kept doctype comes back as "&lt;". This holds at the very
// end of a text too: "a <" left as it is would join a following "b>" into a tag. Comments vanish
// from the output, and the abrupt forms count as complete comments, so the text after them is
// element text again. An open doctype is written out, while an open comment writes nothing from
// its first byte on.
TEST(EscapeTransition, ElementText) {
  check({
      {"plain", "Hello, world > there", "{stateText}", "="},
      {"stray less-than", "a < b", "{stateText}", "a &lt; b"},
      {"less-than before a digit", "1<2", "{stateText}", "1&lt;2"},
      {"less-than at the end", "a <", "{stateText}", "a &lt;"},
      {"end tag without a name", "</ x>", "{stateText}", "&lt;/ x>"},
      {"processing instruction", "<?xml?>", "{stateText}", "&lt;?xml?>"},
      {"CDATA section", "<![CDATA[x]]>", "{stateText}", "&lt;![CDATA[x]]>"},
      {"doctype kept", "<!DOCTYPE html>\n", "{stateText}", "="},
      {"doctype ends at the first '>'", "<!DOCTYPE a \"b>c\">", "{stateText}", "="},
      {"open doctype", "<!DOCTYPE html", "{stateDecl}", "="},
      {"other declaration", "<!ELEMENT x>", "{stateText}", "&lt;!ELEMENT x>"},
      {"comment removed", "a<!-- x <b> -->b", "{stateText}", "ab"},
      {"comment ended by --!>", "a<!-- x --!>b", "{stateText}", "ab"},
      {"abrupt empty comment", "a<!-->b", "{stateText}", "ab"},
      {"abrupt comment", "a<!--->b", "{stateText}", "ab"},
      {"open comment", "a<!-- x", "{stateHTMLCmt}", "a"},
      {"start tag", "<p>x</p>", "{stateText}", "="},
      {"end tag open", "</p", "{stateTagName}", "="},
  });
}

// The kind of an attribute comes from its name and is carried through stateAttrName,
// stateAfterName and stateBeforeValue into the value. There it picks the state: attrScript gives
// stateJS, attrStyle gives stateCSS, attrURL gives stateURL, and the plain and srcdoc kinds give
// stateAttr. The delimiter is settled by the first byte of the value: a quote for title=" but the
// x itself for title=x.
TEST(EscapeTransition, Tags) {
  // Leaving a value drops both delimiter and kind, so after title='x' the context is a bare
  // stateTag, and a new name may follow the quote without a blank. A '>' ends the tag after a
  // name, after '=' and in an unquoted value, but not between quotes.
  check({
      {"tag name open", "<a", "{stateTagName}", "="},
      {"inside tag", "<a ", "{stateTag}", "="},
      {"attribute name open", "<a href", "{stateAttrName attrURL}", "="},
      {"after name", "<a href ", "{stateAfterName attrURL}", "="},
      {"before value", "<a href =", "{stateBeforeValue attrURL}", "="},
      {"boolean attribute", "<input checked>", "{stateText}", "="},
      {"slash between attributes", "<a/b/>", "{stateText}", "="},
      {"'>' inside a quoted value", "<a title=\"a>b\">", "{stateText}", "="},
      {"after a quoted value", "<a title='x'", "{stateTag}", "="},
      {"attribute right after a quoted value", "<a title=\"x\"y", "{stateAttrName attrPlain}", "="},
      {"missing value", "<a title=>", "{stateText}", "="},
      {"leading '=' is part of the name", "<a =b>", "{stateText}", "="},
      {"plain, double quotes", "<a title=\"", "{stateAttr delimDoubleQuote attrPlain}", "="},
      {"plain, single quotes", "<a title='", "{stateAttr delimSingleQuote attrPlain}", "="},
      {"plain, unquoted", "<a title=x", "{stateAttr delimSpaceOrTagEnd attrPlain}", "="},
      {"unquoted ends at a blank", "<a title=x y", "{stateAttrName attrPlain}", "="},
      {"unquoted ends at '>'", "<a title=x>", "{stateText}", "="},
      {"script attribute", "<a onclick=\"", "{stateJS delimDoubleQuote attrScript}", "="},
      {"script attribute upper case", "<a ONCLICK='", "{stateJS delimSingleQuote attrScript}", "="},
      {"data- event name", "<a data-onclick=\"", "{stateJS delimDoubleQuote attrScript}", "="},
      {"style attribute", "<p style=\"", "{stateCSS delimDoubleQuote attrStyle}", "="},
      {"srcdoc", "<iframe srcdoc=\"", "{stateAttr delimDoubleQuote attrSrcdoc}", "="},
      {"srcset is plain", "<img srcset=\"", "{stateAttr delimDoubleQuote attrPlain}", "="},
      {"srclang is plain", "<track srclang=\"", "{stateAttr delimDoubleQuote attrPlain}", "="},
  });
}

// A URL value starts with no part in its description, and leading white space keeps it there,
// because a scheme could still follow. The first other character moves it to urlPartPreQuery, and
// '?' or '#' to urlPartQueryOrFrag. The move is made on the decoded value: in /x&#63; the
// reference stands for '?', so the query has begun although no literal '?' was written.
TEST(EscapeTransition, UrlKindsAndParts) {
  // The kind is found through prefixes and name parts as well: data-href and xlink:href count as
  // href, and unknown names containing src, uri or url count as URLs. srcset and srclang contain
  // src too but are expected to be plain in the Tags test, so a change to the name matching has to
  // satisfy both tables.
  check({
      {"href", "<a href=\"", "{stateURL delimDoubleQuote attrURL}", "="},
      {"form action", "<form action='", "{stateURL delimSingleQuote attrURL}", "="},
      {"data-href", "<a data-href=\"", "{stateURL delimDoubleQuote attrURL}", "="},
      {"namespaced href", "<a xlink:href=\"", "{stateURL delimDoubleQuote attrURL}", "="},
      {"xmlns", "<svg xmlns=\"", "{stateURL delimDoubleQuote attrURL}", "="},
      {"xmlns prefix", "<svg xmlns:x=\"", "{stateURL delimDoubleQuote attrURL}", "="},
      {"name containing src", "<img lowsrc=\"", "{stateURL delimDoubleQuote attrURL}", "="},
      {"name containing uri", "<a myuri=\"", "{stateURL delimDoubleQuote attrURL}", "="},
      {"name containing url", "<a imageurl=\"", "{stateURL delimDoubleQuote attrURL}", "="},
      {"white space keeps the start", "<a href=\" \t", "{stateURL delimDoubleQuote attrURL}", "="},
      {"before the query", "<a href=\"/x/", "{stateURL delimDoubleQuote urlPartPreQuery attrURL}",
       "="},
      {"mailto: is before the query",
       "<a href=\"mailto:", "{stateURL delimDoubleQuote urlPartPreQuery attrURL}", "="},
      {"query", "<a href=\"/x?q=", "{stateURL delimDoubleQuote urlPartQueryOrFrag attrURL}", "="},
      {"fragment", "<a href=\"#", "{stateURL delimDoubleQuote urlPartQueryOrFrag attrURL}", "="},
      {"query by character reference", "<a href=\"/x&#63;",
       "{stateURL delimDoubleQuote urlPartQueryOrFrag attrURL}", "="},
      {"unquoted", "<a href=/x", "{stateURL delimSpaceOrTagEnd urlPartPreQuery attrURL}", "="},
  });
}

// jsCtx records whether a '/' would divide or open a regular expression. After "x =" or the
// keyword return it opens one; after a name, a ')', a string or a finished regular expression it
// divides. After "++" both are possible, hence jsCtxUnknown. An end tag closes the element even
// inside a string, since HTML looks for it without regard to script syntax.
TEST(EscapeTransition, Scripts) {
  // A removed block comment leaves one space, so that "a" and "b" around it do not fuse into "ab".
  // If it spans a line end, U+2028 included, it leaves a line break, because JavaScript may insert
  // a semicolon there. In an attribute, references are decoded before the script is read, so &#34;
  // opens a string. When a comment is cut from such a value the rest is encoded anew, which turns
  // &quot; into &#34;.
  check({
      {"script element", "<script>", "{stateJS elementScript}", "="},
      {"script with attributes", "<script type=\"module\">", "{stateJS elementScript}", "="},
      {"closed", "<script>x()</script>", "{stateText}", "="},
      {"end tag any case", "<SCRIPT>x()</ScRiPt >", "{stateText}", "="},
      {"not the end tag", "<script>x = '</scripts>'", "{stateJS jsCtxDivOp elementScript}", "="},
      {"end tag inside a string ends the element", "<script>'</script>", "{stateText}", "="},
      {"double-quoted string", "<script>x = \"a\\\"", "{stateJSDqStr elementScript}", "="},
      {"single-quoted string", "<script>x = 'a", "{stateJSSqStr elementScript}", "="},
      {"after a string", "<script>x = 'a'", "{stateJS jsCtxDivOp elementScript}", "="},
      {"template literal", "<script>x = `a", "{stateJSTmplLit elementScript}", "="},
      {"substitution", "<script>x = `${", "{stateJS elementScript inTemplateSubstitution}", "="},
      {"braces inside a substitution", "<script>x = `${ {a: 1} }", "{stateJSTmplLit elementScript}",
       "="},
      {"after a template literal", "<script>x = `${ {a: 1} }`",
       "{stateJS jsCtxDivOp elementScript}", "="},
      {"regexp after '='", "<script>x = /", "{stateJSRegexp elementScript}", "="},
      {"regexp after return", "<script>return /", "{stateJSRegexp elementScript}", "="},
      {"division after a name", "<script>x = a /", "{stateJS elementScript}", "="},
      {"division after ')'", "<script>(a) /", "{stateJS elementScript}", "="},
      {"slash inside a class", "<script>x = /[/", "{stateJSRegexp elementScript inCharClass}", "="},
      {"after a regexp", "<script>x = /[/]/g", "{stateJS jsCtxDivOp elementScript}", "="},
      {"after ++", "<script>a++", "{stateJS jsCtxUnknown elementScript}", "="},
      {"block comment", "<script>a/* c */b", "{stateJS jsCtxDivOp elementScript}", "<script>a b"},
      {"block comment over lines", "<script>a/* c\n */b", "{stateJS jsCtxDivOp elementScript}",
       "<script>a\nb"},
      {"block comment over U+2028", "<script>a/*\xE2\x80\xA8*/b",
       "{stateJS jsCtxDivOp elementScript}", "<script>a\nb"},
      {"open block comment", "<script>/* c\n", "{stateJSBlockCmt elementScript multiline}",
       "<script>"},
      {"line comment", "<script>a// c\nb", "{stateJS jsCtxDivOp elementScript}", "<script>a\nb"},
      {"open line comment", "<script>a // c", "{stateJSLineCmt jsCtxDivOp elementScript}",
       "<script>a "},
      {"HTML-like open comment", "<script>a<!-- c\nb", "{stateJS jsCtxDivOp elementScript}",
       "<script>a\nb"},
      {"HTML-like close comment", "<script>\n--> c\nb", "{stateJS jsCtxDivOp elementScript}",
       "<script>\n\nb"},
      {"comment markers inside a string are text", "<script>s = \"/* x */ // <!--\"",
       "{stateJS jsCtxDivOp elementScript}", "="},
      {"script attribute comment", "<a onclick=\"a() /* x */\">", "{stateText}",
       "<a onclick=\"a()  \">"},
      {"character references in a script attribute", "<a onclick=\"x = &#34;",
       "{stateJSDqStr delimDoubleQuote attrScript}", "="},
      {"comment removed where references are decoded", "<a onclick=\"f(&quot;a&quot;) /* x */\">",
       "{stateText}", "<a onclick=\"f(&#34;a&#34;)  \">"},
  });
}

// Comments are cut as in scripts, but "//" is treated as a line comment too, although standard CSS
// has none: "a // c" and a line break and "b" lose just the "// c". A line break inside a string
// returns to stateCSS, as CSS ends a bad string there.
TEST(EscapeTransition, Styles) {
  // A url( in any letter case has its own states, one for each quoting, and they track the URL
  // part like an attribute: url('/x? is in urlPartQueryOrFrag. A style attribute uses the same
  // states and keeps its delimiter and kind beside them.
  check({
      {"style element", "<style>", "{stateCSS elementStyle}", "="},
      {"closed", "<style>p { color: red }</style>", "{stateText}", "="},
      {"block comment", "<style>a/* c */b", "{stateCSS elementStyle}", "<style>a b"},
      {"line comment", "<style>a // c\nb", "{stateCSS elementStyle}", "<style>a \nb"},
      {"open block comment", "<style>/*", "{stateCSSBlockCmt elementStyle}", "<style>"},
      {"double-quoted string", "<style>p::after { content: \"", "{stateCSSDqStr elementStyle}",
       "="},
      {"single-quoted string", "<style>p::after { content: '", "{stateCSSSqStr elementStyle}", "="},
      {"line break ends a string", "<style>a { b: 'c\n", "{stateCSS elementStyle}", "="},
      {"url()", "<style>p { background: URL(", "{stateCSSURL elementStyle}", "="},
      {"url() quoted", "<style>p { background: url( \"", "{stateCSSDqURL elementStyle}", "="},
      {"url() query", "<style>p { background: url('/x?",
       "{stateCSSSqURL urlPartQueryOrFrag elementStyle}", "="},
      {"after url()", "<style>p { background: url(/x) ", "{stateCSS elementStyle}", "="},
      {"style attribute", "<p style=\"color: ", "{stateCSS delimDoubleQuote attrStyle}", "="},
      {"url in a style attribute", "<p style=\"background: url(",
       "{stateCSSURL delimDoubleQuote attrStyle}", "="},
  });
}

// Inside these elements every '<' is written as "&lt;" except the one of the element's own end
// tag. The name must match in full, in any letter case: in a title, an end tag for "titles" stays
// text and the next one, for "title", closes it.
TEST(EscapeTransition, Rcdata) {
  check({
      {"textarea", "<textarea>", "{stateRCDATA elementTextarea}", "="},
      {"tags are text", "<textarea><b></textarea>", "{stateText}", "<textarea>&lt;b></textarea>"},
      {"title", "<title>a<b</title>", "{stateText}", "<title>a&lt;b</title>"},
      {"comments are text", "<title><!-- x --></title>", "{stateText}",
       "<title>&lt;!-- x --></title>"},
      {"longer name is no end tag", "<title></titles></title>", "{stateText}",
       "<title>&lt;/titles></title>"},
      {"end tag any case", "<TITLE>x</Title >", "{stateText}", "="},
      {"end tag open", "<textarea>x</textarea", "{stateTagName}", "="},
  });
}

TEST(EscapeTransition, TextAcrossActions) {
  // A context left open by one text is taken up by the next.
  std::string out;
  Context c = after("<a href=\"/x?", &out);
  // The third argument is the context to go on from; without it after() starts in element text.
  c = after("q\">y</a>", &out, c);
  EXPECT_EQ(c.describe(), "{stateText}");
  // No context is passed, so this begins a new template, while its output is still added to the
  // same string.
  c = after("<script>a/* one", &out);
  // The comment is replaced where it ends, not where it begins. The first text therefore writes
  // nothing for it, and the line break seen in the second decides that "\n" and not a space is
  // written.
  c = after(" two\n */b</script>", &out, c);
  EXPECT_EQ(c.describe(), "{stateText}");
  EXPECT_EQ(out, "<a href=\"/x?q\">y</a><script>a\nb</script>");
}

TEST(EscapeJoin, Branches) {
  Context text = after("");
  Context tag = after("<a ");
  EXPECT_EQ(tmpl::esc::join(text, text), text);
  // Still at the start on one way: the start, where the next value's scheme is checked.
  Context j = tmpl::esc::join(after("<a href=\""), after("<a href=\"/x"));
  EXPECT_EQ(j.describe(), "{stateURL delimDoubleQuote attrURL}");
  // One branch is before the query and the other inside it, so neither part can be assumed;
  // urlPartUnknown is no error yet, only a value placed there is.
  j = tmpl::esc::join(after("<a href=\"/x"), after("<a href=\"/x?"));
  EXPECT_EQ(j.describe(), "{stateURL delimDoubleQuote urlPartUnknown attrURL}");
  // A '#' settles the question, since on either path the text after it is in the query or
  // fragment.
  EXPECT_EQ(after("#y", nullptr, j).describe(),
            "{stateURL delimDoubleQuote urlPartQueryOrFrag attrURL}");
  // After "a" a '/' divides, after "a+" it opens a regular expression, so the join can only record
  // that it does not know.
  j = tmpl::esc::join(after("<script>a"), after("<script>a+"));
  EXPECT_EQ(j.describe(), "{stateJS jsCtxUnknown elementScript}");
  // A comment keeps the jsCtx from before it, because that is what holds again once the comment is
  // gone. The two comments therefore differ and join to unknown.
  j = tmpl::esc::join(after("<script>a/* x"), after("<script>a+/* x"));
  EXPECT_EQ(j.describe(), "{stateJSBlockCmt jsCtxUnknown elementScript}");
  // A string forgets what came before it, since a '/' after its closing quote divides in any case.
  // Both contexts are equal here and the difference between "a" and "a+" has no effect.
  j = tmpl::esc::join(after("<script>a\""), after("<script>a+\""));
  EXPECT_EQ(j.describe(), "{stateJSDqStr elementScript}");
  j = tmpl::esc::join(text, tag);
  ASSERT_TRUE(j.failed());
  EXPECT_NE(j.error.find("branches end in different contexts"), std::string::npos) << j.error;
  // An earlier error has to pass through join() from either side unchanged, or the message would
  // name the branches instead of the real cause.
  Context failed = text;
  failed.error = "earlier";
  EXPECT_EQ(tmpl::esc::join(failed, text).error, "earlier");
  EXPECT_EQ(tmpl::esc::join(text, failed).error, "earlier");
}

// The first seven cases fail at the end of the template, through the context it stops in; the
// others fail where the value or the text after it stands.
TEST(EscapeRefusal, ByKind) {
  struct Case {
    const char* label;
    std::string tmpl;
    std::string error;  // a part of the description
  } cases[] = {
      {"ends inside a tag", "<a ", "ends inside a tag"},
      {"ends inside a tag name", "<a", "ends inside a tag"},
      {"ends inside an attribute", "<a title=\"x", "ends inside an attribute value"},
      {"ends inside a comment", "<!-- x", "ends inside an HTML comment"},
      {"ends inside a doctype", "<!DOCTYPE", "ends inside a declaration"},
      {"ends inside a script", "<script>x", "ends in a non-text context"},
      {"ends inside a title", "<title>x", "ends in a non-text context"},
      {"value extends a tag name", "<a{{.}}>", "a value cannot extend a tag name"},
      {"value inside an attribute name", "<a on{{.}}=x>",
       "a value cannot stand inside an attribute name"},
      {"static text extends a value's name", "<a {{.}}x=1>",
       "an attribute name cannot go on after an action"},
      {"value in a doctype", "<!DOCTYPE {{.}}>", "a value cannot stand inside a declaration"},
      {"value in srcdoc", "<iframe srcdoc=\"{{.}}\"></iframe>",
       "a value cannot stand inside a srcdoc attribute"},
      {"division or regexp", "<script>a++ / b</script>",
       "'/' could start a division or a regular expression"},
  };
  // The value "v" is harmless on purpose of the cases' meaning: each refusal depends on the
  // template alone. An accepted template has an empty error, in which no part is found, so it
  // fails here.
  for (const Case& c : cases) {
    esctest::Rendered r = esctest::render(c.tmpl, "v");
    EXPECT_NE(r.error.find(c.error), std::string::npos) << c.label << ": " << r.error;
  }
  // A value where branches leave the URL part open.
  std::vector<tmpl::esc::Escaper> chain;
  // The start joined with the query gives no common part, unlike the start joined with
  // urlPartPreQuery in the Branches test, which stays at the start.
  Context j = tmpl::esc::join(after("<a href=\""), after("<a href=\"/x?"));
  // escapeAction() returns the context after the value, or a failed one, and puts the escapers to
  // apply into chain.
  Context c = tmpl::esc::escapeAction(j, chain);
  ASSERT_TRUE(c.failed());
  EXPECT_NE(c.error.find("cannot tell which part of the URL"), std::string::npos) << c.error;
  // After a join in script code a value is fine, a '/' is not.
  j = tmpl::esc::join(after("<script>a"), after("<script>a+"));
  // Escaping a value in script code does not depend on what '/' would mean, so the unknown jsCtx
  // does no harm until a text brings a '/'.
  EXPECT_FALSE(tmpl::esc::escapeAction(j, chain).failed());
  EXPECT_TRUE(after("/x/", nullptr, j).failed());
  // Failed contexts stay failed.
  EXPECT_TRUE(after("text", nullptr, c).failed());
  // For a context that has already failed, endError() hands on the first error and does not
  // describe the place where the template stopped.
  EXPECT_EQ(tmpl::esc::endError(c), c.error);
  // An empty string means that the template may end here.
  EXPECT_EQ(tmpl::esc::endError(after("<p>ok</p>")), "");
}

}  // namespace
