// The extension table: built-ins, the case views, globs2 and mime.types rules and precedence,
// and media-type normalisation.
#include "web/mime.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace web {
namespace {

namespace fs = std::filesystem;

// Loads extension tables from small files written for each test and compares lookups with the
// expected media types, then checks the normaliser on its own. TempDir owns a fresh directory that
// holds those files and deletes it with its contents when the test ends, so paths from it must not
// be used later. Each table test builds its own ExtensionTable, loads the host files if it has
// some, and passes rows to expectLookups. The rows depend on one another: several lines compete
// for the same extension to show which one wins.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/mime_test_XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  // The stream is a temporary, so the file is flushed and closed before the path is returned.
  // Binary mode keeps the bytes as given, which the CRLF row needs.
  std::string write(const std::string& name, const std::string& content) const {
    std::string p = path_ + "/" + name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  // Names a file that does not exist, as long as no test writes one called "missing".
  std::string missing() const { return path_ + "/missing"; }

 private:
  std::string path_;
};

struct Lookup {
  const char* ext;
  const char* want;
};

// An empty expected type means that the extension is unknown. The extension is added to the
// failure text, since all rows share one source line.
void expectLookups(const ExtensionTable& t, std::initializer_list<Lookup> rows) {
  for (const Lookup& r : rows) EXPECT_EQ(t.lookup(r.ext), r.want) << r.ext;
}

// Lookup needs the leading dot, so "css" finds nothing, while ".Js" is found through its
// lower-case form.
TEST(ExtensionTable, BuiltinsAndCaseViews) {
  ExtensionTable t;
  expectLookups(t, {
                       {".css", "text/css; charset=utf-8"},
                       {".CSS", "text/css; charset=utf-8"},
                       {".Js", "text/javascript; charset=utf-8"},
                       {".svg", "image/svg+xml"},
                       {".wasm", "application/wasm"},
                       {".nothing", ""},
                       {"", ""},
                       {"css", ""},
                   });
}

// Lines that break a rule are skipped without stopping the load. Text types without a charset gain
// utf-8, and parameters come out sorted, so format=flowed ends up after the charset. The last line
// gives .a its type: had *.[ab] been expanded, the earlier line would have won .a and .b would not
// be empty.
TEST(ExtensionTable, Globs2) {
  TempDir dir;
  std::string globs = dir.write("globs2",
                                "# generated\n"
                                "50:text/x-foo:*.foo\n"
                                "40:text/x-other:*.foo\n"    // earlier line wins
                                "50:image/x-bar:*.BAR\n"     // exact and lower views
                                "50:text/x-evil:*.css\n"     // built-in wins
                                "50:application/x-q:*.q?\n"  // glob characters
                                "50:application/x-s:*.[ab]\n"
                                "50:bad type:*.bad\n"  // not a media type
                                "50:x/y:a.b\n"         // not "*."
                                "50:x/y:*.\n"          // too short
                                "#50:x/y:*.hash\n"     // weight is a comment
                                ":x/y:*.noweight\n"
                                "50:x/y\n"                    // two fields
                                "50:text/x-flag:*.flag:cs\n"  // more fields
                                "50:text/x-crlf:*.crlf\r\n"
                                "50:text/plain; format=flowed:*.tf\n"
                                "50:text/x-c; charset=latin1:*.lat\n"
                                "50:application/x-y:*.a\n");
  // This type must not show up for .foo, because a globs2 file was found and mime.types is then
  // left out.
  std::string types = dir.write("mime.types", "application/x-never foo\n");
  const std::string missing = dir.missing();
  ExtensionTable t;
  // The missing path comes first to show that an absent file is passed over and the next one is
  // used. The arrays hold views, so the strings must be named variables that outlive the load.
  const std::array<std::string_view, 2> g{missing, globs};
  const std::array<std::string_view, 1> m{types};
  t.loadHostDatabase(g, m);
  expectLookups(t, {
                       {".foo", "text/x-foo; charset=utf-8"},
                       {".FOO", "text/x-foo; charset=utf-8"},
                       {".BAR", "image/x-bar"},
                       {".bar", "image/x-bar"},
                       {".css", "text/css; charset=utf-8"},
                       {".q?", ""},
                       {".[ab]", ""},
                       {".bad", ""},
                       {".b", ""},
                       {".hash", ""},
                       {".noweight", ""},
                       {".flag", "text/x-flag; charset=utf-8"},
                       {".crlf", "text/x-crlf; charset=utf-8"},
                       {".tf", "text/plain; charset=utf-8; format=flowed"},
                       {".lat", "text/x-c; charset=latin1"},
                       {".a", "application/x-y"},
                   });
}

// Without a globs2 file the mime.types rules apply, and they differ in precedence: a later entry
// replaces an earlier one, and even a built-in gives way. So k1 moves from image/x-k to
// image/x-k2, and css changes in both cases, while html keeps its built-in type. A word starting
// with # ends the line, which is why k3 stays unknown.
TEST(ExtensionTable, MimeTypesOnlyWithoutGlobs2) {
  TempDir dir;
  std::string first = dir.write("first.types",
                                "# comment line\n"
                                "text/x-m   mm  MM # trailing words\n"
                                "image/x-k k1\tk2 #c k3\n"
                                "application/x-css css\n"  // replaces the built-in
                                "solo\n"
                                "#text/x-hidden hid\n"
                                "not/a/type ntt\n");
  std::string second = dir.write("second.types", "image/x-k2 k1\n");
  const std::string missing = dir.missing();
  ExtensionTable t;
  const std::array<std::string_view, 1> g{missing};
  // The gap in the middle shows that a missing file does not stop the ones after it.
  const std::array<std::string_view, 3> m{first, missing, second};
  t.loadHostDatabase(g, m);
  expectLookups(t, {
                       {".mm", "text/x-m; charset=utf-8"},
                       {".MM", "text/x-m; charset=utf-8"},
                       {".k1", "image/x-k2"},
                       {".k2", "image/x-k"},
                       {".k3", ""},
                       {".css", "application/x-css"},
                       {".CSS", "application/x-css"},
                       {".hid", ""},
                       {".ntt", ""},
                       {".html", "text/html; charset=utf-8"},
                   });
}

// Goes through the free function instead of a table made by the test.
TEST(ExtensionTable, ProcessTableHasBuiltins) {
  EXPECT_EQ(contentTypeByExtension(".html"), "text/html; charset=utf-8");
  EXPECT_EQ(contentTypeByExtension(".CSS"), "text/css; charset=utf-8");
  EXPECT_EQ(contentTypeByExtension(""), "");
}

// Names are lowered but values keep their case, so Charset="UTF-8" becomes charset=UTF-8. Quotes
// are dropped when the value can stand without them and kept for blanks or escaped quotes. A bare
// word such as "attachment" is accepted, but a slash needs text on both sides.
TEST(NormalizeMediaType, Table) {
  struct Row {
    const char* label;
    const char* in;
    // Charset to fill in when the input has none or an empty one; it never replaces one that is
    // given. An empty string here adds nothing.
    const char* charset;
    const char* want;  // nullptr: does not parse
  } rows[] = {
      {"plain", "text/plain", "", "text/plain"},
      {"charset added", "text/plain", "utf-8", "text/plain; charset=utf-8"},
      {"empty charset filled", "text/plain; charset=\"\"", "utf-8", "text/plain; charset=utf-8"},
      {"charset kept", "text/plain; charset=latin1", "utf-8", "text/plain; charset=latin1"},
      {"case and blanks", " Text/HTML ; Charset=\"UTF-8\"", "", "text/html; charset=UTF-8"},
      {"sorted parameters", "a/b; z=1; a=2", "", "a/b; a=2; z=1"},
      {"quoted where needed", "a/b; x=\"two words\"", "", "a/b; x=\"two words\""},
      {"escapes kept in quotes", "a/b; x=\"q\\\"s\"", "", "a/b; x=\"q\\\"s\""},
      {"trailing semicolon", "a/b;", "", "a/b"},
      {"type without subtype", "attachment", "", "attachment"},
      {"empty", "", "", nullptr},
      {"no subtype after slash", "a/", "", nullptr},
      {"no type before slash", "/b", "", nullptr},
      {"two slashes", "a/b/c", "", nullptr},
      {"blank in type", "a b/c", "", nullptr},
      {"parameter without value", "a/b; x", "", nullptr},
      {"empty value", "a/b; x=", "", nullptr},
      {"repeated parameter", "a/b; x=1; x=2", "", nullptr},
      {"junk after type", "a/b x=1", "", nullptr},
      {"unterminated quote", "a/b; x=\"abc", "", nullptr},
  };
  for (const Row& r : rows) {
    auto got = normalizeMediaType(r.in, r.charset);
    if (r.want == nullptr) {
      EXPECT_FALSE(got) << r.label;
    } else {
      // Stops the test on an empty result, because the next line dereferences it.
      ASSERT_TRUE(got) << r.label;
      EXPECT_EQ(*got, r.want) << r.label;
    }
  }
}

}  // namespace
}  // namespace web
