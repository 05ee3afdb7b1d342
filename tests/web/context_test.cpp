// The request context's answers and the begun-response rules, parameters, query and form values.
#include "web/context.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support.hpp"
#include "web/app.hpp"

namespace web {
namespace {

// Joins the in-memory bytes of the segments in order. Content handed over as a file would not
// appear, which is enough here because these answers are text.
std::string bodyOf(const http::Response& res) {
  std::string s;
  for (const auto& seg : res.body()) s += seg.bytes;
  return s;
}

// GoogleTest builds a new fixture for each test, so a response begun in one test cannot affect the
// next. The order of the members matters: ctx is constructed from app, t.req and res and must stay
// declared after them.
class ContextTest : public ::testing::Test {
 protected:
  ContextTest() {
    app.setRenderer([](std::string& out, std::string_view name, const tmpl::Value& data,
                       Context&) -> Error {
      out += "partial";  // a failed rendering may leave output behind; none of it may be sent
      if (name == "broken") return Error::plain("template: broken: boom");
      // Assigning, not appending, discards the "partial" written above, so a successful rendering
      // of x gives exactly <p>x</p>.
      out.assign("<p>");
      out += data.asText();
      out += "</p>";
      return {};
    });
  }
  App app;
  webtest::TestRequest t{"POST", "/contacts?b=2&a=1&a=3"};
  http::Response res;
  Context ctx{app, t.req, res};
};

TEST_F(ContextTest, RenderedAnswer) {
  // An Error tests true when it holds a failure, so EXPECT_FALSE means that the rendering
  // succeeded.
  EXPECT_FALSE(ctx.render(422, "form", tmpl::Value::text("x")));
  EXPECT_EQ(res.status(), 422);
  EXPECT_EQ(res.headers().value("Content-Type"), "text/html; charset=UTF-8");
  EXPECT_EQ(bodyOf(res), "<p>x</p>");
}

TEST_F(ContextTest, FailedRenderingWritesNothing) {
  Error err = ctx.render(200, "broken", tmpl::Value());
  EXPECT_EQ(err.text(), "template: broken: boom");
  EXPECT_FALSE(res.committed());
  EXPECT_FALSE(res.headers().has("Content-Type"));
  EXPECT_EQ(res.size(), 0);
}

TEST_F(ContextTest, RenderWithoutRenderer) {
  // An App on which setRenderer was not called. Rendering must report an error and leave the
  // response unbegun, so that an error answer can still be sent.
  App bare;
  Context c(bare, t.req, res);
  EXPECT_TRUE(c.render(200, "index", tmpl::Value()));
  EXPECT_FALSE(res.committed());
}

TEST_F(ContextTest, AnswersOnOneResponse) {
  // Two renderings, as a successful add gives: one status, one Content-Type, bodies back to back.
  EXPECT_FALSE(ctx.render(200, "form", tmpl::Value::text("a")));
  // The first answer has fixed status 200 and the HTML type. The later 201, 500 and plain-text
  // type have no effect, but their bodies are still appended.
  EXPECT_FALSE(ctx.render(201, "oob", tmpl::Value::text("b")));
  EXPECT_FALSE(ctx.string(500, "c"));
  EXPECT_EQ(res.status(), 200);
  EXPECT_EQ(res.headers().count("Content-Type"), 1u);
  EXPECT_EQ(res.headers().value("Content-Type"), "text/html; charset=UTF-8");
  EXPECT_EQ(bodyOf(res), "<p>a</p><p>b</p>c");
}

TEST_F(ContextTest, ContentTypeRule) {
  struct {
    const char* label;
    const char* preset;  // nullptr: none
    const char* want;
  } cases[] = {
      {"none set", nullptr, "text/plain; charset=UTF-8"},
      {"empty one replaced", "", "text/plain; charset=UTF-8"},
      {"non-empty one kept", "text/csv", "text/csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each row needs its own response, since the first answer fixes the status and type.
    http::Response r;
    if (c.preset) r.headers().set("Content-Type", c.preset);
    Context cx(app, t.req, r);
    EXPECT_FALSE(cx.string(400, "Invalid ID"));
    EXPECT_EQ(r.headers().value("Content-Type"), c.want);
    EXPECT_EQ(r.headers().count("Content-Type"), 1u);
    EXPECT_EQ(r.status(), 400);
    EXPECT_EQ(bodyOf(r), "Invalid ID");
  }
}

TEST_F(ContextTest, StatusOnlyAnswer) {
  EXPECT_FALSE(ctx.noContent(200));
  EXPECT_TRUE(res.committed());
  EXPECT_EQ(res.status(), 200);
  EXPECT_FALSE(res.headers().has("Content-Type"));
  EXPECT_EQ(res.size(), 0);
  ctx.noContent(404);  // ignored, and its WARN line dropped
  EXPECT_EQ(res.status(), 200);
}

TEST_F(ContextTest, ParamsQueryAndForm) {
  ctx.setParams({{"id", "7/x"}, {"*", ""}});
  EXPECT_EQ(ctx.param("id"), "7/x");
  // A parameter that is set but empty and one that is unknown both read as "", so param alone
  // cannot tell them apart.
  EXPECT_EQ(ctx.param("*"), "");
  EXPECT_EQ(ctx.param("name"), "");

  const FormValues& q = ctx.query();
  // The same address on the second call shows that the context keeps the parsed values, and the
  // reference q stays usable.
  EXPECT_EQ(&q, &ctx.query());  // parsed once
  ASSERT_TRUE(q.has("a"));
  // The target is b=2&a=1&a=3, so a repeated name gives its earliest value, 1 and not 3.
  EXPECT_EQ(*q.first("a"), "1");

  // The test supplies no form body, so the value comes from the query. A missing name gives "" and
  // no failure.
  EXPECT_EQ(webtest::run(ctx.formValue("a")), "1");
  EXPECT_EQ(webtest::run(ctx.formValue("missing")), "");
}

}  // namespace
}  // namespace web
