// The road of a request through the web layer: routing before the middleware, the built-in 404,
// 405 and OPTIONS answers, parameters from the path used for routing, failures of the chain.
#include "web/app.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support.hpp"
#include "web/context.hpp"

namespace web {
namespace {

// Sends requests through the handler that App::handler returns and checks the response object:
// status, headers and the body, whose segments are joined here. Routes and middleware are
// registered before the handler is taken. Handlers are coroutines, and webtest::run drives them,
// so results are read after it returns. A failure takes one of two ways: a returned Error becomes
// a JSON answer, while a thrown exception leaves the road and reaches the caller.
std::string bodyOf(const http::Response& res) {
  std::string s;
  for (const auto& seg : res.body()) s += seg.bytes;
  return s;
}

// Answers with the parameters it was given: "id=...|*=...".
HandlerFunc echoParams() {
  return [](Context& c) -> asio::awaitable<Error> {
    // A parameter that the matched route doesn't have comes out empty, so "id=7|*=" also shows
    // that no wildcard took part.
    co_return c.string(200, "id=" + std::string(c.param("id")) + "|*=" + std::string(c.param("*")));
  };
}

// The parameter rows pin down when a path is decoded: %20 reaches the handler as a space, while
// %2F and %37 stay as sent. The 405 and OPTIONS rows expect OPTIONS first in Allow, then the
// method registered for the path. HEAD is not served by a GET route, and its error answers have
// neither body nor content type.
TEST(AppRoad, Outcomes) {
  struct {
    const char* label;
    const char* method;
    const char* target;
    int status;
    const char* allow;  // "" when none
    const char* contentType;
    const char* body;
  } cases[] = {
      {"route with param", "DELETE", "/contacts/7?a=b", 200, "", "text/plain; charset=UTF-8",
       "id=7|*="},
      {"param matched as sent", "DELETE", "/contacts/%37", 200, "", "text/plain; charset=UTF-8",
       "id=%37|*="},
      {"wildcard from decoded path", "GET", "/css/a%20b.css", 200, "",
       "text/plain; charset=UTF-8", "id=|*=/a b.css"},
      {"wildcard from path as sent", "GET", "/css/a%2Fb", 200, "", "text/plain; charset=UTF-8",
       "id=|*=/a%2Fb"},
      {"not found", "GET", "/nothing", 404, "", "application/json",
       "{\"message\":\"Not Found\"}\n"},
      {"method not allowed", "GET", "/contacts", 405, "OPTIONS, POST", "application/json",
       "{\"message\":\"Method Not Allowed\"}\n"},
      {"HEAD is not GET", "HEAD", "/", 405, "OPTIONS, GET", "", ""},
      {"HEAD unknown", "HEAD", "/nothing", 404, "", "", ""},
      {"options", "OPTIONS", "/contacts/1", 204, "OPTIONS, DELETE", "", ""},
      {"options unknown", "OPTIONS", "/nothing", 404, "", "application/json",
       "{\"message\":\"Not Found\"}\n"},
  };
  App app;
  // The wildcard takes whatever follows /css, slash included, hence "/a b.css" in the expected
  // body.
  app.add("GET", "/css*", echoParams());
  app.add("GET", "/", echoParams());
  app.add("POST", "/contacts", echoParams());
  app.add("DELETE", "/contacts/:id", echoParams());
  http::Handler road = app.handler();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    webtest::TestRequest t(c.method, c.target);
    http::Response res;
    webtest::run(road(t.req, res));
    EXPECT_TRUE(res.committed());
    EXPECT_EQ(res.status(), c.status);
    EXPECT_EQ(res.headers().value("Allow"), c.allow);
    // An empty value alone wouldn't tell a missing header from an empty one, so the count is
    // checked too.
    EXPECT_EQ(res.headers().count("Allow"), *c.allow ? 1u : 0u);
    EXPECT_EQ(res.headers().value("Content-Type"), c.contentType);
    EXPECT_EQ(bodyOf(res), c.body);
  }
}

TEST(AppRoad, MiddlewareWrapsTheChosenHandlerAndItsFailureIsAnswered) {
  App app;
  std::string seen;
  app.use([&seen](HandlerFunc next) -> HandlerFunc {
    // The returned handler runs after this outer function has ended, so it has to own next. The
    // string is only referred to and must outlive the requests.
    return [&seen, next = std::move(next)](Context& c) -> asio::awaitable<Error> {
      // Routing has already run: the parameters are in place.
      seen = std::string(c.param("id"));
      // Returning without awaiting next means that echoParams never runs for this request.
      if (seen == "refuse") co_return Error::plain("middleware failed");
      co_return co_await next(c);
    };
  });
  app.add("DELETE", "/contacts/:id", echoParams());
  http::Handler road = app.handler();

  webtest::TestRequest ok("DELETE", "/contacts/5");
  http::Response r1;
  webtest::run(road(ok.req, r1));
  EXPECT_EQ(seen, "5");
  EXPECT_EQ(bodyOf(r1), "id=5|*=");

  webtest::TestRequest refused("DELETE", "/contacts/refuse");
  http::Response r2;
  webtest::run(road(refused.req, r2));
  // The returned Error becomes a 500 with the general message; its own text, "middleware failed",
  // doesn't appear in the body.
  EXPECT_EQ(r2.status(), 500);
  EXPECT_EQ(bodyOf(r2), "{\"message\":\"Internal Server Error\"}\n");
}

TEST(AppRoad, CrashPassesThrough) {
  App app;
  // The logger wraps the handler, so the exception has to pass through it on its way out.
  app.use(requestLogger());
  app.add("GET", "/", [](Context&) -> asio::awaitable<Error> {
    // The unreachable co_return below makes this lambda a coroutine, so the exception surfaces
    // when the result is awaited and not when the handler is called.
    throw std::runtime_error("boom");
    co_return Error();
  });
  http::Handler road = app.handler();
  webtest::TestRequest t("GET", "/");
  http::Response res;
  // Capturing starts before the request runs, so that a line written by the logger would be
  // caught.
  webtest::StdoutCapture cap;
  EXPECT_THROW(webtest::run(road(t.req, res)), std::runtime_error);
  // No request log line for a crash: the server reports it instead.
  EXPECT_EQ(cap.text(), "");
}

}  // namespace
}  // namespace web
