// Fuzzes the contextual escapers: a value rendered in each place of a page must never leave that
// place. The context automaton run over the output has to end where it ends for an empty value,
// the template text around the value must come out untouched, and right after the value the
// automaton must still be in the same element, attribute and quoting as for the empty value.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "tmpl/escape.hpp"
#include "tmpl/template.hpp"
#include "tmpl/value.hpp"

namespace {

struct Contact {
  std::string Name;
  std::string Email;
  std::int64_t Id = 0;
};
struct Data {
  std::vector<Contact> Contacts;
};
struct FormData {
  std::map<std::string, std::string> Values;
  std::map<std::string, std::string> Errors;
};
struct Page {
  ::Data Data;
  FormData Form;
};

}  // namespace

template <>
struct tmpl::Record<Contact> {
  static constexpr std::string_view name = "main.Contact";
  static constexpr tmpl::FieldInfo fields[] = {tmpl::field<&Contact::Name>("Name"),
                                               tmpl::field<&Contact::Email>("Email"),
                                               tmpl::field<&Contact::Id>("Id")};
};
template <>
struct tmpl::Record<Data> {
  static constexpr std::string_view name = "main.Data";
  static constexpr tmpl::FieldInfo fields[] = {tmpl::field<&Data::Contacts>("Contacts")};
};
template <>
struct tmpl::Record<FormData> {
  static constexpr std::string_view name = "main.FormData";
  static constexpr tmpl::FieldInfo fields[] = {tmpl::field<&FormData::Values>("Values"),
                                               tmpl::field<&FormData::Errors>("Errors")};
};
template <>
struct tmpl::Record<Page> {
  static constexpr std::string_view name = "main.Page";
  static constexpr tmpl::FieldInfo fields[] = {tmpl::field<&Page::Data>("Data"),
                                               tmpl::field<&Page::Form>("Form")};
};

namespace {

namespace esc = tmpl::esc;

// One place for a value: the template text before and after it. Every prefix and suffix is
// written out unchanged by the engine (no comments, no stray '<').
struct Place {
  const char* label;
  const char* before;
  const char* after;
};

constexpr Place kPlaces[] = {
    {"element text", "<p>", "</p>"},
    {"title", "<title>", "</title>"},
    {"textarea", "<textarea>", "</textarea>"},
    {"double-quoted attribute", "<input value=\"", "\">"},
    {"single-quoted attribute", "<input value='", "'>"},
    {"unquoted attribute", "<input value=", ">"},
    {"data attribute", "<button data-id=\"", "\">x</button>"},
    {"attribute after text", "<li id=\"contact-", "\">x</li>"},
    {"URL at its start", "<a href=\"", "\">x</a>"},
    {"URL after mailto:", "<a href=\"mailto:", "\">x</a>"},
    {"URL query", "<a href=\"/search?q=", "\">x</a>"},
    {"URL fragment", "<a href=\"/page#", "\">x</a>"},
    {"unquoted URL", "<a href=", ">x</a>"},
    {"src URL", "<img src=\"", "\">"},
    {"script value", "<script>var x = ", ";</script>"},
    {"script double-quoted string", "<script>var x = \"", "\";</script>"},
    {"script single-quoted string", "<script>var x = '", "';</script>"},
    {"script in a string then code", "<script>var s = \"a\"; var x = ", "; f(x);</script>"},
    {"event handler", "<button onclick=\"f(", ")\">x</button>"},
    {"event handler string", "<button onclick=\"f('", "')\">x</button>"},
    {"style element", "<style>p { color: ", "; }</style>", },
    {"style attribute", "<p style=\"color: ", "\">x</p>"},
    {"style string", "<style>p { font-family: \"", "\"; }</style>"},
};

struct Row {
  std::string name;
  std::string before, after;  // empty for the whole-template rows
  bool verbatim = false;
  esc::Context endOfEmpty;    // end of the output for the empty value
  esc::Context afterEmpty;    // just after the empty value's output
};

// Ends the automaton's walk over output text from the start of a page.
esc::Context walk(const esc::Context& from, std::string_view text) {
  std::string scratch;
  return esc::advanceText(from, text, scratch);
}

// Which URL part and script state follow a value depends on the value itself (a '?' moves a URL
// into its query); the element, attribute and quoting must not.
esc::Context placeOnly(esc::Context c) {
  c.urlPart = decltype(c.urlPart){};
  c.jsCtx = decltype(c.jsCtx){};
  return c;
}

struct Fixture {
  tmpl::Set set;
  std::vector<Row> rows;
  tmpl::Set views;
  bool haveViews = false;
  esc::Context viewEnds[3];
};

void render(const tmpl::Set& set, const std::string& name, const tmpl::Value& v, std::string& out) {
  out.clear();
  std::string err = set.execute(out, name, v);
  if (!err.empty()) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), err.c_str());
    FUZZ_CHECK(err.empty());
  }
}

