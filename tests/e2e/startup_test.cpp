// Start-up, the list page and the load failure, through the real binary.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "harness.hpp"

namespace {

// Runs the binary with good, broken and incomplete template sets and checks how far it gets. With
// the example views the list page is served. Sets that cannot be loaded must end the process with
// status 2 and a panic text before it prints or listens, whereas a set that loads but lacks a
// needed template fails at the request.
TEST(Startup, ListPageShowsTheSeedContacts) {
  e2e::Server s;
  auto r = e2e::get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->statusLine, "HTTP/1.1 200 OK");
  ASSERT_TRUE(r->has("Content-Type"));
  EXPECT_EQ(*r->header("Content-Type"), "text/html; charset=UTF-8");
  // The closing quote is part of the search, so contact-1 cannot match contact-10.
  auto first = r->body.find("contact-1\"");
  auto second = r->body.find("contact-2\"");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_EQ(r->body.find("class=\"error\""), std::string::npos);
  EXPECT_TRUE(s.waitForLines(1));
}

// stderrPrefix is compared with the start of standard error. It ends in a blank line where the
// full message is fixed, and stops after the line number where the parser's wording is left open.
struct LoadFailure {
  const char* label;
  std::map<std::string, std::string> files;
  const char* stderrPrefix;
};

TEST(Startup, LoadFailuresStopBeforeListening) {
  const LoadFailure rows[] = {
      {"no views directory", {}, "panic: template: pattern matches no files: `views/*.html`\n\n"},
      {"only other extensions",
       {{"views/a.htm", "x"}, {"views/b.HTML", "x"}},
       "panic: template: pattern matches no files: `views/*.html`\n\n"},
      {"parse error",
       {{"views/a.html", "{{define \"index\"}}\n{{if}}\n"}},
       "panic: template: a.html:2:"},
      {"multiple definition",
       {{"views/a.html", "{{define \"form\"}}x{{end}}\n{{define \"form\"}}y\n{{end}}"}},
       "panic: template: a.html:3: template: multiple definition of template \"form\"\n\n"},
  };
  for (const auto& row : rows) {
    e2e::Options o;
    o.copyViews = false;
    o.files = row.files;
    // These runs exit without a started line, so the constructor must not wait for one.
    o.waitForStart = false;
    e2e::Server s(o);
    auto st = s.wait();
    ASSERT_TRUE(st) << row.label;
    EXPECT_TRUE(WIFEXITED(*st)) << row.label;
    EXPECT_EQ(WEXITSTATUS(*st), 2) << row.label;
    // Empty output shows that templates are loaded before the banner is printed.
    EXPECT_EQ(s.out(), "") << row.label;
    EXPECT_EQ(s.err().rfind(row.stderrPrefix, 0), 0u) << row.label << ": " << s.err();
    e2e::Client c;
    EXPECT_FALSE(c.connected()) << row.label;
  }
}

TEST(Startup, DirectoryNamedLikeATemplateFailsToRead) {
  e2e::Options o;
  o.copyViews = false;
  // Creating "keep" makes views/x.html a directory. Its name matches the pattern, so the failure
  // comes from reading it, not from finding no files.
  o.files = {{"views/x.html/keep", ""}};
  o.waitForStart = false;
  e2e::Server s(o);
  auto st = s.wait();
  ASSERT_TRUE(st);
  EXPECT_EQ(WEXITSTATUS(*st), 2);
  EXPECT_EQ(s.err().rfind("panic: read views/x.html: is a directory\n\n", 0), 0u) << s.err();
}

TEST(Startup, MissingTemplateIsA500WhileOtherRoutesServe) {
  e2e::Options o;
  o.copyViews = false;
  // One valid template is enough to start; the list page needs another, and that is noticed when
  // the page is requested.
  o.files = {{"views/a.html", "{{define \"form\"}}<form></form>{{end}}"}, {"css/x.css", "a{}"}};
  e2e::Server s(o);
  auto r = e2e::get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "{\"message\":\"Internal Server Error\"}\n");
  auto css = e2e::get("/css/x.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->status, 200);
  EXPECT_EQ(css->body, "a{}");
}

}  // namespace
