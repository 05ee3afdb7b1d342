// Static directories and file replies through the real binary.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>

#include "harness.hpp"

namespace {

// Starts servers on a small fixed set of scratch files and checks what the static routes return
// for paths, ranges and conditional headers. The contents are chosen for the checks: ten.bin holds
// its own offsets as digits, noext starts with a PNG signature, and main lies outside both served
// directories as the target of the ".." rows. Some tests change the scratch directory while the
// server runs, so each test has a server of its own.
e2e::Options withFiles() {
  e2e::Options o;
  o.files = {
      {"css/x.css", "body{}\n"},
      {"css/a b.css", "spaced"},
      {"css/sub/index.html", "<p>index</p>"},
      {"images/a/b", "nested"},
      {"images/ten.bin", "0123456789"},
      {"images/noext", "\x89PNG\r\n\x1a\n...."},
      {"images/plain", "a { color: red }"},
      {"main", "secret"},
  };
  return o;
}

// The null fields are not alike: a null location demands that the header is absent, while a null
// body or contentType skips the check.
struct Row {
  const char* target;
  int status;
  const char* body;         // nullptr: not checked
  const char* contentType;  // nullptr: not checked
  const char* location;     // nullptr: no Location expected
};

TEST(Static, PathsTable) {
  e2e::Server s(withFiles());
  // The part after the prefix is unescaped twice: "a%2520b.css" becomes "a%20b.css" and then "a
  // b.css", while "%25zz" becomes "%zz", which fails the second time and gives 500. The prefix
  // needs no slash after it, so "/cssx.css" finds x.css. A directory without a final slash is
  // redirected, and the query is dropped from the Location. With the slash it serves index.html,
  // or 404 if there is none. A file without an extension gets its type from its content.
  const Row rows[] = {
      {"/css", 301, "", nullptr, "/css/"},
      {"/css/sub", 301, "", nullptr, "/css/sub/"},
      {"/css/sub/", 200, "<p>index</p>", "text/html; charset=utf-8", nullptr},
      {"/css/", 404, "{\"message\":\"Not Found\"}\n", nullptr, nullptr},
      {"/css/x.css", 200, "body{}\n", "text/css; charset=utf-8", nullptr},
      {"/cssx.css", 200, "body{}\n", nullptr, nullptr},
      {"/css/a%20b.css", 200, "spaced", nullptr, nullptr},
      {"/css/a%2520b.css", 200, "spaced", nullptr, nullptr},
      {"/css/../main", 404, nullptr, nullptr, nullptr},
      {"/css/%2e%2e/main", 404, nullptr, nullptr, nullptr},
      {"/css/..%2fmain", 404, nullptr, nullptr, nullptr},
      {"/css/a/../x.css", 200, "body{}\n", nullptr, nullptr},
      {"/css//x.css", 404, nullptr, nullptr, nullptr},
      {"/css/x.css/", 200, "body{}\n", nullptr, nullptr},
      {"/css/%FF.css", 404, nullptr, nullptr, nullptr},
      {"/css/%00", 404, nullptr, nullptr, nullptr},
      {"/css/%25zz", 500, "{\"message\":\"Internal Server Error\"}\n", nullptr, nullptr},
      {"/images/a%2Fb", 200, "nested", nullptr, nullptr},
      {"/images/a", 301, "", nullptr, "/images/a/"},
      {"/images/noext", 200, nullptr, "image/png", nullptr},
      {"/images/plain", 200, nullptr, "text/plain; charset=utf-8", nullptr},
      {"/images/a?q=1", 301, "", nullptr, "/images/a/"},
  };
  for (const auto& r : rows) {
    auto res = e2e::get(r.target);
    ASSERT_TRUE(res) << r.target;
    EXPECT_EQ(res->status, r.status) << r.target;
    if (r.body) {
      EXPECT_EQ(res->body, r.body) << r.target;
    }
    if (r.contentType) {
      ASSERT_TRUE(res->has("Content-Type")) << r.target;
      EXPECT_EQ(*res->header("Content-Type"), r.contentType) << r.target;
    }
    if (r.location) {
      ASSERT_TRUE(res->has("Location")) << r.target;
      EXPECT_EQ(*res->header("Location"), r.location) << r.target;
      // A redirect has an empty body and so carries no type.
      EXPECT_FALSE(res->has("Content-Type")) << r.target;
    } else {
      EXPECT_FALSE(res->has("Location")) << r.target;
    }
  }
}

TEST(Static, RangesAndConditions) {
  e2e::Server s(withFiles());
  auto whole = e2e::get("/images/ten.bin");
  ASSERT_TRUE(whole);
  ASSERT_TRUE(whole->has("Last-Modified"));
  // The server's own date is sent back below, so the equal-date cases do not depend on when the
  // file was written.
  std::string lm = *whole->header("Last-Modified");
  EXPECT_EQ(*whole->header("Accept-Ranges"), "bytes");

  // Offsets run from 0 to 9. "-3" means the last three bytes, 7 to 9. "10-" is well formed but
  // starts past the end, so its 416 names the size, while "5-2" is malformed and gets a different
  // text. "0-,0-" asks for 20 bytes of a 10-byte file and gets the whole file with 200. An
  // If-None-Match that does not match overrides the equal date, and an If-Range that does not
  // match cancels the range. A null contentRange is not checked.
  struct Case {
    std::string headers;
    int status;
    const char* body;
    const char* contentRange;
  } cases[] = {
      {"Range: bytes=0-0\r\n", 206, "0", "bytes 0-0/10"},
      {"Range: bytes=-3\r\n", 206, "789", "bytes 7-9/10"},
      {"Range: bytes=10-\r\n", 416, "invalid range: failed to overlap\n", "bytes */10"},
      {"Range: bytes=5-2\r\n", 416, "invalid range\n", nullptr},
      {"Range: items=0-1\r\n", 416, "invalid range\n", nullptr},
      {"Range: bytes=0-,0-\r\n", 200, "0123456789", nullptr},
      {"Range: bytes=\r\n", 200, "0123456789", nullptr},
      {"If-Modified-Since: " + lm + "\r\n", 304, "", nullptr},
      {"If-None-Match: *\r\n", 304, "", nullptr},
      {"If-None-Match: \"x\"\r\nIf-Modified-Since: " + lm + "\r\n", 200, "0123456789", nullptr},
      {"If-Match: \"x\"\r\n", 412, "", nullptr},
      {"If-Match: *\r\n", 200, "0123456789", nullptr},
      {"If-Range: \"x\"\r\nRange: bytes=0-0\r\n", 200, "0123456789", nullptr},
      {"If-Range: " + lm + "\r\nRange: bytes=0-0\r\n", 206, "0", "bytes 0-0/10"},
  };
  for (const auto& r : cases) {
    auto res = e2e::get("/images/ten.bin", r.headers);
    ASSERT_TRUE(res) << r.headers;
    EXPECT_EQ(res->status, r.status) << r.headers;
    EXPECT_EQ(res->body, r.body) << r.headers;
    if (r.contentRange) {
      ASSERT_TRUE(res->has("Content-Range")) << r.headers;
      EXPECT_EQ(*res->header("Content-Range"), r.contentRange) << r.headers;
    }
    if (r.status == 304) {
      EXPECT_FALSE(res->has("Content-Type"));
      EXPECT_FALSE(res->has("Content-Length"));
      EXPECT_TRUE(res->has("Last-Modified"));
    }
  }
}

TEST(Static, MultipleRangesAreMultipart) {
  e2e::Server s(withFiles());
  auto res = e2e::get("/images/ten.bin", "Range: bytes=0-1,4-5\r\n");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 206);
  std::string ct = *res->header("Content-Type");
  ASSERT_EQ(ct.rfind("multipart/byteranges; boundary=", 0), 0u);
  // The boundary is taken from the header, since the expected body cannot be written without it.
  std::string boundary = ct.substr(ct.find('=') + 1);
  EXPECT_EQ(boundary.size(), 60u);
  // Each part must repeat the type that the whole file is served with.
  std::string type = *e2e::get("/images/ten.bin")->header("Content-Type");
  // Each part is a delimiter line, its headers, an empty line and the data, here "01" and "45".
  // The closing delimiter has two more dashes. Comparing the full text also fixes the header order
  // and the line ends.
  std::string want = "--" + boundary + "\r\nContent-Range: bytes 0-1/10\r\nContent-Type: " + type +
                     "\r\n\r\n01\r\n--" + boundary + "\r\nContent-Range: bytes 4-5/10\r\nContent-Type: " + type +
                     "\r\n\r\n45\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(res->body, want);
  EXPECT_EQ(*res->header("Content-Length"), std::to_string(want.size()));
}

