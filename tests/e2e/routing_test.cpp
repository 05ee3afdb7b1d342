// Routing outcomes and the web layer's own answers, byte for byte on the wire.
#include <gtest/gtest.h>

#include "harness.hpp"

namespace {

// Sends method and target pairs to a running server and compares status, Allow header and body.
// The table test uses a fresh connection per row, and its null fields differ in meaning: a null
// allow demands that the header is absent, a null body skips the check. The other tests cover HEAD
// replies on a connection that stays open, and how escapes and extra slashes in a path affect
// matching.
struct Row {
  const char* method;
  const char* target;
  int status;
  const char* allow;  // nullptr: no Allow header expected
  const char* body;   // nullptr: not checked
};

TEST(Routing, OutcomeTable) {
  e2e::Server s;
  // A known path with the wrong method gives 405 and an Allow list, while an unknown path gives
  // 404 even for OPTIONS. Methods are case-sensitive, so "get" is a wrong method for "/". The
  // pretty key indents the JSON whatever its value, even "0"; it is recognised after unescaping,
  // but "Pretty" does not count.
  const Row rows[] = {
      {"GET", "/?x=1", 200, nullptr, nullptr},
      {"GET", "//", 404, nullptr, "{\"message\":\"Not Found\"}\n"},
      {"GET", "/index.html", 404, nullptr, "{\"message\":\"Not Found\"}\n"},
      {"POST", "/contacts/", 404, nullptr, "{\"message\":\"Not Found\"}\n"},
      {"GET", "/contacts", 405, "OPTIONS, POST", "{\"message\":\"Method Not Allowed\"}\n"},
      {"GET", "/contacts/7", 405, "OPTIONS, DELETE", "{\"message\":\"Method Not Allowed\"}\n"},
      {"get", "/", 405, "OPTIONS, GET", "{\"message\":\"Method Not Allowed\"}\n"},
      {"DELETE", "/contacts/", 404, nullptr, "{\"message\":\"Not Found\"}\n"},
      {"DELETE", "/contacts", 405, "OPTIONS, POST", nullptr},
      {"POST", "/css/a.css", 405, "OPTIONS, GET", nullptr},
      {"OPTIONS", "/", 204, "OPTIONS, GET", ""},
      {"OPTIONS", "/contacts/1", 204, "OPTIONS, DELETE", ""},
      {"OPTIONS", "/nothing", 404, nullptr, "{\"message\":\"Not Found\"}\n"},
      {"GET", "/nothing?pretty", 404, nullptr, "{\n  \"message\": \"Not Found\"\n}\n"},
      {"GET", "/nothing?pretty=0", 404, nullptr, "{\n  \"message\": \"Not Found\"\n}\n"},
      {"GET", "/nothing?%70retty", 404, nullptr, "{\n  \"message\": \"Not Found\"\n}\n"},
      {"GET", "/nothing?Pretty", 404, nullptr, "{\"message\":\"Not Found\"}\n"},
      {"GET", "/contacts?pretty", 405, "OPTIONS, POST", "{\n  \"message\": \"Method Not Allowed\"\n}\n"},
  };
  for (const auto& r : rows) {
    std::string req = std::string(r.method) + " " + r.target + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
    auto res = e2e::request(req);
    ASSERT_TRUE(res) << r.method << " " << r.target;
    EXPECT_EQ(res->status, r.status) << r.method << " " << r.target;
    if (r.allow) {
      ASSERT_TRUE(res->has("Allow")) << r.target;
      // The whole string is compared, so the order matters too: OPTIONS comes first.
      EXPECT_EQ(*res->header("Allow"), r.allow) << r.target;
    } else {
      EXPECT_FALSE(res->has("Allow")) << r.target;
    }
    if (r.body) {
      EXPECT_EQ(res->body, r.body) << r.method << " " << r.target;
    }
    if (r.status == 404 || r.status == 405) {
      EXPECT_EQ(*res->header("Content-Type"), "application/json") << r.target;
      // The length must follow the form actually sent: the Not Found body is 24 bytes compact and
      // 29 indented.
      EXPECT_EQ(*res->header("Content-Length"), std::to_string(res->body.size())) << r.target;
    }
    if (r.status == 204) {
      EXPECT_FALSE(res->has("Content-Length"));
      EXPECT_FALSE(res->has("Content-Type"));
    }
  }
}

TEST(Routing, HeadGetsTheStatusAlone) {
  e2e::Server s;
  for (auto [target, status] : {std::pair{"/", 405}, std::pair{"/nothing", 404}}) {
    e2e::Client c;
    // headOnly keeps the client from waiting for a body. The same client then sends the GET, so
    // stray body bytes would be read as the start of that answer.
    auto res = c.roundTrip("HEAD " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n\r\n", true);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, status);
    EXPECT_FALSE(res->has("Content-Type"));
    EXPECT_FALSE(res->has("Content-Length"));
    // Nothing follows the head: the next answer on the connection starts right away.
    auto next = c.roundTrip("GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 404);
  }
}

TEST(Routing, PathUsedForRoutingAndParameters) {
  e2e::Server s;
  // A canonically escaped path routes decoded; a needlessly escaped one routes as sent.
  auto decoded = e2e::get("/c%73s");  // "%73" is a needless escape: matched as sent, no route
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->status, 404);
  // "%20" decodes to a space, and "/contacts x" is not the /contacts route, so this is a 404 and
  // not the 405 that GET /contacts gets.
  auto spaced = e2e::get("/contacts%20x");
  EXPECT_EQ(spaced->status, 404);
  // The parameter takes the rest of the path, slash included: "7/x" reaches the handler as an ID
  // and is refused there with 400. No match would have given 404.
  auto param = e2e::request("DELETE /contacts/7/x HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(param);
  EXPECT_EQ(param->status, 400);
  EXPECT_EQ(param->body, "Invalid ID");
}

}  // namespace
