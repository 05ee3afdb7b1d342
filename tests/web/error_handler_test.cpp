// The JSON error answer: statuses and messages, exact bodies, the indented form, HEAD, and a
// begun response.
#include "web/error_handler.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support.hpp"
#include "web/app.hpp"

namespace web {
namespace {

// Joins the bytes of the segments in order, which is the whole body for these text answers.
std::string bodyOf(const http::Response& res) {
  std::string s;
  for (const auto& seg : res.body()) s += seg.bytes;
  return s;
}

TEST(ErrorHandler, Answers) {
  struct {
    const char* label;
    Error err;
    const char* method;
    const char* target;
    int status;
    const char* body;  // nullptr: status only
  } cases[] = {
      {"not found", Error::notFound(), "GET", "/nothing", 404, "{\"message\":\"Not Found\"}\n"},
      {"method not allowed", Error::methodNotAllowed(), "GET", "/contacts", 405,
       "{\"message\":\"Method Not Allowed\"}\n"},
      {"plain error is 500", Error::plain("template: no such template \"index\""), "GET", "/", 500,
       "{\"message\":\"Internal Server Error\"}\n"},
      {"message escaped for HTML", Error::status(418, "<b>&\"x\"\xff"), "GET", "/", 418,
       "{\"message\":\"\\u003cb\\u003e\\u0026\\\"x\\\"\\ufffd\"}\n"},
      {"pretty", Error::notFound(), "GET", "/nothing?pretty", 404,
       "{\n  \"message\": \"Not Found\"\n}\n"},
      {"pretty with a value", Error::notFound(), "GET", "/nothing?pretty=0", 404,
       "{\n  \"message\": \"Not Found\"\n}\n"},
      {"pretty among others", Error::methodNotAllowed(), "GET", "/x?a=1&pretty=", 405,
       "{\n  \"message\": \"Method Not Allowed\"\n}\n"},
      {"pretty decoded", Error::plain("x"), "GET", "/x?%70retty", 500,
       "{\n  \"message\": \"Internal Server Error\"\n}\n"},
      {"name is case-sensitive", Error::notFound(), "GET", "/nothing?Pretty", 404,
       "{\"message\":\"Not Found\"}\n"},
      {"pair with semicolon ignored", Error::notFound(), "GET", "/nothing?pretty;a", 404,
       "{\"message\":\"Not Found\"}\n"},
      {"HEAD 405", Error::methodNotAllowed(), "HEAD", "/", 405, nullptr},
      {"HEAD 404 even when pretty", Error::notFound(), "HEAD", "/nothing?pretty", 404, nullptr},
  };
  App app;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    webtest::TestRequest t(c.method, c.target);
    // A new response for each row, because a begun one would keep the status of the row before.
    // The App carries nothing from row to row that the checks depend on.
    http::Response res;
    Context ctx(app, t.req, res);
    handleError(c.err, ctx);
    EXPECT_TRUE(res.committed());
    EXPECT_EQ(res.status(), c.status);
    if (c.body) {
      EXPECT_EQ(bodyOf(res), c.body);
      EXPECT_EQ(res.headers().value("Content-Type"), "application/json");
    } else {
      // A HEAD answer gets the status alone: neither a body nor a type that would describe one.
      EXPECT_EQ(res.size(), 0);
      EXPECT_FALSE(res.headers().has("Content-Type"));
    }
  }
}

TEST(ErrorHandler, BodySizes) {
  struct {
    const char* message;
    // The compact form adds 15 bytes to the message: 12 before it and 3 after it, counting the
    // newline, so Not Found with 9 gives 24. The indented form adds two line breaks, two blanks of
    // indentation and one after the colon, 5 more, which gives 29.
    std::size_t compact, pretty;
  } cases[] = {{"Not Found", 24, 29}, {"Method Not Allowed", 33, 38}, {"Internal Server Error", 36, 41}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::string a, b;
    appendErrorBody(a, c.message, false);
    appendErrorBody(b, c.message, true);
    EXPECT_EQ(a.size(), c.compact);
    EXPECT_EQ(b.size(), c.pretty);
  }
}

TEST(ErrorHandler, SendsNothingOnABegunResponse) {
  App app;
  webtest::TestRequest t("GET", "/");
  http::Response res;
  Context ctx(app, t.req, res);
  // Begins the response, so the status and type are settled before the error arrives.
  ctx.string(200, "part");
  // The 500 can no longer be sent, and adding JSON would corrupt the text already written, so the
  // handler must leave the response as it is.
  handleError(Error::plain("late"), ctx);
  EXPECT_EQ(res.status(), 200);
  EXPECT_EQ(bodyOf(res), "part");
  EXPECT_EQ(res.headers().value("Content-Type"), "text/plain; charset=UTF-8");
}

TEST(ErrorHandler, KeepsAContentTypeAlreadySet) {
  App app;
  webtest::TestRequest t("GET", "/");
  http::Response res;
  // A type set before the error wins over application/json, and it must be kept without adding a
  // second header.
  res.headers().set("Content-Type", "text/csv");
  Context ctx(app, t.req, res);
  handleError(Error::notFound(), ctx);
  EXPECT_EQ(res.headers().value("Content-Type"), "text/csv");
  EXPECT_EQ(res.headers().count("Content-Type"), 1u);
}

}  // namespace
}  // namespace web
