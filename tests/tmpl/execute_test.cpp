// Execution: values, statements, template calls, the execution error texts, the depth limit and
// concurrent first renderings.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "records.hpp"
#include "tmpl/template.hpp"

namespace {

using tmpltest::Contact;
using tmpltest::FormData;
using tmpltest::Page;

// Each test parses small template texts into a tmpl::Set, renders a named template into a string
// and checks the returned error text, empty on success, along with the output. The table tests and
// the concurrent one share the page built here: Ann with Id 1, Bob with Id 2, a form with a name
// and an email, and an Errors map left empty. Expected outputs such as 12 or [Ann Bob] trace back
// to these values. The other tests bring their own records, to vary where a field lies, how much
// is written or how deep the calls go. A record's description has to be specialised before the
// first Value::of on its type.
Page samplePage() {
  Page p;
  p.Data.Contacts = {{"Ann", "ann@example.com", 1}, {"Bob", "bob@example.com", 2}};
  p.Form.Values = {{"name", "Zed"}, {"email", "z@x"}};
  return p;
}

// One rendering that must succeed. The label names the row when a check fails, and want is
// compared exactly, spaces and line breaks included.
struct Row {
  const char* label;
  const char* text;  // defines "t", rendered with the sample page
  const char* want;
};

TEST(Execute, ValuesAndStatements) {
  const Row rows[] = {
      {"text as it stands", "a b\n c", "a b\n c"},
      {"fields of records", "{{range .Data.Contacts}}{{.Name}}:{{.Id}};{{end}}", "Ann:1;Bob:2;"},
      {"map key", "{{.Form.Values.name}}", "Zed"},
      {"absent key writes nothing", "[{{.Form.Values.phone}}]", "[]"},
      {"absent key is false", "{{if .Form.Values.phone}}y{{else}}n{{end}}", "n"},
      {"empty map is false", "{{if .Form.Errors}}y{{else}}n{{end}}", "n"},
      {"record is true", "{{if .Form}}y{{end}}", "y"},
      {"zero and empty text are false", "{{if 0}}a{{end}}{{if \"\"}}b{{end}}{{if 1}}c{{end}}{{if \"x\"}}d{{end}}", "cd"},
      {"else if chain", "{{if 0}}a{{else if .Form.Values.email}}b{{else}}c{{end}}", "b"},
      {"else if falls to else", "{{if 0}}a{{else if 0}}b{{else}}c{{end}}", "c"},
      {"range over a map in key order with variables", "{{range $k, $v := .Form.Values}}{{$k}}={{$v}},{{end}}",
       "email=z@x,name=Zed,"},
      {"range index and element", "{{range $i, $c := .Data.Contacts}}{{$i}}{{$c.Name}}{{.Email}} {{end}}",
       "0Annann@example.com 1Bobbob@example.com "},
      {"range one variable", "{{range $c := .Data.Contacts}}{{$c.Id}}{{end}}", "12"},
      {"range else on an empty map", "{{range .Form.Errors}}x{{else}}none{{end}}", "none"},
      {"range over absent is else", "{{range .Form.Values.none}}x{{else}}none{{end}}", "none"},
      {"nested ranges and $", "{{range .Data.Contacts}}{{range $.Data.Contacts}}{{.Id}}{{end}}|{{end}}", "12|12|"},
      {"with sets the dot", "{{with .Form.Values}}{{.email}}{{end}}", "z@x"},
      {"with else keeps the dot", "{{with .Form.Errors}}x{{else}}{{.Form.Values.name}}{{end}}", "Zed"},
      {"literals", "{{\"a\\tb\"}}{{-7}}{{42}}", "a\tb-742"},
      {"trim markers", "a  {{- \"b\" -}}  \n c {{- /* x */}} d", "abc d"},
      {"comment writes nothing", "a{{/* {{.Nope}} */}}b", "ab"},
      {"template call with a value", "{{template \"c\" .Data.Contacts}}", "[Ann Bob]"},
      {"template call without a value has an absent dot", "{{template \"d\"}}", "none"},
      {"$ in a callee is its own dot", "{{template \"e\" .Form}}", "Zed"},
      // A text that ends a block must not be taken as part of the value after the block.
      {"value after a taken branch whose else ends in text",
       "{{if 1}}a{{else}}b {{end}}{{.Form.Values.name}}", "aZed"},
      {"value after a with whose body ends in text",
       "{{with .Form.Values}}{{.email}} {{end}}{{.Form.Values.name}}", "z@x Zed"},
      {"value after a loop with an else",
       "{{range .Data.Contacts}}{{.Id}}-{{else}}none {{end}}{{.Form.Values.name}}", "1-2-Zed"},
      {"value after an empty loop's else",
       "{{range .Form.Errors}}x{{else}}none {{end}}{{.Form.Values.name}}", "none Zed"},
      {"callee output between the caller's texts",
       "[{{template \"d\" 1}}]{{range .Data.Contacts}}({{template \"d\" .}}){{end}}", "[x](x)(x)"},
      {"a callee's blocks and calls, then the caller's dot again",
       "{{range .Data.Contacts}}{{template \"f\" .}}{{end}}{{template \"g\" .Form}}|{{.Form.Values.name}}",
       "(1:x)y(2:x)y{x z@x}[z@x][Zed]none|Zed"},
  };
  // Templates that the rows call. "c" writes a space before an element only if its index is true,
  // so index 0 gets none and the result is [Ann Bob]. "d" shows whether a true value arrived as
  // the dot. For Ann "f" gives (1:x)y. With the sample form "g" gives {x z@x}, then [z@x][Zed] in
  // key order, then none, because Errors is empty and the inner call passes no value.
  const char* helpers =
      "{{define \"c\"}}[{{range $i, $e := .}}{{if $i}} {{end}}{{.Name}}{{end}}]{{end}}"
      "{{define \"d\"}}{{if .}}x{{else}}none{{end}}{{end}}"
      "{{define \"e\"}}{{with .Values}}{{$.Values.name}}{{end}}{{end}}"
      "{{define \"f\"}}({{.Id}}:{{template \"d\" .Name}}){{if .Id}}y{{else}}n{{end}}{{end}}"
      "{{define \"g\"}}{{with .Values}}{ {{- template \"d\" .}} {{.email}}}{{end}}"
      "{{range .Values}}[{{.}}]{{end}}{{range .Errors}}e{{else}}{{template \"d\"}}{{end}}{{end}}";
  Page page = samplePage();
  for (const auto& row : rows) {
    // A new set per row keeps one row's definition of "t" out of the next.
    tmpl::Set set;
    // The helpers follow the end of "t" because a define is allowed at the top level only. The
    // calls in "t" thus name templates that are defined later in the same text.
    std::string src = std::string("{{define \"t\"}}") + row.text + "{{end}}" + helpers;
    // A row that doesn't parse ends the whole test here, since rendering it could only report a
    // follow-on error.
    ASSERT_EQ(set.parseText("f.html", src), "") << row.label;
    std::string out;
    EXPECT_EQ(set.execute(out, "t", tmpl::Value::of(page)), "") << row.label;
    EXPECT_EQ(out, row.want) << row.label;
  }
}

// One rendering that is expected to fail, except that an empty want marks a row that must succeed,
// with partial as its full output.
struct ErrRow {
  const char* label;
  const char* text;  // the whole file f.html; "t" is rendered
  const char* want;
  const char* partial;  // output written before the failure
};

// The column in these texts counts from 0 and points at the start of the whole value, or at the
// keyword of a template call. In the first row the define takes 14 characters, "ab" two and the
// opening braces two more, so .Nope stands at 18. For .Form.Values.name.X the column is that of
// .Form, although it is X that fails.
TEST(Execute, ErrorTexts) {
  // Output written before a failure is not taken back. In the row with the missing template
  // "gone", x from the caller and y, a line break and a space from the callee remain in the
  // buffer.
  const ErrRow rows[] = {
      {"undefined field", "{{define \"t\"}}ab{{.Nope}}{{end}}",
       "template: f.html:1:18: executing \"t\" at <.Nope>: can't evaluate field Nope in type main.Page", "ab"},
      {"field case counts", "{{define \"t\"}}\n  {{ .Data.contacts }}{{end}}",
       "template: f.html:2:5: executing \"t\" at <.Data.contacts>: can't evaluate field contacts in type main.Data", "\n  "},
      {"field of a text", "{{define \"t\"}}{{.Form.Values.name.X}}{{end}}",
       "template: f.html:1:16: executing \"t\" at <.Form.Values.name.X>: can't evaluate field X in type string", ""},
      {"field of an integer", "{{define \"t\"}}{{range .Data.Contacts}}{{.Id.X}}{{end}}{{end}}",
       "template: f.html:1:40: executing \"t\" at <.Id.X>: can't evaluate field X in type int64", ""},
      {"field of an absent value", "{{define \"t\"}}{{if .Form.Values.no.X}}{{end}}{{end}}",
       "template: f.html:1:19: executing \"t\" at <.Form.Values.no.X>: can't evaluate field X of an absent value", ""},
      {"field of a list", "{{define \"t\"}}{{.Data.Contacts.Name}}{{end}}",
       "template: f.html:1:16: executing \"t\" at <.Data.Contacts.Name>: can't evaluate field Name in type []main.Contact", ""},
      {"range over a record", "{{define \"t\"}}{{range .Form}}{{end}}{{end}}",
       "template: f.html:1:22: executing \"t\" at <.Form>: range can't iterate over main.FormData", ""},
      {"no such template, named by the callee that calls it",
       "{{define \"t\"}}x{{template \"u\" .}}{{end}}{{define \"u\"}}y\n {{template \"gone\" .Form}}{{end}}",
       "template: f.html:2:3: executing \"u\" at <template \"gone\" .Form>: no such template \"gone\"", "xy\n "},
      {"a failure two calls down names the innermost template",
       "{{define \"t\"}}{{template \"u\" .Form}}{{end}}{{define \"u\"}}{{template \"v\" .}}{{end}}"
       "{{define \"v\"}}{{.Nope}}{{end}}",
       "template: f.html:1:98: executing \"v\" at <.Nope>: can't evaluate field Nope in type main.FormData", ""},
      {"after a call returns, the caller is named again",
       "{{define \"t\"}}{{template \"u\" .}}{{.Nope}}{{end}}{{define \"u\"}}u{{end}}",
       "template: f.html:1:34: executing \"t\" at <.Nope>: can't evaluate field Nope in type main.Page", "u"},
      {"a failure in another file gives that file and template",
       "{{define \"t\"}}{{template \"w\" .}}{{end}}",
       "template: g.html:1:16: executing \"w\" at <.Data.X>: can't evaluate field X in type main.Data", ""},
      {"an untaken call of a missing template is fine", "{{define \"t\"}}{{if 0}}{{template \"gone\"}}{{end}}ok{{end}}", "",
       "ok"},
  };
  Page page = samplePage();
  for (const auto& row : rows) {
    tmpl::Set set;
    ASSERT_EQ(set.parseText("f.html", row.text), "") << row.label;
    // This file is there for the row that calls "w". The error must carry the file and position of
    // the callee: 14 characters of define and two braces put .Data.X at column 16 of g.html.
    ASSERT_EQ(set.parseText("g.html", "{{define \"w\"}}{{.Data.X}}{{end}}"), "");
    std::string out;
    EXPECT_EQ(set.execute(out, "t", tmpl::Value::of(page)), row.want) << row.label;
    EXPECT_EQ(out, row.partial) << row.label;
  }
}

// A record with Name at another place than Contact's.
struct Badge {
  // Contact has Name first and Id last, while here Id comes first, both as a member and in the
  // field list. A position kept from one type would therefore hit the wrong member of the other.
  std::int64_t Id = 0;
  std::string Name;
};

}  // namespace

