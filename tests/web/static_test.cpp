// Static directories: cleaning and the name check, the traversal payloads, and the handler's
// answers on a real directory tree.
#include "web/static.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support.hpp"
#include "text/percent.hpp"
#include "web/static_path.hpp"

namespace web {
namespace {

namespace fs = std::filesystem;

// Runs from pure string functions up to the whole handler. The first tests feed tables to the path
// functions without touching the disk; the later ones build a temporary tree and call serveStatic
// on it. There serve makes a synthetic request and returns the error and the response together,
// and bodyOf turns the response into one string to compare. Tests share no state: each one that
// needs files builds its own Tree, which deletes them when it goes out of scope.
TEST(CleanPath, Table) {
  struct Row {
    const char* in;
    const char* want;
  } rows[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"a", "a"},
      {"a/", "a"},
      {"a//b", "a/b"},
      {"a/./b/.", "a/b"},
      {"a/../b", "b"},
      {"a/b/../..", "."},
      {"../a", "../a"},
      {"../../a/..", "../.."},
      {"/../a", "/a"},
      {"/..", "/"},
      {"//x.css", "/x.css"},
      {"a/../../b", "../b"},
      {"...", "..."},
  };
  // Cleaning is purely lexical. In "a/../../b" the first ".." cancels "a" and the second has
  // nothing left to cancel, so it stays and gives "../b". In a rooted path such a ".." is dropped
  // instead: "/../a" becomes "/a".
  for (const Row& r : rows) EXPECT_EQ(cleanPath(r.in), r.want) << '"' << r.in << '"';
}

TEST(StaticName, CleanedAndChecked) {
  struct Row {
    const char* label;
    std::string rest;  // decoded
    // An empty string means the cleaned name is not compared, only its validity.
    const char* name;
    bool valid;
  } rows[] = {
      {"prefix alone", "", ".", true},
      {"root slash", "/", ".", true},
      {"file", "/x.css", "x.css", true},
      {"no slash after prefix", "x.css", "x.css", true},
      {"nested", "/a/b/c.png", "a/b/c.png", true},
      {"dot dot inside", "/a/../x.css", "x.css", true},
      {"trailing slash", "/x.css/", "x.css", true},
      {"double slash inside", "/a//x.css", "a/x.css", true},
      {"leading double slash is absolute", "//x.css", "/x.css", false},
      {"escape", "/../main", "../main", false},
      {"deep escape", "/a/../../../etc/passwd", "../../etc/passwd", false},
      {"dot dot only", "..", "..", false},
      {"backslash is a plain byte", "/..\\x", "..\\x", true},
      {"dots in a name", "/...", "...", true},
      {"NUL", std::string("/a\0b", 4), "", false},
      {"invalid UTF-8", "/\xFF.css", "\xFF.css", false},
      {"overlong slash", "/\xC0\xAF", "\xC0\xAF", false},
      {"surrogate", "/\xED\xA0\x80", "\xED\xA0\x80", false},
      {"valid UTF-8", "/caf\xC3\xA9.css", "caf\xC3\xA9.css", true},
  };
  for (const Row& r : rows) {
    // Validity is judged on the cleaned name, not on rest. "//x.css" loses one slash and is still
    // absolute, so it fails, while "/a//x.css" collapses to "a/x.css" and passes.
    std::string name = staticName(r.rest);
    // The NUL row relies on this skip, because a C string could not spell a name with a NUL inside
    // it.
    if (*r.name) {
      EXPECT_EQ(name, r.name) << r.label;
    }
    EXPECT_EQ(validStaticName(name), r.valid) << r.label;
  }
}

// The check does no cleaning itself: names that cleaning would have shortened, such as "a/" or
// "./a", are rejected. "." passes because it names the root directory itself.
TEST(ValidStaticName, Forms) {
  struct Row {
    const char* name;
    bool valid;
  } rows[] = {
      {".", true},   {"a", true},     {"a/b", true},  {"", false},    {"/a", false},
      {"a/", false}, {"a//b", false}, {"./a", false}, {"a/.", false}, {"a/../b", false},
  };
  for (const Row& r : rows) EXPECT_EQ(validStaticName(r.name), r.valid) << r.name;
}

TEST(StaticRoot, JoinsCleanedName) {
  EXPECT_EQ(staticRoot("/srv/app", "css"), "/srv/app/css");
  EXPECT_EQ(staticRoot("/srv/app", "./css/"), "/srv/app/css");
  // A configured directory may climb out of the base, unlike a name taken from a request.
  EXPECT_EQ(staticRoot("/srv/app", "../shared/img"), "/srv/shared/img");
  // An empty base must leave the result relative; a plain join with a slash would give "/images".
  EXPECT_EQ(staticRoot("", "images"), "images");
  EXPECT_EQ(staticRoot("", "./images/"), "images");
}

// A directory tree for the handler, removed at the end.
class Tree {
 public:
  Tree() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/static_test_XXXXXX";
    base_ = ::mkdtemp(tmpl);
  }
  ~Tree() { fs::remove_all(base_); }
  const std::string& base() const { return base_; }
  // rel must not start with a slash, since joining an absolute path would discard base_. Missing
  // parent directories are created, and the temporary stream closes at the end of its statement,
  // so the content is on disk on return.
  void file(const std::string& rel, const std::string& content) const {
    fs::path p = fs::path(base_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  void dir(const std::string& rel) const { fs::create_directories(fs::path(base_) / rel); }

 private:
  std::string base_;
};

// The body as the client would get it: bytes segments and the file ranges read back.
std::string bodyOf(const http::Response& res) {
  std::string out;
  for (const http::BodySegment& s : res.body()) {
    if (!s.file) {
      out += s.bytes;
      continue;
    }
    std::string buf(static_cast<std::size_t>(s.length), '\0');
    ssize_t n = ::pread(s.file->fd, buf.data(), buf.size(), s.offset);
    // A short read trims the buffer and a failed one empties it, so padding zeros never show up as
    // body text.
    buf.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    out += buf;
  }
  return out;
}

struct Answer {
  Error err;
  http::Response res;
};

// rest and path are passed separately so that a row can pair any matched wildcard with any request
// path. A '?' in path is split off into the query by TestRequest, but rest reaches the handler
// whole.
Answer serve(const std::string& root, std::string_view rest, std::string_view path) {
  webtest::TestRequest t("GET", path);
  Answer a;
  a.err = serveStatic(root, rest, t.req, a.res);
  return a;
}

class StaticHandler : public ::testing::Test {
 protected:
  // The refused names need real files behind them: "main" beside css and the file named with byte
  // 0xFF both exist, so a 404 for them comes from the name check and not from a missing file. The
  // two x.css files differ in content to show which one was opened.
  void SetUp() override {
    tree.file("css/x.css", "body{}\n");
    tree.file("css/a b.css", "spaced");
    tree.file("css/a/x.css", "nested");
    tree.file("css/sub/index.html", "<p>index</p>");
    tree.file("css/\xFF.css", "bad name");
    tree.file("css/noext", "\x89PNG\r\n\x1A\n....");
    tree.file("images/a/b", "deep");
    tree.dir("images/a/c");
    // A directory called index.html, so that looking for the index finds something that cannot be
    // sent as a file.
    tree.dir("css/odd/index.html");
    tree.file("main", "secret");
    css = tree.base() + "/css";
    images = tree.base() + "/images";
  }
  Tree tree;
  std::string css, images;
};

TEST_F(StaticHandler, Answers) {
  struct Row {
    const char* label;
    bool images;       // else css
    std::string rest;  // the wildcard as matched
    const char* path;  // the request path as sent
    int status;        // 0: an error is returned
    // Left null in the rows with status 0, which never reach the body comparison.
    const char* body;
    const char* location;  // nullptr: none
  } rows[] = {
      {"prefix alone redirects", false, "", "/css", 301, "", "/css/"},
      {"directory without index", false, "/", "/css/", 0, nullptr, nullptr},
      {"directory with index", false, "/sub/", "/css/sub/", 200, "<p>index</p>", nullptr},
      {"index named directly", false, "/sub/index.html", "/css/sub/index.html", 200, "<p>index</p>",
       nullptr},
      {"index that is a directory", false, "/odd/", "/css/odd/", 500, "seeker can't seek\n",
       nullptr},
      {"subdirectory redirects", false, "/sub", "/css/sub", 301, "", "/css/sub/"},
      {"file", false, "/x.css", "/css/x.css", 200, "body{}\n", nullptr},
      {"rest without slash", false, "x.css", "/cssx.css", 200, "body{}\n", nullptr},
      {"escape refused", false, "/../main", "/css/../main", 0, nullptr, nullptr},
      {"dot dot inside", false, "/a/../x.css", "/css/a/../x.css", 200, "body{}\n", nullptr},
      {"absolute name refused", false, "//x.css", "/css//x.css", 0, nullptr, nullptr},
      {"double slash inside", false, "/a//x.css", "/css/a//x.css", 200, "nested", nullptr},
      {"file then slash", false, "/x.css/", "/css/x.css/", 200, "body{}\n", nullptr},
      {"second decoding", false, "/a%20b.css", "/css/a%2520b.css", 200, "spaced", nullptr},
      {"invalid UTF-8 refused", false, "/%FF.css", "/css/%FF.css", 0, nullptr, nullptr},
      {"NUL refused", false, "/x.css%00", "/css/x.css%00", 0, nullptr, nullptr},
      {"missing file", false, "/none.css", "/css/none.css", 0, nullptr, nullptr},
      {"encoded slash as sent", true, "/a%2Fb", "/images/a%2Fb", 200, "deep", nullptr},
      {"encoded slash to a directory", true, "/a%2Fc", "/images/a%2Fc", 301, "", "/images/a/c/"},
      {"CR LF blanked in Location", false, "/%0d%0a/..", "/css/%0d%0a/..", 301, "", "/css/  /../"},
  };
  for (const Row& r : rows) {
    // rest is decoded once more by the handler: "/a%20b.css" opens "a b.css". The expected
    // Location follows the request path, decoded but not cleaned, which is why "/css/%0d%0a/.."
    // keeps its ".." although its name cleans to the root.
    Answer a = serve(r.images ? images : css, r.rest, r.path);
    if (r.status == 0) {
      EXPECT_TRUE(a.err.isStatus() && a.err.code() == 404) << r.label << ": " << a.err.text();
      EXPECT_FALSE(a.res.committed()) << r.label;
      continue;
    }
    ASSERT_FALSE(a.err) << r.label << ": " << a.err.text();
    EXPECT_EQ(a.res.status(), r.status) << r.label;
    EXPECT_EQ(bodyOf(a.res), r.body) << r.label;
    if (r.location) {
      EXPECT_EQ(a.res.headers().value("Location"), r.location) << r.label;
      // A redirect carries no body, so it must not announce a type either.
      EXPECT_FALSE(a.res.headers().has("Content-Type")) << r.label;
    } else {
      EXPECT_FALSE(a.res.headers().has("Location")) << r.label;
    }
  }
}

// "/sub/" has no extension of its own and takes its type from the index.html that was opened.
// "noext" has none at all, so the type has to come from its leading PNG signature.
TEST_F(StaticHandler, TypeFromTheNameOpened) {
  struct Row {
    const char* rest;
    const char* type;
  } rows[] = {
      {"/sub/", "text/html; charset=utf-8"},
      {"/x.css", "text/css; charset=utf-8"},
      {"/noext", "image/png"},
  };
  for (const Row& r : rows) {
    Answer a = serve(css, r.rest, std::string("/css") + r.rest);
    ASSERT_FALSE(a.err) << r.rest;
    EXPECT_EQ(a.res.status(), 200) << r.rest;
    EXPECT_EQ(a.res.headers().value("Content-Type"), r.type) << r.rest;
  }
}

TEST_F(StaticHandler, BadEscapeIsPlainError) {
  struct Row {
    const char* rest;
    const char* text;
  } rows[] = {
      {"/%zz", "failed to unescape path variable: invalid URL escape \"%zz\""},
      {"/a%4", "failed to unescape path variable: invalid URL escape \"%4\""},
      {"%", "failed to unescape path variable: invalid URL escape \"%\""},
  };
  for (const Row& r : rows) {
    Answer a = serve(css, r.rest, "/css/x");
    // A malformed escape is an error without an HTTP status, unlike the 404 for a refused or
    // missing name. The text quotes from the bad percent sign on, so "/a%4" reports "%4".
    EXPECT_TRUE(a.err && !a.err.isStatus()) << r.rest;
    EXPECT_EQ(a.err.text(), r.text) << r.rest;
    EXPECT_FALSE(a.res.committed()) << r.rest;
  }
}

TEST_F(StaticHandler, FollowsLinksAndNamesTypeByLink) {
  // The target lies outside the css root and has no extension: the name check looks only at the
  // requested name, and the type comes from the link's ".css" despite the binary bytes.
  tree.file("outside/blob", "\x01\x02 not text");
  fs::create_symlink(tree.base() + "/outside/blob", css + "/linked.css");
  Answer a = serve(css, "/linked.css", "/css/linked.css");
  ASSERT_FALSE(a.err) << a.err.text();
  EXPECT_EQ(a.res.status(), 200);
  EXPECT_EQ(a.res.headers().value("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(bodyOf(a.res), "\x01\x02 not text");
}

TEST_F(StaticHandler, MissingRootAndFifo) {
  // With an existing root, an empty rest and this path give a 301; without one, the answer is 404.
  EXPECT_EQ(serve(tree.base() + "/nothing", "", "/css").err.code(), 404);
  // A FIFO must neither block the open nor be streamed.
  ASSERT_EQ(::mkfifo((css + "/pipe.css").c_str(), 0600), 0);
  // Nothing has the pipe open for writing, so an ordinary blocking open for reading would hang the
  // test here.
  Answer a = serve(css, "/pipe.css", "/css/pipe.css");
  ASSERT_FALSE(a.err) << a.err.text();
  EXPECT_EQ(a.res.status(), 500);
  EXPECT_EQ(bodyOf(a.res), "seeker can't seek\n");
}

// Every traversal payload, raw and decoded once (the two forms routing may hand over), must
// never reach a file outside the root.
TEST(StaticTraversal, PayloadsNeverEscape) {
  Tree tree;
  // The root sits eight levels deep, with a sentinel at each level above it.
  std::string dir = tree.base();
  for (const char* level : {"l1", "l2", "l3", "l4", "l5", "l6", "l7", "l8"}) {
    // On the first pass dir equals the base and the relative path is ".", giving "./sentinel.txt".
    // The dot matters: a bare "/sentinel.txt" would be absolute and land outside the tree.
    tree.file(fs::relative(dir, tree.base()).string() + "/sentinel.txt", "SENTINEL");
    dir += std::string("/") + level;
  }
  tree.file(fs::relative(dir, tree.base()).string() + "/css/inside.txt", "inside");
  const std::string root = dir + "/css";

  for (const char* file :
       {"patt-deep_traversal.txt", "patt-traversals-8-deep-exotic-encoding.txt"}) {
    std::ifstream in(std::string(CONTACTS_VECTORS_DIR) + "/traversal/" + file);
    // Without this stop, a list that cannot be opened would yield no lines and the test would pass
    // having checked nothing.
    ASSERT_TRUE(in) << file;
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      // Ends because the replacement text does not contain the placeholder again.
      for (std::size_t at; (at = line.find("{FILE}")) != std::string::npos;)
        line.replace(at, 6, "sentinel.txt");
      std::string rest = line.front() == '/' ? line : "/" + line;
      std::string once;
      std::vector<std::string> forms{rest};
      // A payload that does not decode is tried in its raw form only.
      if (text::percentDecode(rest, once, false)) forms.push_back(once);
      for (const std::string& form : forms) {
        Answer a = serve(root, form, "/css" + form);
        // Any error counts as a refusal. Other answers, such as a redirect or a file inside the
        // root, are accepted as long as the body is not the sentinel.
        if (a.err) continue;
        EXPECT_NE(bodyOf(a.res), "SENTINEL") << "escaped with " << form;
      }
    }
  }
}

}  // namespace
}  // namespace web
