// Parse errors of the template language, by kind, with their exact texts; and the forms that parse.
#include <gtest/gtest.h>

#include <string>

#include "tmpl/template.hpp"

namespace {

// Hands single texts to Set::parseText and compares the returned error, which is empty when the
// text parses; nothing is rendered. A table covers the kinds of error, each with its line,
// followed by forms that look similar but are valid. A second test nests blocks very deeply, to
// exercise both the parser and the release of what it built. Each text is parsed into a set of its
// own, so no result depends on an earlier one.
struct Row {
  const char* label;
  const char* text;
  const char* want;  // "" when the text parses
};

TEST(Parse, Errors) {
  // Some rows depend on which check comes first. {{.X < reports the bad token although the action
  // is unclosed too. Braces inside a string don't close the action. 9223372036854775808 is one
  // more than a signed 64-bit integer holds, while the same digits with a minus are its lowest
  // value and parse, so the sign has to count in the range check. {{-3}} is a number, because a
  // trim marker needs a space after the minus. A range variable is still known in {{else}} but not
  // after {{end}}.
  const Row rows[] = {
      {"unclosed action", "a\n{{.X", "template: f.html:2: unclosed action"},
      {"unclosed action stops at the end of the file", "{{.X\n\n", "template: f.html:3: unclosed action"},
      {"unclosed action with a bad token on the way", "{{.X <\n", "template: f.html:1: unexpected \"<\" in action"},
      {"}} inside a string does not close", "{{\"}}\"\n", "template: f.html:2: unclosed action"},
      {"unterminated string", "{{\"ab\n\"}}", "template: f.html:1: unterminated string literal"},
      {"unclosed comment", "x\n{{/* no end", "template: f.html:2: unclosed comment"},
      {"comment not followed by the delimiter", "{{/* c */ x}}",
       "template: f.html:1: comment ends before the closing delimiter"},
      {"empty action", "{{ }}", "template: f.html:1: empty action"},
      {"unexpected end", "a\n\n{{end}}", "template: f.html:3: unexpected {{end}}"},
      {"unexpected else", "{{else}}", "template: f.html:1: unexpected {{else}}"},
      {"else in a define's own body", "{{define \"a\"}}{{else}}{{end}}", "template: f.html:1: unexpected {{else}}"},
      {"second else", "{{if .}}{{else}}\n{{else}}{{end}}", "template: f.html:2: unexpected {{else}} after {{else}}"},
      {"else if outside if", "{{range .}}{{else if .}}{{end}}",
       "template: f.html:1: {{else if}} is only allowed in {{if}}"},
      {"missing end", "{{if .}}\n{{range .}}\n{{end}}\nx",
       "template: f.html:4: unexpected EOF: missing {{end}} for {{if}} at line 1"},
      {"missing end after else if", "{{if .}}{{else if .}}\n",
       "template: f.html:2: unexpected EOF: missing {{end}} for {{if}} at line 1"},
      {"missing end of define", "{{define \"a\"}}x", "template: f.html:1: unexpected EOF: missing {{end}} for {{define}} at line 1"},
      {"unknown keyword", "{{block \"x\" .}}{{end}}", "template: f.html:1: unknown keyword or function \"block\""},
      {"unknown function as value", "{{if len .}}{{end}}", "template: f.html:1: unknown keyword or function \"len\""},
      {"define below the top", "{{if .}}\n{{define \"a\"}}{{end}}{{end}}",
       "template: f.html:2: {{define}} is only allowed at the top level"},
      {"define in define", "{{define \"a\"}}{{define \"b\"}}{{end}}{{end}}",
       "template: f.html:1: {{define}} is only allowed at the top level"},
      {"define without name", "{{define a}}{{end}}", "template: f.html:1: {{define}} needs a template name in double quotes"},
      {"template without name", "{{template}}", "template: f.html:1: {{template}} needs a template name in double quotes"},
      {"template name not a literal", "{{template .X}}", "template: f.html:1: {{template}} needs a template name in double quotes"},
      {"trailing dot", "{{.A.}}", "template: f.html:1: malformed value \".A.\""},
      {"double dot", "{{..}}", "template: f.html:1: malformed value \"..\""},
      {"number with letters", "{{12ab}}", "template: f.html:1: malformed value \"12ab\""},
      {"lone minus", "{{if - }}{{end}}", "template: f.html:1: malformed value \"-\""},
      {"field on a literal", "{{\"a\".B}}", "template: f.html:1: malformed value \"\\\"a\\\".B\""},
      {"integer out of range", "{{9223372036854775808}}", "template: f.html:1: integer out of range \"9223372036854775808\""},
      {"unknown escape", "{{\"\\q\"}}", "template: f.html:1: unknown escape \"\\\\q\" in string literal"},
      {"bad character", "{{.A | .B}}", "template: f.html:1: unexpected \"|\" in action"},
      {"two values", "{{.A .B}}", "template: f.html:1: unexpected \".B\" after the value"},
      {"if without value", "x\n{{if}}{{end}}", "template: f.html:2: missing value for {{if}}"},
      {"if with two values", "{{if .A .B}}{{end}}", "template: f.html:1: unexpected \".B\" in {{if}}"},
      {"end with a value", "{{if .}}{{end .}}", "template: f.html:1: unexpected \".\" in {{end}}"},
      {"undefined variable", "{{$x}}", "template: f.html:1: undefined variable \"$x\""},
      {"variable out of scope after end", "{{range $e := .}}{{end}}\n{{$e}}", "template: f.html:2: undefined variable \"$e\""},
      {"variables of the file are not seen in a define", "{{define \"a\"}}{{$e}}{{end}}",
       "template: f.html:1: undefined variable \"$e\""},
      {"declaring $", "{{range $ := .}}{{end}}", "template: f.html:1: cannot declare \"$\" as a variable"},
      {"declaration outside range", "{{$x := .}}", "template: f.html:1: undefined variable \"$x\""},
      // Forms that parse.
      {"trim markers and comments", "a {{- /* c\n */ -}} b {{- .X -}} c {{-3}}", ""},
      {"range variables and else if", "{{range $i, $e := .}}{{$i}}{{$e.A}}{{else}}{{$e}}{{end}}{{if .}}{{else if .}}{{else}}{{end}}", ""},
      {"root variable and literals", "{{$}}{{$.A.B}}{{\"a\\\"\\\\\\n\\t\"}}{{-9223372036854775808}}{{template \"x\" $.A}}", ""},
      {"unknown callee parses", "{{template \"nowhere\"}}", ""},
  };
  for (const auto& row : rows) {
    tmpl::Set set;
    // Doesn't stop at a mismatch, so one run shows the labels of all failing rows.
    EXPECT_EQ(set.parseText("f.html", row.text), row.want) << row.label;
  }
}

// Nesting costs the parser no stack, and neither does freeing what it built, on success or
// on failure.
TEST(Parse, DeepNesting) {
  // One recursive call per level, in the parser or while freeing, would mean 200000 frames on the
  // stack at once.
  constexpr int kDepth = 200000;
  std::string open, close;
  // Opening and closing parts are kept apart so that the second half of the test can leave out the
  // closing ones.
  for (int i = 0; i < kDepth; ++i) open += "{{if .}}";
  for (int i = 0; i < kDepth; ++i) close += "{{end}}";
  {
    // This set lives only in the inner block, so the fully built nesting is freed before the
    // failing case begins.
    tmpl::Set set;
    EXPECT_EQ(set.parseText("f.html", "{{define \"t\"}}" + open + "x" + close + "{{end}}"), "");
  }
  tmpl::Set set;
  EXPECT_EQ(set.parseText("f.html", open),
            "template: f.html:1: unexpected EOF: missing {{end}} for {{if}} at line 1");
}

}  // namespace
