// Contextual escaping through whole templates of a set: values in their places across branches,
// loops and template calls, and the escaping failures as a rendering reports them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "records.hpp"
#include "tmpl/template.hpp"

namespace {

using tmpl::Value;
using tmpltest::Contact;
using tmpltest::FormData;

// Parses whole templates into a tmpl::Set and executes them by name, so that escaping is tested
// together with branches, loops and template calls. A set must be parsed before it is executed,
// and escaping failures come back from execute, not from parsing. The smaller tests build a new
// set for each text and compare exact output or part of the error. The last two load the
// application's views from its source directory through Views; one compares exact output, the
// other compares the markup characters for hostile values with those for a harmless one.
std::string renderOk(const char* text, const Value& data) {
  tmpl::Set set;
  EXPECT_EQ(set.parseText("t.html", text), "");
  std::string out;
  EXPECT_EQ(set.execute(out, "t", data), "") << text;
  return out;
}

// Parsing still has to succeed, so what is returned is the error of execute.
std::string renderError(const char* text, const Value& data) {
  tmpl::Set set;
  EXPECT_EQ(set.parseText("t.html", text), "");
  std::string out;
  return set.execute(out, "t", data);
}

TEST(EscapeSet, ContactRow) {
  Contact c{"<b>Tom & 'Jo'</b> +1", "jo+tag@x.example", 7};
  // The template's own "mailto:" stands before the address, so the value isn't at the start of the
  // URL and gets no scheme check; its + is still written as &#43; in the attribute and in the
  // text.
  EXPECT_EQ(
      renderOk("{{define \"t\"}}<li id=\"contact-{{.Id}}\">{{.Name}} <a href=\"mailto:{{.Email}}\">"
               "{{.Email}}</a> <button data-id=\"{{.Id}}\">x</button></li>{{end}}",
               Value::of(c)),
      "<li id=\"contact-7\">&lt;b&gt;Tom &amp; &#39;Jo&#39;&lt;/b&gt; &#43;1 "
      "<a href=\"mailto:jo&#43;tag@x.example\">jo&#43;tag@x.example</a> "
      "<button data-id=\"7\">x</button></li>");
}

TEST(EscapeSet, FormValuesAndAbsentKeys) {
  // Errors stays empty and Values lacks "email", so the lookups of that key give absent values:
  // the {{if}} is skipped, the quoted input gets an empty value and the unquoted one gets the
  // marker.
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

TEST(EscapeSet, UrlStartedByAValueMeetsAPathAcrossBranchesAndLoops) {
  tmpltest::Data d;
  // The second e-mail address is a script URL, so it shows whether the scheme check is still on
  // after the first round of a loop. After the template's "/p/" and "/" the names are in the path,
  // and "c d" becomes c%20d.
  d.Contacts = {{"a", "b", 1}, {"c d", "javascript:x", 2}};
  // The way still at the start of the URL and the way past it meet at the start: the next
  // value is checked for its scheme on both.
  EXPECT_EQ(renderOk("{{define \"t\"}}<a href=\"{{with .Contacts}}{{range .}}{{.Email}}{{end}}"
                     "{{else}}/none{{end}}/p/{{range .Contacts}}/{{.Name}}{{end}}\">{{end}}",
                     Value::of(d)),
            "<a href=\"b#ZgotmplZ/p//a/c%20d\">");
  // No template text separates the two loops, so the URL stays at its start throughout and the
  // values are all checked: a, c%20d, b and then the refused address.
  EXPECT_EQ(renderOk("{{define \"t\"}}<a href=\"{{range .Contacts}}{{.Name}}{{end}}"
                     "{{range .Contacts}}{{.Email}}{{end}}\">{{end}}",
                     Value::of(d)),
            "<a href=\"ac%20db#ZgotmplZ\">");
}

// One definition of "u" is escaped for three callers: its value is filtered at the start of a URL,
// written as plain text between tags and quoted as a string in script. Its escaping therefore
// can't be fixed once per template name.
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
  // The loop body starts and ends in the query part, so it can repeat. The branches open different
  // elements but both end in element text, and that is what has to agree, not the tag names.
  EXPECT_EQ(renderOk("{{define \"t\"}}<a href=\"/s?{{range .}}n={{.Name}}&{{end}}\">"
                     "{{if .}}<b>{{else}}<i>{{end}}x</a>{{end}}",
                     Value::of(list)),
            "<a href=\"/s?n=a%20b&n=c&\"><b>x</a>");
}

TEST(EscapeSet, FailuresAreReportedAndRemembered) {
  // In the second case the value follows either the start of the URL or a query, which need
  // different escaping. A start and a path can be merged, as the test with loops shows, but a
  // start and a query can't.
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
    // The set is declared inside the loop so that a remembered failure can't carry over to the
    // next case.
    tmpl::Set set;
    ASSERT_EQ(set.parseText("t.html", c.text), "") << c.label;
    std::string out;
    std::string first = set.execute(out, "t", Value::integer(1));
    EXPECT_TRUE(first.starts_with("template: ")) << c.label << ": " << first;
    EXPECT_NE(first.find(c.part), std::string::npos) << c.label << ": " << first;
    // The second execution on the same set must give the same message and must not render the
    // template as though its analysis had succeeded.
    EXPECT_EQ(set.execute(out, "t", Value::integer(1)), first) << c.label;
  }
  EXPECT_EQ(renderError("{{define \"t\"}}<p>ok</p>{{end}}", Value()), "");
}

