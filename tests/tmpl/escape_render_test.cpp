// Template text and a value in, the exact output out, for each place a value can stand.
#include <gtest/gtest.h>

#include <string>

#include "escape_harness.hpp"
#include "records.hpp"

namespace {

using esctest::render;
using tmpl::Value;

// Renders small templates with one value and compares the whole output, to show that the place of
// a value in the text decides how it is escaped. esctest::render alternates between reading text
// up to the next {{.}}, which moves the context on, and asking that context for the chain to
// apply. Rows with text values go through check, which also demands that the template ends in a
// valid place. Records, integers and absent values call render directly and compare the output
// alone.
struct Row {
  const char* label;
  std::string tmpl;
  std::string value;
  std::string want;
};

// The error is compared before the output: when the analysis stops halfway the output is cut
// short, and the message explains why.
void check(std::initializer_list<Row> rows) {
  for (const Row& r : rows) {
    esctest::Rendered got = render(r.tmpl, r.value);
    EXPECT_EQ(got.error, "") << r.label;
    EXPECT_EQ(got.out, r.want) << r.label;
  }
}

TEST(EscapeRender, HtmlPlaces) {
  // The textarea and title rows show that their content is still escaped as text, so the value
  // can't close the element. After "checked " a new attribute name is expected, so the value there
  // is held to the name rules and "disabled" passes. The comment row loses the comment together
  // with its value, and just the x after it remains.
  check({
      {"element text", "<p>{{.}}</p>", "Tom & 'Jerry' \"+1\" <b>",
       "<p>Tom &amp; &#39;Jerry&#39; &#34;&#43;1&#34; &lt;b&gt;</p>"},
      {"invalid UTF-8 passes in text", "<p>{{.}}</p>", "a\xFF", "<p>a\xFF</p>"},
      {"textarea", "<textarea>{{.}}</textarea>", "</textarea><script>",
       "<textarea>&lt;/textarea&gt;&lt;script&gt;</textarea>"},
      {"title", "<title>{{.}}</title>", "a<b", "<title>a&lt;b</title>"},
      {"double-quoted attribute", "<input value=\"{{.}}\">", "\" autofocus onfocus=\"x",
       "<input value=\"&#34; autofocus onfocus=&#34;x\">"},
      {"single-quoted attribute", "<input value='{{.}}'>", "' x='",
       "<input value='&#39; x=&#39;'>"},
      {"unquoted attribute", "<input value={{.}}>", "a b>", "<input value=a&#32;b&gt;>"},
      {"unquoted attribute, empty", "<input value={{.}}>", "", "<input value=ZgotmplZ>"},
      {"unquoted attribute, invalid UTF-8", "<input value={{.}}>", "a\xFF",
       "<input value=a&#xfffd;>"},
      {"unquoted after text", "<input value=x{{.}}>", "1", "<input value=x1>"},
      {"attribute name", "<p {{.}}=\"x\">", "title", "<p title=\"x\">"},
      {"unsafe attribute name", "<p {{.}}=\"x\">", "onclick", "<p ZgotmplZ=\"x\">"},
      {"after a boolean attribute", "<input checked {{.}}>", "disabled",
       "<input checked disabled>"},
      {"HTML comment", "<!-- {{.}} -->x", "--><script>", "x"},
  });
}

TEST(EscapeRender, Urls) {
  // The part of the URL reached by the template text picks the chain. At the start the scheme is
  // checked, and blanks or control bytes, even written as character references, don't move past
  // the start because browsers skip them. After other text the value is normalised, and after ? or
  // # it is fully encoded: "a&b=c d%" gives a%26b%3dc%20d%25. The context follows the template's
  // own text and not the value, so in "{{.}}/{{.}}" the question mark of the first value doesn't
  // make the second one a query.
  check({
      {"scheme refused", "<a href=\"{{.}}\">", "javascript:alert(1)", "<a href=\"#ZgotmplZ\">"},
      {"scheme refused, any case", "<a href=\"{{.}}\">", "JavaScript:alert(1)",
       "<a href=\"#ZgotmplZ\">"},
      {"scheme refused after blanks", "<a href=\"  {{.}}\">", "data:x", "<a href=\"  #ZgotmplZ\">"},
      {"scheme refused after control bytes", "<a href=\"\x01&#11;{{.}}\">", "javascript:x",
       "<a href=\"\x01&#11;#ZgotmplZ\">"},
      {"http passes, normalised", "<a href=\"{{.}}\">", "http://e.example/a b?c=d&e+f",
       "<a href=\"http://e.example/a%20b?c=d&amp;e&#43;f\">"},
      {"address without scheme at the start", "<a href=\"{{.}}\">", "ann+x@e.example",
       "<a href=\"ann&#43;x@e.example\">"},
      {"address after mailto:", "<a href=\"mailto:{{.}}\">", "ann.lee+tag@e.example",
       "<a href=\"mailto:ann.lee&#43;tag@e.example\">"},
      {"colon after text is not checked", "<a href=\"/x/{{.}}\">", "javascript:x",
       "<a href=\"/x/javascript:x\">"},
      {"quote normalised", "<a href='/{{.}}'>", "x' onclick='y", "<a href='/x%27%20onclick=%27y'>"},
      {"query encoded", "<a href=\"/find?q={{.}}\">", "a&b=c d%",
       "<a href=\"/find?q=a%26b%3dc%20d%25\">"},
      {"fragment encoded", "<a href=\"#{{.}}\">", "x/y", "<a href=\"#x%2fy\">"},
      {"unquoted URL", "<a href={{.}}>", "/a b", "<a href=/a%20b>"},
      {"unquoted URL, empty", "<a href={{.}}>", "", "<a href=ZgotmplZ>"},
      {"a value right after one at the start is checked too", "<a href=\"{{.}}{{.}}\">",
       "javascript:x", "<a href=\"#ZgotmplZ#ZgotmplZ\">"},
      {"and after blanks that follow it", "<a href=\"{{.}} {{.}}\">", "javascript:x",
       "<a href=\"#ZgotmplZ #ZgotmplZ\">"},
      {"second value before the query", "<a href=\"{{.}}/{{.}}\">", "a?b", "<a href=\"a?b/a?b\">"},
      {"in a CSS url()", "<style>p { background: url({{.}}) }</style>", "javascript:x",
       "<style>p { background: url(#ZgotmplZ) }</style>"},
      {"in a quoted CSS url()", "<p style=\"background: url('/i/{{.}}')\">", "a') b",
       "<p style=\"background: url('/i/a%27%29%20b')\">"},
  });
}

TEST(EscapeRender, Scripts) {
  // In code a value brings its own quotes; inside a string, template literal or regexp it is
  // escaped for the quotes already there. In an event handler two layers apply, first script and
  // then attribute: a"b becomes "a\"b" and then &#34;a\&#34;b&#34;. Comments are dropped with the
  // values in them: a block comment leaves a blank, and a line comment leaves its newline, which
  // may be what ends the statement. After a value a slash has to count as division, or the code
  // behind it would be read as a regexp.
  check({
      {"value in code", "<script>var x = {{.}};</script>", "</script><script>alert(1)",
       "<script>var x = \"\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\";</script>"},
      {"double-quoted string", "<script>var s = \"{{.}}\";</script>", "\"; alert(1) //",
       "<script>var s = \"\\u0022; alert(1) \\/\\/\";</script>"},
      {"single-quoted string", "<script>var s = '{{.}}';</script>", "'+x+'",
       "<script>var s = '\\u0027\\u002bx\\u002b\\u0027';</script>"},
      {"template literal", "<script>var t = `{{.}}`;</script>", "${x}`",
       "<script>var t = `\\u0024\\u007bx\\u007d\\u0060`;</script>"},
      {"regexp", "<script>var r = /{{.}}/;</script>", ".*", "<script>var r = /\\.\\*/;</script>"},
      {"empty regexp", "<script>var r = /{{.}}/;</script>", "", "<script>var r = /(?:)/;</script>"},
      {"block comment", "<script>/* {{.}} */x()</script>", "*/alert(1)", "<script> x()</script>"},
      {"line comment", "<script>// {{.}}\nx()</script>", "\nalert(1)", "<script>\nx()</script>"},
      {"event handler", "<button onclick=\"f({{.}})\">", "a\"b",
       "<button onclick=\"f(&#34;a\\&#34;b&#34;)\">"},
      {"event handler string", "<button onclick=\"f('{{.}}')\">", "x');alert('",
       "<button onclick=\"f('x\\u0027);alert(\\u0027')\">"},
      {"unquoted event handler", "<button onclick=f({{.}})>", "a b",
       "<button onclick=f(&#34;a&#32;b&#34;)>"},
      {"division after a value", "<script>x = {{.}} / 2</script>", "4",
       "<script>x = \"4\" / 2</script>"},
  });
  // A Row carries text values alone, so the record and the integer are rendered by hand.
  tmpltest::Contact ann{"Ann", "a@x.example", 3};
  esctest::Rendered r = render("<script>var c = {{.}};</script>", Value::of(ann));
  EXPECT_EQ(r.out,
            "<script>var c = {\"Name\":\"Ann\",\"Email\":\"a@x.example\",\"Id\":3};</script>");
  // Two blanks follow the equals sign: one from the template and one that the escaper puts around
  // numbers.
  r = render("<script>var n = {{.}};</script>", Value::integer(3));
  EXPECT_EQ(r.out, "<script>var n =  3 ;</script>");
}

TEST(EscapeRender, Styles) {
  // A plain CSS value is replaced whole when something in it is refused, so nothing of
  // "red}</style><script>" remains, not even "red". Inside a CSS string the same kind of character
  // is escaped instead, and the blank after \7d ends that escape.
  check({
      {"style attribute", "<p style=\"color: {{.}}\">", "red", "<p style=\"color: red\">"},
      {"e-mail address refused", "<p style=\"color: {{.}}\">", "a@b.example",
       "<p style=\"color: ZgotmplZ\">"},
      {"style element", "<style>p { color: {{.}} }</style>", "expression(alert(1))",
       "<style>p { color: ZgotmplZ }</style>"},
      {"style element breakout", "<style>p { color: {{.}} }</style>", "red}</style><script>",
       "<style>p { color: ZgotmplZ }</style>"},
      {"CSS string", "<style>p::after { content: \"{{.}}\" }</style>", "\"}",
       "<style>p::after { content: \"\\22 \\7d \" }</style>"},
      {"CSS comment", "<style>/* {{.}} */p{}</style>", "*/x", "<style> p{}</style>"},
  });
}

// An absent value must leave the surroundings well formed: "var v = ;" would be a syntax error, so
// script gets null, and an unquoted attribute gets the marker.
TEST(EscapeRender, AbsentValues) {
  struct Case {
    const char* label;
    std::string tmpl;
    std::string want;
  } cases[] = {
      {"element text", "<p>{{.}}</p>", "<p></p>"},
      {"quoted attribute", "<input value=\"{{.}}\">", "<input value=\"\">"},
      {"unquoted attribute", "<input value={{.}}>", "<input value=ZgotmplZ>"},
      {"script", "<script>var v = {{.}};</script>", "<script>var v =  null ;</script>"},
      {"URL", "<a href=\"{{.}}\">", "<a href=\"\">"},
  };
  for (const Case& c : cases) EXPECT_EQ(render(c.tmpl, Value()).out, c.want) << c.label;
}

TEST(EscapeRender, TextRewrites) {
  // These rows are about the template's own text; where there is no {{.}} the value column is
  // unused. A < that doesn't start a tag is written as &lt;, also when a value follows directly,
  // so "<" and "b" can't combine into a tag. In the script row the comment within one line becomes
  // a blank, while the one spanning a line break becomes a newline, because JavaScript may rely on
  // that break to end the statement b().
  check({
      {"comment around a value removed", "a<!-- {{.}} -->b", "x", "ab"},
      {"stray less-than in text", "1 < 2 <{{.}}", "b", "1 &lt; 2 &lt;b"},
      {"less-than in a title", "<title>a < b</title>", "", "<title>a &lt; b</title>"},
      {"script comments", "<script>a()/* x */\nb()/* y\n */c()// z\n</script>", "",
       "<script>a() \nb()\nc()\n</script>"},
      {"style comment", "<style>p/* x */{}</style>", "", "<style>p {}</style>"},
  });
}

}  // namespace
