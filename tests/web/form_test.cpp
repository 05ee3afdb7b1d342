// Form values of a request: URL-encoded text, media types, and readForm over its sources in
// their order, with the body coming through a fake body reader.
#include "web/form.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "web/media_type.hpp"
#include "web/multipart_form.hpp"

namespace web {
namespace {

// Flattens the pairs in stored order, so one comparison covers names, values, order and repeats.
// Nothing is escaped, so a decoded & or = would look like a separator.
std::string joined(const FormValues& v) {
  std::string out;
  for (const auto& [k, val] : v.pairs) out += (out.empty() ? "" : "&") + k + "=" + val;
  return out;
}

TEST(ParseUrlEncoded, Pairs) {
  struct Case {
    const char* label;
    std::string_view in;
    std::string out;
  };
  // The text is split at & first, and a piece containing a semicolon is dropped whole: of
  // a=1;b=2&c=3&d;=4&e=5; just c=3 remains. The rest is cut at its first = and then decoded. A
  // plus made by %2B stays a plus, since it is not decoded twice. The escapes row gives its
  // length, 6, because the expected text contains a zero byte.
  const std::vector<Case> table = {
      {"plain pairs in order", "a=1&b=2&a=3", "a=1&b=2&a=3"},
      {"plus is a blank, %2B a plus", "a=x+y%2Bz", "a=x y+z"},
      {"escapes in either case, any bytes", "a=%c3%A9%00%ff", std::string("a=\xC3\xA9\0\xFF", 6)},
      {"escaped names", "%61+b=1", "a b=1"},
      {"no '=' gives an empty value", "a&b=", "a=&b="},
      {"cut at the first '='", "a==1=2", "a==1=2"},
      {"empty name kept", "=1", "=1"},
      {"empty pairs dropped", "&&a=1&&", "a=1"},
      {"';' drops the pair", "a=1;b=2&c=3&d;=4&e=5;", "c=3"},
      {"bad escape in a value drops the pair", "a=%zz&b=%4&c=%&d=1", "d=1"},
      {"bad escape in a name drops the pair", "%g1=1&b=2", "b=2"},
      {"empty text", "", ""},
  };
  for (const Case& c : table) {
    FormValues v;
    parseUrlEncoded(c.in, v);
    EXPECT_EQ(joined(v), c.out) << c.label;
  }
}

TEST(MediaType, Parse) {
  struct Case {
    const char* label;
    std::string_view in;
    std::string type;
    std::string params;  // "name=value;" each
    bool error;
  };
  // Three outcomes are kept apart. A malformed parameter sets the error but leaves the type and
  // the parameters read before it, as a/b; p=1 2 shows. The same name with two different values
  // clears type and parameters without an error. When both occur, a fault that comes first ends
  // the parse before the repeat is seen.
  const std::vector<Case> table = {
      {"type alone, lower-cased and trimmed", "  Text/HTML \t", "text/html", "", false},
      {"parameters", "multipart/form-data; Boundary=abc ;x = \"q\"", "multipart/form-data", "boundary=abc;x=q;", false},
      {"quoted string with escapes and specials", "a/b; p=\"x\\\"y\\\\z;=\\n\"", "a/b", "p=x\"y\\z;=\\n;", false},
      {"trailing semicolon", "a/b; p=1;", "a/b", "p=1;", false},
      {"empty quoted value", "a/b; p=\"\"", "a/b", "p=;", false},
      {"type not validated", "not a type", "not a type", "", false},
      {"parameter without value", "a/b; p", "a/b", "", true},
      {"parameter with empty value", "a/b; p=; q=1", "a/b", "", true},
      {"unterminated quote", "a/b; p=\"x", "a/b", "", true},
      {"text after a value", "a/b; p=1 2", "a/b", "p=1;", true},
      {"two semicolons", "a/b;; p=1", "a/b", "", true},
      {"repeat with the same value", "a/b; p=1; P=\"1\"", "a/b", "p=1;", false},
      {"repeat with two values names no type", "a/b; p=1; p=2", "", "", false},
      {"fault before a repeat wins", "a/b; junk; p=1; p=2", "a/b", "", true},
  };
  // Names appear lower-cased in the result, so P and p are the same parameter.
  for (const Case& c : table) {
    MediaType mt = parseMediaType(c.in);
    std::string params;
    for (const auto& [k, v] : mt.params) params += k + "=" + v + ";";
    EXPECT_EQ(mt.type, c.type) << c.label;
    EXPECT_EQ(params, c.params) << c.label;
    EXPECT_EQ(mt.paramError, c.error) << c.label;
  }
}

// Gives the body in pieces of at most `chunk` bytes; fails once `failAt` bytes are given.
class FakeBody : public http::BodyReader {
 public:
  // With the defaults a large enough buffer takes the whole body in one read, and no read fails.
  explicit FakeBody(std::string data, std::size_t chunk = std::numeric_limits<std::size_t>::max(),
                    std::size_t failAt = std::numeric_limits<std::size_t>::max())
      : data_(std::move(data)), chunk_(chunk), failAt_(failAt) {}