// Nothing about the directories is remembered: each request looks its name up anew.
TEST(Static, DirectoriesAreLookedUpPerRequest) {
  e2e::Server s(withFiles());
  // The directory goes away under the running server, so a remembered result would still give the
  // redirect.
  std::filesystem::remove_all(s.dir() + "/css");
  auto gone = e2e::get("/css");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 404);
  std::filesystem::create_directory(s.dir() + "/css");
  auto back = e2e::get("/css");
  ASSERT_TRUE(back);
  // The new directory is empty, which is enough: the redirect depends on the directory, not on its
  // contents.
  EXPECT_EQ(back->status, 301);
  EXPECT_EQ(*back->header("Location"), "/css/");
}

TEST(Static, BadEscapeTextReachesTheLogLine) {
  e2e::Server s(withFiles());
  auto res = e2e::get("/css/%25zz");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  // The uri is logged as sent, still with %25, while the error text shows "%zz", the form after
  // the first unescaping.
  auto line = s.waitForLine(
      [](const std::string& l) { return l.find("\"uri\":\"/css/%25zz\"") != std::string::npos; });
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("\"status\":500,\"error\":\"failed to unescape path variable: invalid URL "
                       "escape \\\"%zz\\\"\""),
            std::string::npos)
      << *line;
}

TEST(Static, EpochFileHasNoLastModified) {
  e2e::Server s(withFiles());
  std::string path = s.dir() + "/images/ten.bin";
  // Sets both access and modification time to 0, the Unix epoch.
  utimbuf t{0, 0};
  ASSERT_EQ(::utime(path.c_str(), &t), 0);
  // 1994 is later than the epoch, so a plain date comparison would answer 304. The expected 200
  // shows that an epoch time counts as no known time.
  auto res = e2e::get("/images/ten.bin", "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_FALSE(res->has("Last-Modified"));
}

}  // namespace