// The unnamed namespace is closed before this and reopened after it, because a specialisation of
// tmpl::Record can't be declared from inside an unrelated namespace.
template <>
struct tmpl::Record<Badge> {
  static constexpr std::string_view name = "main.Badge";
  static constexpr tmpl::FieldInfo fields[] = {tmpl::field<&Badge::Id>("Id"),
                                               tmpl::field<&Badge::Name>("Name")};
};

namespace {

// One action meets records of several types in turn: each finds its own field.
TEST(Execute, FieldOfWhicheverRecordComes) {
  tmpl::Set set;
  ASSERT_EQ(set.parseText("f.html", "{{define \"t\"}}{{.Name}}:{{.Id}};{{end}}"), "");
  Contact c{"Ann", "ann@example.com", 1};
  Badge b{7, "Bo"};
  FormData form;
  std::string out;
  // The second round meets each type again after a lookup has failed, so neither a found field nor
  // a failure from the first round may carry over.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(set.execute(out, "t", tmpl::Value::of(c)), "");
    EXPECT_EQ(set.execute(out, "t", tmpl::Value::of(b)), "");
    EXPECT_EQ(set.execute(out, "t", tmpl::Value::of(form)),
              "template: f.html:1:16: executing \"t\" at <.Name>: can't evaluate field Name in type "
              "main.FormData");
  }
  // The buffer is not cleared between renderings, so the successful ones add up. The form adds
  // nothing because .Name, its failing action, is the first in the template.
  EXPECT_EQ(out, "Ann:1;Bo:7;Ann:1;Bo:7;");
}

