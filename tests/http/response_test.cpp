// The answer a handler builds, over many requests on one reused response: every body and header
// list holds exactly what this request wrote, whatever storage came back from earlier ones.
#include "http/response.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using http::Response;

std::string bodyText(const Response& r) {
  std::string out;
  for (const auto& s : r.body()) out += s.file ? "<file>" : s.bytes;
  return out;
}

std::string fieldsText(const Response& r) {
  std::string out;
  for (const auto& f : r.headers().fields()) out += f.name + "=" + f.value + ";";
  return out;
}

TEST(Response, BodiesAfterReset) {
  // A hundred bytes longer than kKeptBody, so the large-buffer row works beyond that bound while
  // the others stay tiny.
  std::string big(Response::kKeptBody + 100, 'b');
  struct {
    const char* label;
    std::function<void(Response&, std::string&)> write;
    std::string body;
    // What writeSwap must leave in the caller's string: empty in all rows, so no storage content
    // from an earlier request may surface there.
    std::string leftInBuffer;
  } rows[] = {
      {"write", [](Response& r, std::string&) { r.write("abc"); }, "abc", ""},
      {"writeSwap takes the bytes", [](Response& r, std::string& b) { b = "page"; r.writeSwap(b); }, "page", ""},
      {"writeSwap after write appends",
       [](Response& r, std::string& b) {
         r.write("x");
         b = "yz";
         r.writeSwap(b);
         r.write("!");
       },
       "xyz!", ""},
      {"writeSwap then write", [](Response& r, std::string& b) {
         b = "one";
         r.writeSwap(b);
         r.write("two");
       },
       "onetwo", ""},
      {"writeSwap of a large buffer takes it and hands back an empty one",
       [&big](Response& r, std::string& b) {
         b = big;
         r.writeSwap(b);
       },
       big, ""},
      {"empty writeSwap begins the response", [](Response& r, std::string& b) { r.writeSwap(b); }, "", ""},
  };
  Response r;
  // The second round runs the early rows again after the large body has passed through the same
  // Response, so leftovers from it would show up in the short bodies.
  for (int round = 0; round < 2; ++round) {
    for (const auto& row : rows) {
      r.reset();
      r.headers().set("Content-Type", "text/html; charset=UTF-8");
      std::string buf;
      row.write(r, buf);
      EXPECT_EQ(bodyText(r), row.body) << row.label;
      EXPECT_EQ(r.size(), static_cast<std::int64_t>(row.body.size())) << row.label;
      // Holds for the empty writeSwap too: a call with no bytes still counts as starting the
      // response.
      EXPECT_TRUE(r.committed()) << row.label;
      EXPECT_EQ(buf, row.leftInBuffer) << row.label;
      EXPECT_EQ(fieldsText(r), "Content-Type=text/html; charset=UTF-8;") << row.label;
    }
  }
}

TEST(Response, HeadersAfterReset) {
  Response r;
  // Long values come first, so a shorter field stored later in reused storage would show stale
  // trailing text if it were not overwritten whole.
  r.headers().add("Set-Cookie", "a-rather-long-value-from-the-first-request");
  r.headers().add("Set-Cookie", "second");
  r.headers().set("X-Long-Name-Of-A-Field", "v");
  r.reset();
  EXPECT_EQ(fieldsText(r), "");
  r.headers().add("B", "1");
  r.headers().set("A", "2");
  r.headers().add("A", "3");
  // At this point the list is B=1, A=2, A=3. The set must leave a single A in the place of the
  // first, giving "B=1;A=4;".
  r.headers().set("A", "4");
  EXPECT_EQ(fieldsText(r), "B=1;A=4;");
  EXPECT_EQ(r.headers().value("Set-Cookie"), "");
}

}  // namespace