// The example views with the value in every field that they show.
void renderViews(const tmpl::Set& set, std::string_view v, std::string out[3]) {
  Contact c{std::string(v), std::string(v), 7};
  FormData form;
  form.Values["name"] = std::string(v);
  form.Values["email"] = std::string(v);
  form.Errors["email"] = std::string(v);
  Page page;
  page.Data.Contacts.push_back(c);
  page.Form = form;
  render(set, "index", tmpl::Value::of(page), out[0]);
  render(set, "form", tmpl::Value::of(form), out[1]);
  render(set, "oob-contact", tmpl::Value::of(c), out[2]);
}

Fixture& fixture() {
  static Fixture* f = [] {
    auto* fx = new Fixture;
    std::string text;
    std::size_t i = 0;
    for (const Place& p : kPlaces) {
      Row r;
      r.name = "place" + std::to_string(i++);
      r.before = p.before;
      r.after = p.after;
      r.verbatim = true;
      text += "{{define \"" + r.name + "\"}}" + r.before + "{{.}}" + r.after + "{{end}}";
      fx->rows.push_back(std::move(r));
    }
    std::string err = fx->set.parseText("places.html", text);
    FUZZ_CHECK(err.empty());
    std::string out;
    for (Row& r : fx->rows) {
      render(fx->set, r.name, tmpl::Value::text(""), out);
      FUZZ_CHECK(out.starts_with(r.before) && out.ends_with(r.after));
      r.endOfEmpty = walk(esc::initialContext(), out);
      std::string_view middle(out);
      middle = middle.substr(r.before.size(), middle.size() - r.before.size() - r.after.size());
      r.afterEmpty = placeOnly(walk(walk(esc::initialContext(), r.before), middle));
      FUZZ_CHECK(!r.endOfEmpty.failed() && !r.afterEmpty.failed());
    }
#ifdef CONTACTS_SOURCE_DIR
    fx->haveViews = fx->views.parseGlob(CONTACTS_SOURCE_DIR "/views/*.html").empty();
    if (fx->haveViews) {
      std::string outs[3];
      renderViews(fx->views, "", outs);
      for (int k = 0; k < 3; ++k) fx->viewEnds[k] = walk(esc::initialContext(), outs[k]);
    }
#endif
    return fx;
  }();
  return *f;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fixture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& fx = fixture();
  std::string_view value(reinterpret_cast<const char*>(data), size);
  std::string out;
  for (const Row& r : fx.rows) {
    render(fx.set, r.name, tmpl::Value::text(value), out);
    bool ok = out.starts_with(r.before) && out.ends_with(r.after) &&
              out.size() >= r.before.size() + r.after.size();
    esc::Context end = walk(esc::initialContext(), out);
    esc::Context after;
    if (ok) {
      std::string_view middle(out);
      middle = middle.substr(r.before.size(), middle.size() - r.before.size() - r.after.size());
      after = placeOnly(walk(walk(esc::initialContext(), r.before), middle));
      ok = after == r.afterEmpty;
    }
    ok = ok && end == r.endOfEmpty;
    if (!ok) {
      std::fprintf(stderr, "value escapes its place (%s): %s\nexpected end %s, got %s\n",
                   kPlaces[&r - fx.rows.data()].label, out.c_str(), r.endOfEmpty.describe().c_str(),
                   end.describe().c_str());
      std::abort();
    }
  }
  if (fx.haveViews) {
    std::string outs[3];
    renderViews(fx.views, value, outs);
    for (int k = 0; k < 3; ++k) {
      esc::Context end = walk(esc::initialContext(), outs[k]);
      if (!(end == fx.viewEnds[k])) {
        std::fprintf(stderr, "value escapes its place in the views: %s\n", outs[k].c_str());
        std::abort();
      }
    }
  }
  return 0;
}