// The example views as the application renders them: the page, the refused form and the new
// contact's fragment. Hostile names and e-mail addresses must not add a tag, end an attribute
// or open a script: each output holds exactly the markup characters that a harmless value gives.
struct Views {
  tmpl::Set set;
  // The views are parsed once, and render can then be const. A failed parse is reported here but
  // doesn't stop the test.
  Views() { EXPECT_EQ(set.parseGlob(CONTACTS_SOURCE_DIR "/views/*.html"), ""); }

  // Puts a failure into the returned text, marked by "error: ", so that all can return plain
  // strings; callers have to look for that prefix before they compare.
  std::string render(std::string_view name, const Value& data) const {
    std::string out;
    std::string err = set.execute(out, name, data);
    return err.empty() ? out : "error: " + err;
  }
  // index with one contact, form after a refused add, oob-contact: all with v in every field.
  std::vector<std::string> all(const std::string& v) const {
    // The order of the results matters: the index in a failure message is 0 for index, 1 for form
    // and 2 for oob-contact.
    tmpltest::Page p;
    p.Data.Contacts = {{v, v, 3}};
    FormData f;
    f.Values = {{"name", v}, {"email", v}};
    f.Errors = {{"email", "Email already exists"}};
    return {render("index", Value::of(p)), render("form", Value::of(f)),
            render("oob-contact", Value::of(p.Data.Contacts[0]))};
  }
};

// Keeps angle brackets and quotes in their order: <b id="x"> gives <"">. Escaped values contain
// none of these four, so an additional one in the result came from a value that was written raw.
std::string markup(const std::string& s) {
  std::string m;
  for (char c : s)
    if (c == '<' || c == '>' || c == '"' || c == '\'') m += c;
  return m;
}

