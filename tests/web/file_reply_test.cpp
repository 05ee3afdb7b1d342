// The file reply on real files: statuses, headers and body per request, the multipart layout
// with its exact length, and file bytes handed over as file segments.
#include "web/file_reply.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support.hpp"

namespace web {
namespace {

namespace fs = std::filesystem;

// Matches kImf to the second, and kLater is one second after it. Rows that expect a 304 or a kept
// range depend on this agreement.
constexpr std::time_t kMtime = 784111777;
constexpr const char* kImf = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr const char* kLater = "Sun, 06 Nov 1994 08:49:38 GMT";
constexpr const char* kCss = "text/css; charset=utf-8";
constexpr const char* kPlain = "text/plain; charset=utf-8";
// A marker in the want lists and not a header value. The check compares its text, so it must
// differ from each value that a row really expects.
constexpr const char* kAbsent = "<absent>";

// Owns a directory of its own and removes it with its contents at the end. Open descriptors stay
// readable after that on POSIX systems, so a handle may outlive its file's name.
class TempFiles {
 public:
  TempFiles() {
    // mkdtemp writes the chosen name over the X characters, so it needs a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/file_reply_test_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  ~TempFiles() { fs::remove_all(dir_); }
  std::shared_ptr<http::FileHandle> open(const std::string& content) {
    // The counter gives each call a new file, so one row's content cannot leak into the next.
    std::string p = dir_ + "/f" + std::to_string(next_++);
    // The stream is a temporary that is flushed and closed at the end of this statement. If it
    // were still alive at the open below, the content could sit in its buffer and the file would
    // look empty.
    std::ofstream(p, std::ios::binary) << content;
    return std::make_shared<http::FileHandle>(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  }

 private:
  std::string dir_;
  int next_ = 0;
};

// Rebuilds the body as a client would receive it, taking bytes from memory or from the file as
// each segment says.
std::string bodyOf(const http::Response& res) {
  std::string out;
  for (const http::BodySegment& s : res.body()) {
    if (!s.file) {
      out += s.bytes;
      continue;
    }
    std::string buf(static_cast<std::size_t>(s.length), '\0');
    // pread takes the offset from the segment and leaves the file position alone, so several
    // segments can share one descriptor and the body can be gathered more than once.
    ssize_t n = ::pread(s.file->fd, buf.data(), buf.size(), s.offset);
    // A short or failed read shrinks the buffer. A segment reaching past the end of the file then
    // shows up as missing bytes instead of as zero bytes.
    buf.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    out += buf;
  }
  return out;
}

using Fields = std::vector<std::pair<const char*, const char*>>;

struct Case {
  const char* label;
  const char* name;
  std::string content;
  std::time_t mtime;
  Fields request;
  int status;
  std::string body;  // "{B}" stands for the boundary
  Fields want;       // value kAbsent: the header must be missing
  // Last and with a default, so that rows which need whole seconds can leave it out.
  long mtimeNsec = 0;
};

// The boundary of a multipart type: 60 lower-case hexadecimal digits, else "".
std::string boundaryOf(std::string_view ctype) {
  constexpr std::string_view prefix = "multipart/byteranges; boundary=";
  // A reply that is not multipart gives "", and so does a malformed boundary. In the second case
  // {B} is replaced by nothing and the comparison with the real reply fails.
  if (!ctype.starts_with(prefix)) return {};
  std::string_view b = ctype.substr(prefix.size());
  if (b.size() != 60 || b.find_first_not_of("0123456789abcdef") != std::string_view::npos)
    return {};
  return std::string(b);
}

std::string withBoundary(std::string s, const std::string& boundary) {
  // Each search starts again at the front. The loop ends because the replacement is empty or made
  // of hexadecimal digits and so cannot bring in a new {B}.
  for (std::size_t at; (at = s.find("{B}")) != std::string::npos;) s.replace(at, 3, boundary);
  return s;
}

TEST(FileReply, Table) {
  const std::string ten = "0123456789";
  // The line break before a delimiter belongs to the delimiter and not to the part, so the first
  // part is exactly 01. Each part repeats the type of the file and names its own range out of the
  // full size.
  const std::string twoParts =
      "--{B}\r\nContent-Range: bytes 0-1/10\r\nContent-Type: text/css; charset=utf-8\r\n\r\n01"
      "\r\n--{B}\r\nContent-Range: bytes 4-5/10\r\nContent-Type: text/css; charset=utf-8\r\n\r\n45"
      "\r\n--{B}--\r\n";
  const Fields wholeTen = {{"Content-Type", kCss},
                           {"Content-Length", "10"},
                           {"Accept-Ranges", "bytes"},
                           {"Last-Modified", kImf},
                           {"Content-Range", kAbsent}};
  // A 304 has no body, so the headers describing one must be gone, while Last-Modified stays for
  // the client's cached copy.
  const Fields notModified = {{"Content-Type", kAbsent},
                              {"Content-Length", kAbsent},
                              {"Last-Modified", kImf},
                              {"Accept-Ranges", kAbsent}};
  // For a Range that cannot be parsed. The body is now an error text, so what described the file
  // is removed and the type is plain text.
  const Fields badRange = {{"Content-Type", kPlain},   {"X-Content-Type-Options", "nosniff"},
                           {"Last-Modified", kAbsent}, {"Content-Length", kAbsent},
                           {"Content-Range", kAbsent}, {"Accept-Ranges", kAbsent}};
  const Fields noOverlap = {{"Content-Type", kPlain},
                            {"X-Content-Type-Options", "nosniff"},
                            {"Last-Modified", kAbsent},
                            {"Content-Range", "bytes */10"}};

  // Some rows turn on a limit. For bytes=0-,0- the ranges add up to 20 bytes, more than the 10 of
  // the file, so the whole file is sent with 200. An empty file answers bytes=0- with 200 as well,
  // not 416. A time of exactly 0 counts as unknown and gives no Last-Modified, but half a second
  // past the epoch is a known time and can give a 304.
  const Case cases[] = {
      {"whole file", "ten.css", ten, kMtime, {}, 200, ten, wholeTen},
      {"one byte",
       "ten.css",
       ten,
       kMtime,
       {{"Range", "bytes=0-0"}},
       206,
       "0",
       {{"Content-Range", "bytes 0-0/10"},
        {"Content-Length", "1"},
        {"Content-Type", kCss},
        {"Accept-Ranges", "bytes"}}},
      {"suffix",
       "ten.css",
       ten,
       kMtime,
       {{"Range", "bytes=-3"}},
       206,
       "789",
       {{"Content-Range", "bytes 7-9/10"}, {"Content-Length", "3"}}},
      {"start at size",
       "ten.css",
       ten,
       kMtime,
       {{"Range", "bytes=10-"}},
       416,
       "invalid range: failed to overlap\n",
       noOverlap},
      {"zero suffix",
       "ten.css",
       ten,
       kMtime,
       {{"Range", "bytes=-0"}},
       416,
       "invalid range: failed to overlap\n",
       noOverlap},
      {"last before first",
       "ten.css",
       ten,
       kMtime,
       {{"Range", "bytes=5-2"}},
       416,
       "invalid range\n",
       badRange},
      {"other unit",
       "ten.css",
       ten,
       kMtime,
       {{"Range", "items=0-1"}},
       416,
       "invalid range\n",
       badRange},
      {"ranges longer than file",
       "ten.css",
       ten,
       kMtime,
       {{"Range", "bytes=0-,0-"}},
       200,
       ten,
       wholeTen},
      {"prefix alone", "ten.css", ten, kMtime, {{"Range", "bytes="}}, 200, ten, wholeTen},
      {"two ranges",
       "ten.css",
       ten,
       kMtime,
       {{"Range", "bytes=0-1,4-5"}},
       206,
       twoParts,
       {{"Content-Type", "multipart/byteranges; boundary={B}"},
        {"Accept-Ranges", "bytes"},
        {"Content-Range", kAbsent}}},
      {"modified since equal",
       "ten.css",
       ten,
       kMtime,
       {{"If-Modified-Since", kImf}},
       304,
       "",
       notModified},
      {"none match star", "ten.css", ten, kMtime, {{"If-None-Match", "*"}}, 304, "", notModified},
      {"none match tag skips modified since",
       "ten.css",
       ten,
       kMtime,
       {{"If-None-Match", "\"x\""}, {"If-Modified-Since", kLater}},
       200,
       ten,
       wholeTen},
      {"match tag fails",
       "ten.css",
       ten,
       kMtime,
       {{"If-Match", "\"x\""}},
       412,
       "",
       {{"Last-Modified", kImf}, {"Content-Type", kAbsent}, {"Content-Length", kAbsent}}},
      {"match star", "ten.css", ten, kMtime, {{"If-Match", "*"}}, 200, ten, wholeTen},
      {"if-range tag sends whole",
       "ten.css",
       ten,
       kMtime,
       {{"Range", "bytes=2-3"}, {"If-Range", "\"x\""}},
       200,
       ten,
       wholeTen},
      {"if-range date keeps range",
       "ten.css",
       ten,
       kMtime,
       {{"Range", "bytes=2-3"}, {"If-Range", kImf}},
       206,
       "23",
       {{"Content-Range", "bytes 2-3/10"}}},
      {"epoch file",
       "ten.css",
       ten,
       0,
       {{"If-Modified-Since", kLater}},
       200,
       ten,
       {{"Last-Modified", kAbsent}, {"Content-Length", "10"}}},
      {"within the epoch's first second",
       "ten.css",
       ten,
       0,
       {{"If-Modified-Since", "Thu, 01 Jan 1970 00:00:00 GMT"}},
       304,
       "",
       {{"Last-Modified", "Thu, 01 Jan 1970 00:00:00 GMT"}, {"Content-Length", kAbsent}},
       500000000},
      {"empty file",
       "empty.css",
       "",
       kMtime,
       {},
       200,
       "",
       {{"Content-Length", "0"}, {"Accept-Ranges", "bytes"}, {"Content-Type", kCss}}},
      {"empty file without extension",
       "empty",
       "",
       kMtime,
       {},
       200,
       "",
       {{"Content-Length", "0"}, {"Content-Type", kPlain}}},
      {"empty file open range",
       "empty.css",
       "",
       kMtime,
       {{"Range", "bytes=0-"}},
       200,
       "",
       {{"Content-Length", "0"}, {"Content-Range", kAbsent}}},
      {"css text without extension",
       "plain",
       "a { color: red }",
       kMtime,
       {},
       200,
       "a { color: red }",
       {{"Content-Type", kPlain}}},
      {"png signature without extension",
       "logo",
       "\x89PNG\r\n\x1A\n....",
       kMtime,
       {},
       200,
       "\x89PNG\r\n\x1A\n....",
       {{"Content-Type", "image/png"}}},
      {"upper-case extension", "TEN.CSS", ten, kMtime, {}, 200, ten, {{"Content-Type", kCss}}},
  };

  TempFiles files;
  for (const Case& c : cases) {
    webtest::TestRequest t("GET", "/x");
    for (const auto& [k, v] : c.request) t.req.headers.add(k, v);
    http::Response res;
    fileReply(res, t.req, c.name, timespec{c.mtime, c.mtimeNsec}, files.open(c.content));

    // The reply chooses the boundary, so it is read back from the Content-Type and then put into
    // the expected body and headers.
    std::string boundary = boundaryOf(res.headers().value("Content-Type"));

    EXPECT_TRUE(res.committed()) << c.label;
    EXPECT_EQ(res.status(), c.status) << c.label;
    const std::string body = bodyOf(res);
    EXPECT_EQ(body, withBoundary(c.body, boundary)) << c.label;
    for (const auto& [k, v] : c.want) {
      // Compared through string_view, because == on two char pointers would compare addresses and
      // not text.
      if (std::string_view(v) == kAbsent) {
        EXPECT_FALSE(res.headers().has(k)) << c.label << ": " << k;
      } else {
        EXPECT_EQ(res.headers().value(k), withBoundary(v, boundary)) << c.label << ": " << k;
      }
    }
    // Checks the stated length against the bytes really gathered. This matters most for the
    // multipart row, whose length is not written in the table. The header may be missing, as in a
    // 304.
    if (res.headers().has("Content-Length")) {
      EXPECT_EQ(res.headers().value("Content-Length"), std::to_string(body.size())) << c.label;
    }
  }
}

TEST(FileReply, FileBytesAreFileSegments) {
  TempFiles files;
  webtest::TestRequest t("GET", "/x");
  // Three ranges of 2, 5 and 1 bytes. Their sum of 8 does not exceed the file's 10, so the reply
  // stays multipart and does not fall back to the whole file.
  t.req.headers.add("Range", "bytes=1-2, 5-, -1");
  http::Response res;
  auto file = files.open("0123456789");
  fileReply(res, t.req, "ten.css", timespec{kMtime, 0}, file);
  ASSERT_EQ(res.status(), 206);
  // Part header, range, part header, range, part header, range, closing delimiter.
  const auto& segs = res.body();
  // Fatal on failure, because the loop below indexes up to segment 5.
  ASSERT_EQ(segs.size(), 7u);
  // Offset and length, not first and last byte: 5- starts at 5 and runs for 5 bytes, and the
  // suffix -1 becomes offset 9 with length 1.
  const std::pair<std::int64_t, std::int64_t> want[] = {{1, 2}, {5, 5}, {9, 1}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(segs[2 * i].file) << i;
    // The very handle passed in must be in the segment, which shows that the file bytes were not
    // copied into memory. The even segments hold the generated part headers.
    ASSERT_EQ(segs[2 * i + 1].file, file) << i;
    EXPECT_EQ(segs[2 * i + 1].offset, want[i].first) << i;
    EXPECT_EQ(segs[2 * i + 1].length, want[i].second) << i;
  }
  EXPECT_EQ(res.headers().value("Content-Length"), std::to_string(bodyOf(res).size()));
}

TEST(FileReply, PipeCannotBeSized) {
  // A pipe has no size and cannot be repositioned, so the reply cannot work out a length or a
  // range for it.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  webtest::TestRequest t("GET", "/x");
  http::Response res;
  // Set in advance, as a caller might for the file. The error answer must drop it, since it was
  // meant for the content and not for the failure.
  res.headers().set("Cache-Control", "no-cache");
  fileReply(res, t.req, "stream", timespec{kMtime, 0},
            std::make_shared<http::FileHandle>(fds[0]));
  EXPECT_EQ(res.status(), 500);
  EXPECT_EQ(bodyOf(res), "seeker can't seek\n");
  EXPECT_FALSE(res.headers().has("Cache-Control"));
  EXPECT_FALSE(res.headers().has("Last-Modified"));
  EXPECT_EQ(res.headers().value("Content-Type"), kPlain);
}

}  // namespace
}  // namespace web