// The output goes after what the buffer holds, however long it grows.
TEST(Execute, AppendsToTheBuffer) {
  tmpl::Set set;
  ASSERT_EQ(set.parseText("f.html", "{{define \"t\"}}{{range .Data.Contacts}}<li>{{.Name}}</li>{{end}}{{end}}"),
            "");
  Page page;
  std::string want = "before:";
  for (int i = 0; i < 5000; ++i) {
    // The ampersand makes each name need HTML escaping, so n0& has to come out as n0&amp; and the
    // output mixes copied and escaped text while it grows.
    page.Data.Contacts.push_back({"n" + std::to_string(i) + "&", "", i});
    want += "<li>n" + std::to_string(i) + "&amp;</li>";
  }
  std::string out = "before:";
  EXPECT_EQ(set.execute(out, "t", tmpl::Value::of(page)), "");
  EXPECT_EQ(out, want);
}

// No action is running when the requested name itself is unknown, so the error carries no file or
// position. The second call shows that case counts: "form" exists, "Form" does not.
TEST(Execute, UndefinedTemplate) {
  tmpl::Set set;
  ASSERT_EQ(set.parseText("f.html", "{{define \"form\"}}x{{end}}"), "");
  std::string out;
  EXPECT_EQ(set.execute(out, "oob-contact", tmpl::Value()), "template: \"oob-contact\" is undefined");
  EXPECT_EQ(set.execute(out, "Form", tmpl::Value()), "template: \"Form\" is undefined");
  EXPECT_EQ(out, "");
}