std::size_t count(std::string_view s, std::string_view what) {
  std::size_t n = 0;
  // The next search starts one character further on, so overlapping matches would count too.
  for (std::size_t p = s.find(what); p != std::string_view::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

TEST(EscapeSet, ApplicationViewsRenderAsIntended) {
  Views views;
  // Models a form shown again after a refusal: the values typed before return inside quoted
  // attributes, where the quotes of "A" would otherwise end the value.
  FormData refused;
  refused.Values = {{"name", "Ann \"A\" <ann>"}, {"email", "a+b@x.example"}};
  refused.Errors = {{"email", "Email already exists"}};
  EXPECT_EQ(views.render("form", Value::of(refused)),
            "<form id=\"contact-form\" action=\"/contacts\" method=\"post\">\n"
            "<label>Name <input type=\"text\" name=\"name\" value=\"Ann &#34;A&#34; &lt;ann&gt;\" "
            "autocomplete=\"off\"></label>\n"
            "<label>Email <input type=\"text\" name=\"email\" value=\"a&#43;b@x.example\" "
            "autocomplete=\"off\"></label>\n"
            "<p class=\"error\">Email already exists</p>\n"
            "<button type=\"submit\">Add contact</button>\n</form>\n");
  EXPECT_EQ(views.render("oob-contact", Value::of(Contact{"<b>Jo</b> & 'Al'", "jo+1@x.example", 12})),
            "<li class=\"contact\" id=\"contact-12\"><span class=\"name\">&lt;b&gt;Jo&lt;/b&gt; &amp; "
            "&#39;Al&#39;</span> <a class=\"email\" href=\"mailto:jo&#43;1@x.example\">"
            "jo&#43;1@x.example</a> <button type=\"button\" class=\"delete\" data-id=\"12\">"
            "Delete</button></li>");

  // The page's own script passes through untouched.
  std::string page = views.all("x")[0];
  std::ifstream f(CONTACTS_SOURCE_DIR "/views/index.html");
  std::string src((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Cuts from the opening script tag up to, but not including, the closing one, and gives "none"
  // if either is absent.
  auto script = [](const std::string& s) {
    std::size_t b = s.find("<script>"), e = s.find("</script>");
    return b == std::string::npos || e == std::string::npos ? std::string("none") : s.substr(b, e - b);
  };
  EXPECT_EQ(script(page), script(src));
}

TEST(EscapeSet, ApplicationViewsKeepHostileValuesInPlace) {
  Views views;
  // The baseline: the same views with a value that needs no escaping, so its markup comes from the
  // templates.
  const std::vector<std::string> harmless = views.all("x");
  // The malformed row includes C0 BC, an overlong form of <. The NUL row passes length 7 because
  // its literal contains two NUL bytes that would otherwise cut it short.
  const struct {
    const char* label;
    std::string value;
  } hostile[] = {
      {"markup", "<script>alert(1)</script><img src=x onerror=alert(1)>"},
      {"double quotes", "\" onmouseover=\"alert(1)\" x=\""},
      {"apostrophes", "' onmouseover='alert(1)' x='"},
      {"unquoted attribute break", "x onfocus=alert(1) autofocus"},
      {"javascript URL", "javascript:alert(1)"},
      {"javascript URL in capitals", "JaVaScRiPt:alert(1)//@x.example"},
      {"script end tag", "</script><script>alert(1)</script>"},
      {"comment break", "--><!--<script>alert(1)</script>"},
      {"grave accents", "`onmouseover=alert(1)`"},
      {"character references", "&lt;script&gt;&#34;&#x3c;"},
      {"invalid UTF-8", "\xff\xc0\xbc\xe2\x80<b>"},
      {"NUL", std::string("a\0<b>\0\"", 7)},
      {"line and paragraph separators", "a\u2028b\u2029</script>"},
      {"template syntax", "{{.Name}}{{template \"index\" .}}"},
  };
  for (const auto& h : hostile) {
    std::vector<std::string> outs = views.all(h.value);
    for (std::size_t i = 0; i < outs.size(); ++i) {
      // An assertion, because an error text in place of a view would make the comparisons below
      // meaningless.
      ASSERT_FALSE(outs[i].starts_with("error: ")) << h.label << ": " << outs[i];
      // Equal strings mean the same markup characters in the same order, so no tag was added and
      // no attribute ended early.
      EXPECT_EQ(markup(outs[i]), markup(harmless[i])) << h.label << " in " << i << ": " << outs[i];
      EXPECT_EQ(count(outs[i], "href=\"mailto:"), count(harmless[i], "href=\"mailto:")) << h.label;
      // The search text is built with a length of one, since "\0" as a C string would be empty and
      // would be found in any output.
      EXPECT_EQ(outs[i].find(std::string(1, '\0')), std::string::npos) << h.label;
    }
  }
}

}  // namespace
