// Loading a template set from a directory, and the naming rules within and across files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tmpl/template.hpp"

namespace {

namespace fs = std::filesystem;

// A fresh scratch directory, removed at the end of the test.
class Scratch {
 public:
  // mkdtemp replaces the X characters in place, so it needs the writable buffer of t, and root_ is
  // set only once the directory exists. Without a directory no test here can run, hence the abort.
  Scratch() {
    std::string t = (fs::temp_directory_path() / "tmpl-load-XXXXXX").string();
    if (!::mkdtemp(t.data())) std::abort();
    root_ = t;
  }
  // The overload with an error code keeps a failed removal from throwing, which would end the
  // program from within a destructor.
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }
  // Creates the parent directories first, because opening a file for writing doesn't. The path
  // must be relative, since joining an absolute one would discard root_. The temporary stream
  // closes at the end of its statement, so the content is written out on return.
  void write(const std::string& rel, const std::string& content) const {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }

 private:
  fs::path root_;
};

// Renders with an absent dot and folds a failure into the returned text, so that a comparison with
// the expected output shows the error.
std::string render(const tmpl::Set& set, std::string_view name) {
  std::string out;
  std::string err = set.execute(out, name, tmpl::Value());
  return err.empty() ? out : "error: " + err;
}

struct LoadRow {
  const char* label;
  std::map<std::string, std::string> files;  // relative to the scratch root; "->x" is a link
  const char* wantError;                     // "%D" stands for the scratch root
  std::map<std::string, std::string> renders;  // name -> output ("" name absent: "!")
};

// Files are taken in byte order of their names. B.html comes before a.html, as capitals sort
// before small letters, so the "form" of a.html is the later one and wins. A definition of only
// blanks and comments doesn't replace one with content. The row with views/sub/keep makes views
// exist without a file directly in it.
TEST(Load, PatternDirectoryAndNamingRules) {
  const LoadRow rows[] = {
      {"no directory", {}, "template: pattern matches no files: `%D/views/*.html`", {}},
      {"empty directory", {{"views/sub/keep", ""}}, "template: pattern matches no files: `%D/views/*.html`", {}},
      {"other extensions only",
       {{"views/a.htm", "x"}, {"views/b.HTML", "x"}, {"views/c.html.bak", "x"}},
       "template: pattern matches no files: `%D/views/*.html`",
       {}},
      {"directory named like a template", {{"views/x.html/keep", ""}}, "read %D/views/x.html: is a directory", {}},
      {"dangling link", {{"views/x.html", "->missing"}}, "open %D/views/x.html: no such file or directory", {}},
      {"first failing file stops the load",
       {{"views/a.html", "->missing"}, {"views/b.html", "{{if}}"}},
       "open %D/views/a.html: no such file or directory",
       {}},
      {"parse error names the base name",
       {{"views/a.html", "ok"}, {"views/b.html", "\n{{end}}"}},
       "template: b.html:2: unexpected {{end}}",
       {}},
      {"hidden names and .html itself; no recursion",
       {{"views/.x.html", "hidden"}, {"views/.html", "bare"}, {"views/sub/y.html", "deep"}},
       "",
       {{".x.html", "hidden"}, {".html", "bare"}, {"y.html", "!"}}},
      {"file template is named by its base name",
       {{"views/list.html", "L{{define \"in\"}}I{{end}}"}},
       "",
       {{"list.html", "L"}, {"in", "I"}, {"list", "!"}}},
      {"later file replaces with content",
       {{"views/a.html", "{{define \"form\"}}A{{end}}"}, {"views/b.html", "{{define \"form\"}}B{{end}}"}},
       "",
       {{"form", "B"}}},
      {"an empty later definition never replaces",
       {{"views/a.html", "{{define \"form\"}}A{{end}}"},
        {"views/b.html", "{{define \"form\"}} {{/* c */}}\n{{end}}"}},
       "",
       {{"form", "A"}}},
      {"byte order: capitals sort first",
       {{"views/B.html", "{{define \"form\"}}B{{end}}"}, {"views/a.html", "{{define \"form\"}}a{{end}}"}},
       "",
       {{"form", "a"}}},
      {"a link to a file is read", {{"views/t.txt", "via link"}, {"views/l.html", "->t.txt"}}, "", {{"l.html", "via link"}}},
  };
  for (const auto& row : rows) {
    Scratch s;
    for (const auto& [rel, content] : row.files) {
      // Searching backwards from position 0 can only match at the start, so this tests for the
      // prefix.
      if (content.rfind("->", 0) == 0) {
        fs::create_directories((s.root() / rel).parent_path());
        // A relative target is resolved from the link's own directory, so "->t.txt" in
        // views/l.html means views/t.txt. The link may be made before its target exists: the map
        // yields l.html before t.txt.
        fs::create_symlink(content.substr(2), s.root() / rel);
      } else {
        s.write(rel, content);
      }
    }
    tmpl::Set set;
    std::string err = set.parseGlob(s.root().string() + "/views/*.html");
    std::string want = row.wantError;
    // Puts the scratch root in for each mark until none is left. This ends because the root path
    // doesn't itself contain the mark.
    for (std::size_t p; (p = want.find("%D")) != std::string::npos;) want.replace(p, 2, s.root().string());
    EXPECT_EQ(err, want) << row.label;
    for (const auto& [name, out] : row.renders) {
      // The mark means that the name must not be defined at all, which differs from a template
      // with empty output.
      if (out == "!")
        EXPECT_FALSE(set.has(name)) << row.label << ": " << name;
      else
        EXPECT_EQ(render(set, name), out) << row.label << ": " << name;
    }
  }
}