// A chain of records whose Next field leads to the following one, the last one's is absent.
struct Link {
  // Points to another element without owning it; null marks the end of the chain.
  const Link* next = nullptr;
};
// Receives the record as an untyped pointer, which must point to a Link because the cast checks
// nothing. At the end of the chain it returns an absent value, which {{with .Next}} takes as
// false, and that is what ends the recursion in the templates below.
tmpl::Value nextOf(const void* p) {
  const Link* n = static_cast<const Link*>(p)->next;
  return n ? tmpl::Value::of(*n) : tmpl::Value();
}

}  // namespace

template <>
struct tmpl::Record<Link> {
  static constexpr std::string_view name = "main.Link";
  // The getter is given by hand instead of through tmpl::field on the member, so that a null
  // pointer turns into an absent value.
  static constexpr tmpl::FieldInfo fields[] = {{"Next", &nextOf}};
};

namespace {

TEST(Execute, DepthLimit) {
  // Has to agree with the number in the expected error texts below.
  constexpr std::size_t kLimit = 100000;
  // With 100002 links the last index is 100001, so chain[k] has 100001 - k links after it: 100000
  // for chain[1] and 100001 for chain[0].
  std::vector<Link> chain(kLimit + 2);
  // The bound leaves the last link's next null. The stored addresses stay valid because the vector
  // doesn't grow afterwards.
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) chain[i].next = &chain[i + 1];

