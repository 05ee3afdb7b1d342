// The escaping analysis as a walk over the tree: branches, loop re-entry, template calls in
// several contexts, recursion, how failures are placed and remembered, and its bounds on
// templates that would nest or recurse without end.
#include <gtest/gtest.h>

#include <string>

#include "tmpl/template.hpp"

namespace {

struct Row {
  const char* label;
  const char* text;  // file f.html; "t" is rendered with the value below
  const char* want;  // output, or the error text when `wantError`
  bool wantError = false;
};

constexpr std::string_view kValue = "javascript:a b&<";

TEST(Analysis, Walk) {
  const Row rows[] = {
      {"branches that agree", "{{define \"t\"}}<p>{{if .}}<b>{{.}}</b>{{else}}<i></i>{{end}}</p>{{end}}",
       "<p><b>javascript:a b&amp;&lt;</b></p>"},
      {"a missing else is the start context", "{{define \"t\"}}<a {{if .}}title=\"x\" {{end}}>{{end}}", "<a title=\"x\" >"},
      {"branches that disagree fail at the if", "{{define \"t\"}}<a{{if .}} href=\"{{end}}\">{{end}}",
       "template: f.html:1:18: branches end in different contexts: {stateURL delimDoubleQuote attrURL}, {stateTagName}",
       true},
      {"with and else", "{{define \"t\"}}{{with .}}<a title=\"{{.}}\">{{else}}<a>{{end}}x{{end}}",
       "<a title=\"javascript:a b&amp;&lt;\">x"},
      {"loop re-entry that cannot agree",
       "{{define \"t\"}}{{range .}}<a title=\"{{end}}{{end}}",
       "template: f.html:1:16: on range loop re-entry: the loop body ends in "
       "{stateAttr delimDoubleQuote attrPlain}, not in {stateText} where it begins",
       true},
      {"a loop body that moves the URL part would reuse the wrong escapers",
       "{{define \"t\"}}<a href=\"{{range .}}{{.}}?{{end}}\">{{end}}",
       "template: f.html:1:25: on range loop re-entry: the loop body ends in "
       "{stateURL delimDoubleQuote urlPartQueryOrFrag attrURL}, not in "
       "{stateURL delimDoubleQuote attrURL} where it begins",
       true},
      {"one callee in several contexts",
       "{{define \"v\"}}{{.}}{{end}}"
       "{{define \"t\"}}<p>{{template \"v\" .}}</p><a title={{template \"v\" .}}></a>"
       "<a href=\"{{template \"v\" .}}\"></a><script>var x = {{template \"v\" .}};</script>{{end}}",
       "<p>javascript:a b&amp;&lt;</p><a title=javascript:a&#32;b&amp;&lt;></a><a href=\"#ZgotmplZ\"></a>"
       "<script>var x = \"javascript:a b\\u0026\\u003c\";</script>"},
      {"callee text rewritten for its context",
       "{{define \"c\"}}/* x */<!-- y -->{{end}}"
       "{{define \"t\"}}<p>{{template \"c\"}}</p><script>{{template \"c\"}}</script>{{end}}",
       "<p>/* x */</p><script> </script>"},
      {"the context after a call is where the callee ends",
       "{{define \"open\"}}<a title={{end}}{{define \"t\"}}{{template \"open\"}}{{.}}>{{end}}",
       "<a title=javascript:a&#32;b&amp;&lt;>"},
      {"recursion that reaches a fixed point",
       "{{define \"t\"}}<a title=\"{{template \"q\" .}}\">{{end}}"
       "{{define \"q\"}}{{if .}}{{template \"q\" \"\"}}{{end}}\" x=\"{{end}}",
       "<a title=\"\" x=\"\" x=\"\">"},
      {"recursion without a fixed point",
       "{{define \"t\"}}<a title=\"{{template \"r\"}}\">{{end}}{{define \"r\"}}{{template \"r\"}}\"{{end}}",
       "template: r: cannot compute the context at the end of template \"r\": its recursive calls do not "
       "reach a fixed point",
       true},
      {"the rendered template must end in text", "{{define \"t\"}}<a title=\"{{end}}",
       "template: t: ends inside an attribute value: {stateAttr delimDoubleQuote attrPlain}", true},
      {"a missing callee leaves the context alone", "{{define \"t\"}}<p>{{if 0}}{{template \"gone\"}}{{end}}{{.}}</p>{{end}}",
       "<p>javascript:a b&amp;&lt;</p>"},
  };
  for (const auto& row : rows) {
    tmpl::Set set;
    ASSERT_EQ(set.parseText("f.html", row.text), "") << row.label;
    std::string out;
    std::string err = set.execute(out, "t", tmpl::Value::text(kValue));
    if (row.wantError) {
      EXPECT_EQ(err, row.want) << row.label;
      EXPECT_EQ(set.execute(out, "t", tmpl::Value::text(kValue)), err) << row.label << ": again";
    } else {
      EXPECT_EQ(err, "") << row.label;
      EXPECT_EQ(out, row.want) << row.label;
    }
  }
}

TEST(Analysis, FailureIsPlacedInTheCalleeAndRemembered) {
  tmpl::Set set;
  ASSERT_EQ(set.parseText("a.html", "{{define \"t\"}}<!DOCTYPE {{template \"v\" .}}>{{end}}"), "");
  ASSERT_EQ(set.parseText("b.html", "{{define \"v\"}}\n  {{.}}{{end}}"), "");
  std::string out;
  std::string first = set.execute(out, "t", tmpl::Value::text("x"));
  EXPECT_EQ(first.rfind("template: b.html:2:4: ", 0), 0u) << first;
  EXPECT_EQ(set.execute(out, "t", tmpl::Value::text("x")), first);
  EXPECT_EQ(out, "");
  // The callee in its own context, and other templates, are not affected.
  EXPECT_EQ(set.execute(out, "v", tmpl::Value::text("x")), "");
  EXPECT_EQ(out, "\n  x");
}

std::string repeat(std::string_view s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

std::string nestedIfs(int n) {
  return "{{define \"t\"}}<p>" + repeat("{{if .}}", n) + "x" + repeat("{{end}}", n) + "</p>{{end}}";
}

// a1 calls itself and a2 inside a script, a2 likewise a3, and so on: each level must be analysed
// twice to find where it ends, and everything inside it again each time. "t" is analysed with
// its call but rendered with a false dot, as the calls would recurse for ever.
std::string retryChain(int n) {
  std::string s = "{{define \"t\"}}{{if .}}{{template \"a1\"}}{{end}}{{end}}";
  for (int i = 1; i <= n; ++i) {
    std::string self = "{{template \"a" + std::to_string(i) + "\"}}";
    std::string next = i < n ? "{{template \"a" + std::to_string(i + 1) + "\"}}" : "";
    s += "{{define \"a" + std::to_string(i) + "\"}}<script>" + self + next + "</script>{{end}}";
  }
  return s;
}

TEST(Analysis, BoundsOnNestingAndRecursion) {
  struct Case {
    const char* label;
    std::string text;
    std::string want;  // the error, or "" when "t" must render
    bool anyTemplate = false;  // the error may name any template: compare what follows the name
  };
  const Case cases[] = {
      {"a call of itself inside a template literal's substitution",
       "{{define \"t\"}}<script>var t = `${ {{template \"t\" .}} }`;</script>{{end}}",
       "template: f.html:1:36: blocks and template calls nest more than 256 levels deep in the "
       "escaping analysis, here calling \"t\" in {stateJS elementScript inTemplateSubstitution}"},
      {"blocks nested deeper than the analysis goes", nestedIfs(300),
       "template: f.html:1:2067: blocks and template calls nest more than 256 levels deep in the "
       "escaping analysis"},
      {"deep blocks within the bound", nestedIfs(256), ""},
      {"recursion whose ends are found again and again", retryChain(20),
       ": the escaping analysis gives up: its recursive calls would have the templates analysed "
       "again too often",
       true},
      {"a short chain of the same kind", retryChain(3), ""},
  };
  for (const auto& c : cases) {
    tmpl::Set set;
    ASSERT_EQ(set.parseText("f.html", c.text), "") << c.label;
    std::string out;
    std::string err = set.execute(out, "t", tmpl::Value::text(""));
    if (c.anyTemplate) {
      EXPECT_EQ(err.rfind("template: a", 0), 0u) << c.label << ": " << err;
      err.erase(0, err.find(':', 10));
    }
    EXPECT_EQ(err, c.want) << c.label;
  }
}

}  // namespace