// Mode 0 makes opening fail for ordinary users only, so the test is skipped for root. The scratch
// directory can still be removed, since deleting a file depends on the rights of its directory.
TEST(Load, UnreadableFileIsAnOpenError) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  Scratch s;
  s.write("views/x.html", "x");
  ::chmod((s.root() / "views/x.html").c_str(), 0);
  tmpl::Set set;
  EXPECT_EQ(set.parseGlob(s.root().string() + "/views/*.html"),
            "open " + s.root().string() + "/views/x.html: permission denied");
}

struct FileRow {
  const char* label;
  const char* text;
  const char* wantError;
  std::map<std::string, std::string> renders;
};

TEST(Load, DefinitionsWithinOneFile) {
  const FileRow rows[] = {
      {"two with content", "{{define \"a\"}}x{{end}}\n\n{{define \"a\"}}\ny{{end}}",
       "template: f.html:4: template: multiple definition of template \"a\"", {}},
      {"the name is quoted", "{{define \"a\\\"b\"}}x{{end}}{{define \"a\\\"b\"}}y{{end}}",
       "template: f.html:1: template: multiple definition of template \"a\\\"b\"", {}},
      {"first empty: the second is used", "{{define \"a\"}}  {{end}}{{define \"a\"}}y{{end}}", "", {{"a", "y"}}},
      {"second empty: the first stays", "{{define \"a\"}}x{{end}}{{define \"a\"}}{{/* c\n */}}\n{{end}}", "",
       {{"a", "x"}}},
      {"the file's own text comes last and ends at the last line",
       "{{define \"f.html\"}}x{{end}}\nbody\n", "template: f.html:3: template: multiple definition of template \"f.html\"",
       {}},
      {"the file's own text, blank, keeps the definition", "{{define \"f.html\"}}x{{end}}\n  \n", "", {{"f.html", "x"}}},
      {"an empty file still gives its template", "", "", {{"f.html", ""}}},
  };
  for (const auto& row : rows) {
    tmpl::Set set;
    EXPECT_EQ(set.parseText("f.html", row.text), row.wantError) << row.label;
    for (const auto& [name, out] : row.renders) EXPECT_EQ(render(set, name), out) << row.label;
  }
}

// The "form" in b.html is complete before the error in "x" comes, yet it must not replace the one
// from a.html: a file is taken whole or not at all.
TEST(Load, FailedFileAddsNothing) {
  tmpl::Set set;
  ASSERT_EQ(set.parseText("a.html", "{{define \"form\"}}A{{end}}"), "");
  EXPECT_NE(set.parseText("b.html", "{{define \"form\"}}B{{end}}{{define \"x\"}}{{if}}{{end}}"), "");
  EXPECT_EQ(render(set, "form"), "A");
  EXPECT_FALSE(set.has("b.html"));
}

}  // namespace
