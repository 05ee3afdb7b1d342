// Contextual escaping through whole templates of a set: values in their places across branches,
// loops and template calls, and the escaping failures as a rendering reports them.
#include <gtest/gtest.h>

#include <string>

#include "records.hpp"
#include "tmpl/template.hpp"

namespace {

using tmpl::Value;
using tmpltest::Contact;
using tmpltest::FormData;

std::string renderOk(const char* text, const Value& data) {
  tmpl::Set set;
  EXPECT_EQ(set.parseText("t.html", text), "");
  std::string out;
  EXPECT_EQ(set.execute(out, "t", data), "") << text;
  return out;
}

std::string renderError(const char* text, const Value& data) {
  tmpl::Set set;
  EXPECT_EQ(set.parseText("t.html", text), "");
  std::string out;
  return set.execute(out, "t", data);
}

TEST(EscapeSet, ContactRow) {
  Contact c{"<b>Tom & 'Jo'</b> +1", "jo+tag@x.example", 7};
  EXPECT_EQ(
      renderOk("{{define \"t\"}}<li id=\"contact-{{.Id}}\">{{.Name}} <a href=\"mailto:{{.Email}}\">"
               "{{.Email}}</a> <button data-id=\"{{.Id}}\">x</button></li>{{end}}",
               Value::of(c)),
      "<li id=\"contact-7\">&lt;b&gt;Tom &amp; &#39;Jo&#39;&lt;/b&gt; &#43;1 "
      "<a href=\"mailto:jo&#43;tag@x.example\">jo&#43;tag@x.example</a> "
      "<button data-id=\"7\">x</button></li>");
}

TEST(EscapeSet, FormValuesAndAbsentKeys) {
  FormData f;
  f.Values = {{"name", "\" onfocus=\"alert(1)"}};
  EXPECT_EQ(
      renderOk(
          "{{define \"t\"}}<input value=\"{{.Values.name}}\"><input value=\"{{.Values.email}}\">"
          "<input value={{.Values.email}}>{{if "
          ".Errors.email}}<p>{{.Errors.email}}</p>{{end}}{{end}}",
          Value::of(f)),
      "<input value=\"&#34; onfocus=&#34;alert(1)\"><input value=\"\"><input value=ZgotmplZ>");
}

TEST(EscapeSet, CallsTakeTheCallersPlace) {
  Contact c{"Ann", "javascript:alert(1)", 1};
  EXPECT_EQ(
      renderOk("{{define \"u\"}}{{.Email}}{{end}}{{define \"t\"}}<a href=\"{{template \"u\" .}}\">"
               "{{template \"u\" .}}</a><script>var e = {{template \"u\" .}};</script>{{end}}",
               Value::of(c)),
      "<a href=\"#ZgotmplZ\">javascript:alert(1)</a>"
      "<script>var e = \"javascript:alert(1)\";</script>");
}

TEST(EscapeSet, LoopsAndBranchesThatAgree) {
  std::vector<Contact> list{{"a b", "x", 1}, {"c", "y", 2}};
  EXPECT_EQ(renderOk("{{define \"t\"}}<a href=\"/s?{{range .}}n={{.Name}}&{{end}}\">"
                     "{{if .}}<b>{{else}}<i>{{end}}x</a>{{end}}",
                     Value::of(list)),
            "<a href=\"/s?n=a%20b&n=c&\"><b>x</a>");
}

TEST(EscapeSet, FailuresAreReportedAndRemembered) {
  struct Case {
    const char* label;
    const char* text;
    const char* part;
  } cases[] = {
      {"branches end in different places", "{{define \"t\"}}{{if .}}<a {{end}}>{{end}}",
       "branches end in different contexts"},
      {"URL part cannot be told", "{{define \"t\"}}<a href=\"{{if .}}/x?{{end}}{{.}}\">{{end}}",
       "cannot tell which part of the URL"},
      {"ends inside a tag", "{{define \"t\"}}<a href=\"x\"{{end}}", "ends inside a tag"},
      {"ends inside a comment", "{{define \"t\"}}<!-- {{.}}{{end}}", "ends inside an HTML comment"},
  };
  for (const Case& c : cases) {
    tmpl::Set set;
    ASSERT_EQ(set.parseText("t.html", c.text), "") << c.label;
    std::string out;
    std::string first = set.execute(out, "t", Value::integer(1));
    EXPECT_TRUE(first.starts_with("template: ")) << c.label << ": " << first;
    EXPECT_NE(first.find(c.part), std::string::npos) << c.label << ": " << first;
    EXPECT_EQ(set.execute(out, "t", Value::integer(1)), first) << c.label;
  }
  EXPECT_EQ(renderError("{{define \"t\"}}<p>ok</p>{{end}}", Value()), "");
}

TEST(EscapeSet, ApplicationViewsAnalyse) {
  tmpl::Set set;
  ASSERT_EQ(set.parseGlob(CONTACTS_SOURCE_DIR "/views/*.html"), "");
  tmpltest::Page p;
  p.Data.Contacts = {{"<script>alert(1)</script>", "a\"b@x.example", 1}};
  p.Form.Values = {{"name", "'><x>"}};
  for (const char* name : {"index", "form"}) {
    std::string out;
    EXPECT_EQ(set.execute(out, name, name[0] == 'i' ? Value::of(p) : Value::of(p.Form)), "")
        << name;
    EXPECT_EQ(out.find("<script>alert"), std::string::npos) << name;
    EXPECT_EQ(out.find("<x>"), std::string::npos) << name;
  }
  std::string out;
  EXPECT_EQ(set.execute(out, "oob-contact", Value::of(p.Data.Contacts[0])), "");
  EXPECT_NE(out.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << out;
}

}  // namespace