  tmpl::Set set;
  ASSERT_EQ(set.parseText("f.html", "{{define \"r\"}}{{with .Next}}{{template \"r\" .}}{{end}}{{end}}"
                                    "{{define \"inf\"}}{{template \"inf\"}}{{end}}"),
            "");
  // Rendering chain[k] makes as many nested calls as there are links after it.
  std::string out;
  // The outer rendering itself doesn't count as a call, so the 100000 calls made from chain[1]
  // just fit.
  EXPECT_EQ(set.execute(out, "r", tmpl::Value::of(chain[1])), "") << "exactly the limit";
  const std::string over = "template: f.html:1:30: executing \"r\" at <template \"r\" .>: "
                           "exceeded maximum template depth (100000)";
  EXPECT_EQ(set.execute(out, "r", tmpl::Value::of(chain[0])), over) << "one over";
  // This template calls itself without a condition, so only the limit can stop it.
  EXPECT_EQ(set.execute(out, "inf", tmpl::Value()),
            "template: f.html:1:78: executing \"inf\" at <template \"inf\">: "
            "exceeded maximum template depth (100000)");
  // A callee without calls of its own at the bottom counts as one more call.
  ASSERT_EQ(set.parseText("g.html", "{{define \"s\"}}{{with .Next}}{{template \"s\" .}}{{else}}"
                                    "{{template \"leaf\" .}}{{end}}{{end}}{{define \"leaf\"}}end{{end}}"),
            "");
  out.clear();
  // From chain[2] there are 99999 calls of "s" and one of "leaf", exactly 100000. From chain[1]
  // the calls of "s" alone use up the limit, so the call of "leaf" is the one that fails.
  EXPECT_EQ(set.execute(out, "s", tmpl::Value::of(chain[2])), "");
  EXPECT_EQ(out, "end");
  EXPECT_EQ(set.execute(out, "s", tmpl::Value::of(chain[1])),
            "template: g.html:1:56: executing \"s\" at <template \"leaf\" .>: "
            "exceeded maximum template depth (100000)");
}

// The set is parsed but never rendered before the threads start, so the first renderings of "t",
// "c" and "bad" may overlap. Set and page are shared by the threads.
TEST(Execute, ConcurrentFirstRenderings) {
  tmpl::Set set;
  ASSERT_EQ(set.parseText("f.html",
                          "{{define \"t\"}}{{range .Data.Contacts}}{{template \"c\" .}}{{end}}{{end}}"
                          "{{define \"c\"}}<li>{{.Name}} {{.Email}}</li>{{end}}"
                          "{{define \"bad\"}}{{.Nope}}{{end}}"),
            "");
  Page page = samplePage();
  constexpr int kThreads = 8;
  // Sized before the threads start, so that each thread writes only to its own elements and the
  // vectors never reallocate under them.
  std::vector<std::string> outs(kThreads), errs(kThreads), bad(kThreads);
  std::vector<std::thread> threads;
  // The index is captured by value because the loop goes on changing it. The rest is captured by
  // reference, which holds because the threads are joined before these variables go away.
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      errs[i] = set.execute(outs[i], "t", tmpl::Value::of(page));
      std::string ignored;
      bad[i] = set.execute(ignored, "bad", tmpl::Value::of(page));
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(errs[i], "");
    EXPECT_EQ(outs[i], "<li>Ann ann@example.com</li><li>Bob bob@example.com</li>");
    // Comparing with the first thread's text shows that the failures agree, but it would also pass
    // if none had failed. The check after the loop rules that out.
    EXPECT_EQ(bad[i], bad[0]);
  }
  EXPECT_NE(bad[0], "");
}

}  // namespace