  // Zero bytes without an error code mean the end of the body, and zero with one mean a failure.
  // The reader must look at both.
  asio::awaitable<std::size_t> read(char* buf, std::size_t n, std::error_code& ec) override {
    ++reads;
    // Tested before the end of the data, so failAt equal to the body's length hands over every
    // byte and then fails where the end was expected.
    if (pos_ >= failAt_) {
      ec = std::make_error_code(std::errc::connection_reset);
      co_return 0;
    }
    // Stops at the failure point without crossing it. With chunk 3 and failAt 4 the reads give 3
    // bytes, then 1, then the error. The check above keeps failAt_ - pos_ from wrapping around.
    std::size_t k = std::min({n, chunk_, data_.size() - pos_, failAt_ - pos_});
    std::copy_n(data_.data() + pos_, k, buf);
    pos_ += k;
    co_return k;
  }

  // Counts calls, including the last one that gives no bytes.
  int reads = 0;
  std::size_t given() const { return pos_; }

 private:
  std::string data_;
  std::size_t chunk_;
  std::size_t failAt_;
  std::size_t pos_ = 0;
};

// Runs the coroutine to its end on a private io_context, so that a test can call it like a plain
// function.
FormValues runReadForm(http::Request& req) {
  asio::io_context io;
  std::optional<FormValues> out;
  std::exception_ptr failure;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out = co_await readForm(req); },
      [&](std::exception_ptr e) { failure = e; });
  // Returns once the coroutine has finished. The lambdas refer to locals of this function, so it
  // must not return before that.
  io.run();
  // Must come before out is read, because out stays empty when readForm throws.
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

// What a client sends, reduced to the parts that readForm is tested on. A contentType of nullopt
// sends no header at all.
struct Sent {
  Sent(std::string m, std::optional<std::string> type, std::string b, std::string q = "",
       bool isChunked = false)
      : method(std::move(m)), contentType(std::move(type)), body(std::move(b)), query(std::move(q)),
        chunked(isChunked) {}
  std::string method;
  std::optional<std::string> contentType;
  std::string body;
  std::string query;
  bool chunked;
};

// Builds the request and reads its form. A test passes its own reader to choose the chunks, make a
// read fail or inspect the counters afterwards.
FormValues readSent(const Sent& s, FakeBody* body = nullptr) {
  http::Request req;
  req.method = s.method;
  req.rawQuery = s.query;
  if (s.contentType) req.headers.add("Content-Type", *s.contentType);
  // The length comes from s.body even when another reader is passed, so the two should describe
  // the same data. A chunked request has no length set.
  if (!s.chunked) req.contentLength = static_cast<std::int64_t>(s.body.size());
  req.chunked = s.chunked;
  // Lives in this frame, which is enough because runReadForm has finished reading when it returns.
  FakeBody own(s.body);
  req.body = body != nullptr ? body : &own;
  return runReadForm(req);
}

// Starts with a preamble that a parser has to skip. The line break after each value belongs to the
// next delimiter and is not part of the value.
std::string multipart(std::string_view boundary, std::vector<std::pair<std::string, std::string>> values) {
  std::string out = "preamble\r\n";
  for (const auto& [k, v] : values) {
    out += "--" + std::string(boundary) + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
  }
  out += "--" + std::string(boundary) + "--\r\n";
  return out;
}

const std::string kUrlEncoded = "application/x-www-form-urlencoded";
const std::string kMultipart = "multipart/form-data; boundary=XyZ";

TEST(ReadForm, SourcesAndOrder) {
  struct Case {
    const char* label;
    Sent sent;
    std::optional<std::string> name;
    std::optional<std::string> email;
  };
  const std::string mp = multipart("XyZ", {{"name", "mp"}, {"email", "mp@x"}, {"name", "mp2"}});
  // The order of the sources depends on the body type. A URL-encoded body comes before the query
  // and is read for POST, PUT and PATCH, but not for GET or a lower-case post. A multipart body
  // comes after the query and is read whatever the method. The malformed row cuts the last 4
  // bytes, which leaves the closing delimiter unfinished, and then even the complete parts before
  // it give no values.
  const std::vector<Case> table = {
      {"URL-encoded body", {"POST", kUrlEncoded, "name=Ann&email=a%40b.c"}, "Ann", "a@b.c"},
      {"plus and %2B", {"POST", kUrlEncoded, "name=A+B&email=x%2By"}, "A B", "x+y"},
      {"bad escape: field absent", {"POST", kUrlEncoded, "name=%zz&email=%4"}, std::nullopt, std::nullopt},
      {"bad escape: another pair gives it", {"POST", kUrlEncoded, "name=%&name=ok"}, "ok", std::nullopt},
      {"';' pair dropped", {"POST", kUrlEncoded, "name=a;b&email=e"}, std::nullopt, "e"},
      {"repeated name: first", {"POST", kUrlEncoded, "name=1&name=2"}, "1", std::nullopt},
      {"empty values", {"POST", kUrlEncoded, "name=&email"}, "", ""},
      {"markup and bytes as sent", {"POST", kUrlEncoded, "name=%3Cb%3E%FF"}, "<b>\xFF", std::nullopt},
      {"URL-encoded body before query", {"POST", kUrlEncoded, "name=body", "name=query&email=q"}, "body", "q"},
      {"PUT reads the body", {"PUT", kUrlEncoded, "name=body", "name=query"}, "body", std::nullopt},
      {"PATCH reads the body", {"PATCH", kUrlEncoded, "name=body", "name=query"}, "body", std::nullopt},
      {"GET: query only", {"GET", kUrlEncoded, "name=body", "name=query"}, "query", std::nullopt},
      {"method is case-sensitive", {"post", kUrlEncoded, "name=body", "name=query"}, "query", std::nullopt},
      {"no body, query only", {"POST", std::nullopt, "", "name=q&email=e"}, "q", "e"},
      {"no Content-Type", {"POST", std::nullopt, "name=body", "email=q"}, std::nullopt, "q"},
      {"other media type", {"POST", "text/plain", "name=body", "email=q"}, std::nullopt, "q"},
      {"type in capitals, parameters, blanks",
       {"POST", " Application/X-WWW-Form-URLEncoded ; charset=UTF-8", "name=body"}, "body", std::nullopt},
      {"parameter fault still names the type", {"POST", kUrlEncoded + "; charset", "name=body"}, "body", std::nullopt},
      {"parameter repeated with two values", {"POST", kUrlEncoded + "; a=1; a=2", "name=body", "email=q"},
       std::nullopt, "q"},
      {"parameter repeated with one value", {"POST", kUrlEncoded + "; a=1; A=1", "name=body"}, "body", std::nullopt},
      {"query pairs decoded alike", {"GET", std::nullopt, "", "name=%&email=a+b"}, std::nullopt, "a b"},
      {"query before multipart body", {"POST", kMultipart, mp, "name=query"}, "query", "mp@x"},
      {"multipart body alone, first value", {"POST", kMultipart, mp}, "mp", "mp@x"},
      {"multipart body read for any method", {"GET", kMultipart, mp}, "mp", "mp@x"},
      {"quoted boundary", {"POST", "Multipart/Form-Data; boundary=\"a b:c\"", multipart("a b:c", {{"name", "q"}})},
       "q", std::nullopt},
      {"multipart without boundary", {"POST", "multipart/form-data", mp, "email=q"}, std::nullopt, "q"},
      {"multipart with a parameter fault", {"POST", kMultipart + "; junk", mp, "email=q"}, std::nullopt, "q"},
      {"multipart with a repeated boundary", {"POST", kMultipart + "; boundary=other", mp}, std::nullopt, std::nullopt},
      {"multipart/mixed is not read", {"POST", "multipart/mixed; boundary=XyZ", mp}, std::nullopt, std::nullopt},
      {"malformed multipart gives no values",
       {"POST", kMultipart, mp.substr(0, mp.size() - 4), "email=q"}, std::nullopt, "q"},
      {"chunked URL-encoded body", {"POST", kUrlEncoded, "name=c", "", true}, "c", std::nullopt},
  };
  for (const Case& c : table) {
    FormValues v = readSent(c.sent);
    const std::string* name = v.first("name");
    const std::string* email = v.first("email");
    // Compared as optionals, so that a missing field differs from an empty one: name=&email has
    // both fields, each with the value "".
    EXPECT_EQ(name ? std::optional<std::string>(*name) : std::nullopt, c.name) << c.label;
    EXPECT_EQ(email ? std::optional<std::string>(*email) : std::nullopt, c.email) << c.label;
  }
}

TEST(ReadForm, UrlEncodedBodyLimit) {
  // One body of exactly the limit and one a single byte longer. The first is read in full, while
  // the second is ignored as a whole and not cut short.
  for (std::size_t extra : {0u, 1u}) {
    std::string body = "email=e&name=";
    // The padding extends the value of name. The email pair is complete at the front, so a form
    // built from a truncated body would still show e and the test would notice.
    body.resize(kMaxUrlEncodedBody + extra, 'n');
    FakeBody reader(body, 64 << 10);
    FormValues v = readSent({"POST", kUrlEncoded, body, "email=q"}, &reader);
    // The query also has an email, so the pointer is valid in both runs and its value tells which
    // source was used.
    EXPECT_EQ(*v.first("email"), extra == 0 ? "e" : "q") << extra;
    EXPECT_EQ(v.has("name"), extra == 0) << extra;
    // One byte past the limit is enough to know that a body is too long, so no more than that may
    // be taken from the connection.
    EXPECT_LE(reader.given(), kMaxUrlEncodedBody + 1) << extra;
  }
}

TEST(ReadForm, FailedBodyReadGivesQueryOnly) {
  struct Case {
    const char* label;
    std::string type;
    std::string body;
    std::size_t failAt;
  };
  // The last multipart row withholds 3 bytes, one dash and the line break, so the closing
  // delimiter is never complete. In the URL-encoded row with 9 all the bytes arrive, but the end
  // is not confirmed.
  const std::string mp = multipart("XyZ", {{"name", "mp"}});
  const std::vector<Case> table = {
      {"URL-encoded, fails at once", kUrlEncoded, "name=body", 0},
      {"URL-encoded, fails midway", kUrlEncoded, "name=body", 4},
      {"URL-encoded, fails at the end", kUrlEncoded, "name=body", 9},
      {"multipart, fails midway", kMultipart, mp, mp.size() / 2},
      {"multipart, fails before the final boundary", kMultipart, mp, mp.size() - 3},
  };
  for (const Case& c : table) {
    // Small chunks let several reads succeed before most of the failures. Values seen by then must
    // be discarded, or half a form could pass for a whole one.
    FakeBody reader(c.body, 3, c.failAt);
    FormValues v = readSent({"POST", c.type, c.body, "name=query"}, &reader);
    EXPECT_EQ(joined(v), "name=query") << c.label;
  }
}

TEST(ReadForm, MultipartEpilogueIsNotRead) {
  const std::string mp = multipart("XyZ", {{"name", "mp"}});
  // The Content-Length set by readSent includes the epilogue, so the reader has to stop because of
  // the delimiter and not because of the length.
  FakeBody reader(mp + "epilogue", 3, mp.size());  // a read past the final boundary would fail
  FormValues v = readSent({"POST", kMultipart, mp + "epilogue"}, &reader);
  EXPECT_EQ(joined(v), "name=mp");
}

TEST(ReadForm, SmallBodyTakesOneRead) {
  // The default chunk lets the whole body arrive in one piece if the buffer offered is large
  // enough, so extra calls would come from readForm itself.
  FakeBody reader("name=a&email=b");
  FormValues v = readSent({"POST", kUrlEncoded, "name=a&email=b"}, &reader);
  EXPECT_EQ(joined(v), "name=a&email=b");
  EXPECT_LE(reader.reads, 2);  // the bytes, then the end
}

TEST(ReadForm, TemporaryFileLastsAsLongAsTheForm) {
  // The file part holds 33554433 bytes, one more than 32 MiB, which sends it to a temporary file.
  // The names are unquoted and no line break follows the closing delimiter, and both must be
  // accepted.
  std::string mp = "--XyZ\r\nContent-Disposition: form-data; name=f; filename=big\r\n\r\n" +
                   std::string((32 << 20) + 1, 'x') + "\r\n--XyZ\r\nContent-Disposition: form-data; name=name\r\n\r\nv\r\n--XyZ--";
  FormValues v = readSent({"POST", kMultipart, mp});
  // A file part does not appear among the pairs, so just the ordinary value shows.
  EXPECT_EQ(joined(v), "name=v");
  // Fatal on failure, because the next line goes through both pointers.
  ASSERT_TRUE(v.files && v.files->temp);
  const std::string path = v.files->temp->path();
  // The copy shares ownership of the file. Clearing v must therefore leave it on disk, and
  // clearing the copy, the last owner, must delete it.
  FormValues copy = v;
  v = FormValues{};
  EXPECT_EQ(::access(path.c_str(), F_OK), 0);
  copy = FormValues{};
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace web
