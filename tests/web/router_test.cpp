// The route table: outcomes per path and method, backing up, Allow texts, and the path used for
// routing.
#include "web/router.hpp"

#include <gtest/gtest.h>

#include <string>

#include "web/context.hpp"

namespace web {
namespace {

// A route needs a handler, but these tests only look routes up and never run one.
HandlerFunc noop() {
  return [](Context&) -> asio::awaitable<Error> { co_return Error(); };
}

using Kind = RouteMatch::Kind;

struct Case {
  const char* label;
  const char* method;
  const char* path;
  Kind kind;
  const char* pattern;  // Found: the matched route's pattern
  const char* params;   // Found: "name=value;..." in order
  const char* allow;    // MethodNotAllowed, Options
};

// Keeps the order in which the router stored the parameters, so "a=1;b=2" also checks that they
// follow the pattern from left to right.
std::string joinParams(const Params& ps) {
  std::string s;
  for (const auto& [n, v] : ps) {
    if (!s.empty()) s += ';';
    s += std::string(n) + "=" + std::string(v);
  }
  return s;
}

void check(const Router& r, const Case& c) {
  SCOPED_TRACE(c.label);
  Params ps;
  RouteMatch m = r.find(c.method, c.path, ps);
  // A failed ASSERT leaves only this function, so the remaining rows still run. It also guards
  // m.route below, which is read only once the kind is known to be Found.
  ASSERT_EQ(m.kind, c.kind);
  if (c.kind == Kind::Found) {
    EXPECT_EQ(m.route->method, c.method);
    EXPECT_EQ(m.route->pattern, c.pattern);
    EXPECT_EQ(joinParams(ps), c.params);
  } else {
    // A search can store parameters before it fails. They must be gone by the time it answers,
    // also for MethodNotAllowed and Options, where a pattern did match the path.
    EXPECT_TRUE(ps.empty());
  }
  if (c.kind == Kind::MethodNotAllowed || c.kind == Kind::Options) {
    EXPECT_EQ(m.allow, c.allow);
  }
}

TEST(Router, ApplicationRouteTable) {
  Router r;
  // The star follows "css" without a slash, so this is a plain prefix: "/css" matches with an
  // empty rest and "/cssx" with "x".
  r.add("GET", "/css*", noop());
  r.add("GET", "/images*", noop());
  r.add("GET", "/", noop());
  r.add("POST", "/contacts", noop());
  r.add("DELETE", "/contacts/:id", noop());
  // A parameter at the end of a pattern takes the whole rest, slashes included, but not an empty
  // one: "/contacts/7/x" gives id "7/x" and "/contacts/" is NotFound. A star does accept an empty
  // rest. When the path matches but the method does not, the answer is MethodNotAllowed, or
  // Options for an OPTIONS request, and Allow begins with OPTIONS although no such route was
  // added.
  const Case cases[] = {
      {"root", "GET", "/", Kind::Found, "/", "", ""},
      {"double slash", "GET", "//", Kind::NotFound, "", "", ""},
      {"unknown file", "GET", "/index.html", Kind::NotFound, "", "", ""},
      {"case differs", "GET", "/Contacts", Kind::NotFound, "", "", ""},
      {"shared prefix only", "GET", "/c", Kind::NotFound, "", "", ""},
      {"add", "POST", "/contacts", Kind::Found, "/contacts", "", ""},
      {"trailing slash", "POST", "/contacts/", Kind::NotFound, "", "", ""},
      {"list with wrong method", "GET", "/contacts", Kind::MethodNotAllowed, "", "",
       "OPTIONS, POST"},
      {"empty id", "DELETE", "/contacts/", Kind::NotFound, "", "", ""},
      {"id", "DELETE", "/contacts/7", Kind::Found, "/contacts/:id", "id=7", ""},
      {"final param takes slashes", "DELETE", "/contacts/7/x", Kind::Found, "/contacts/:id",
       "id=7/x", ""},
      {"final param may start with slash", "DELETE", "/contacts//x", Kind::Found,
       "/contacts/:id", "id=/x", ""},
      {"escaped id stays escaped", "DELETE", "/contacts/%37", Kind::Found, "/contacts/:id",
       "id=%37", ""},
      {"delete path with GET", "GET", "/contacts/7", Kind::MethodNotAllowed, "", "",
       "OPTIONS, DELETE"},
      {"lower-case method", "get", "/", Kind::MethodNotAllowed, "", "", "OPTIONS, GET"},
      {"HEAD is its own method", "HEAD", "/", Kind::MethodNotAllowed, "", "", "OPTIONS, GET"},
      {"HEAD without route", "HEAD", "/nothing", Kind::NotFound, "", "", ""},
      {"options root", "OPTIONS", "/", Kind::Options, "", "", "OPTIONS, GET"},
      {"options delete", "OPTIONS", "/contacts/1", Kind::Options, "", "", "OPTIONS, DELETE"},
      {"options unknown", "OPTIONS", "/nothing", Kind::NotFound, "", "", ""},
      {"prefix alone", "GET", "/css", Kind::Found, "/css*", "*=", ""},
      {"prefix continued", "GET", "/cssx", Kind::Found, "/css*", "*=x", ""},
      {"file below prefix", "GET", "/css/a.css", Kind::Found, "/css*", "*=/a.css", ""},
      {"images", "GET", "/imagesfoo/bar.png", Kind::Found, "/images*", "*=foo/bar.png", ""},
      {"static with POST", "POST", "/css/a.css", Kind::MethodNotAllowed, "", "", "OPTIONS, GET"},
  };
  for (const Case& c : cases) check(r, c);
}

TEST(Router, BacksUpAndDropsAbandonedParams) {
  Router r;
  r.add("GET", "/a/b/c", noop());
  r.add("GET", "/a/:x/d", noop());
  // The last resort below "/a/". For "/a/b/e" the static branch fails at "e", then ":x" takes "b"
  // and fails on "/d", and only then does the star take "b/e". The abandoned x=b must not appear
  // among the parameters.
  r.add("GET", "/a/*", noop());
  r.add("GET", "/u/:id", noop());
  r.add("GET", "/u/:id/posts", noop());
  // Added after "/u/:id" and still tried first: static text beats a parameter whatever the order
  // of the add() calls. For "/u/new/posts" it leads nowhere, so the search backs up and "new"
  // becomes the id.
  r.add("GET", "/u/new", noop());
  r.add("GET", "/s/:a/:b", noop());
  r.add("GET", "/m/fixed", noop());
  // "/m/fixed" matches this pattern and the static one. POST passes over the static route, which
  // has only GET, and lands here. DELETE fits neither, and Allow then lists the methods of the
  // first match alone: GET, without POST.
  r.add("POST", "/m/:x", noop());
  const Case cases[] = {
      {"static first", "GET", "/a/b/c", Kind::Found, "/a/b/c", "", ""},
      {"static fails, param", "GET", "/a/b/d", Kind::Found, "/a/:x/d", "x=b", ""},
      {"both fail, wildcard without x", "GET", "/a/b/e", Kind::Found, "/a/*", "*=b/e", ""},
      {"wildcard takes empty rest", "GET", "/a/", Kind::Found, "/a/*", "*=", ""},
      {"static beats param", "GET", "/u/new", Kind::Found, "/u/new", "", ""},
      {"static leads nowhere", "GET", "/u/new/posts", Kind::Found, "/u/:id/posts", "id=new", ""},
      {"param ends pattern", "GET", "/u/5", Kind::Found, "/u/:id", "id=5", ""},
      {"param then more", "GET", "/u/5/posts", Kind::Found, "/u/:id/posts", "id=5", ""},
      {"final param takes rest after backing up", "GET", "/u/5/x", Kind::Found, "/u/:id",
       "id=5/x", ""},
      {"two params", "GET", "/s/1/2", Kind::Found, "/s/:a/:b", "a=1;b=2", ""},
      {"last param takes rest", "GET", "/s/1/2/3", Kind::Found, "/s/:a/:b", "a=1;b=2/3", ""},
      {"empty last param", "GET", "/s/1/", Kind::NotFound, "", "", ""},
      {"method decides between patterns", "POST", "/m/fixed", Kind::Found, "/m/:x", "x=fixed", ""},
      {"static for its method", "GET", "/m/fixed", Kind::Found, "/m/fixed", "", ""},
      {"first whole match gives Allow", "DELETE", "/m/fixed", Kind::MethodNotAllowed, "", "",
       "OPTIONS, GET"},
  };
  for (const Case& c : cases) check(r, c);
}

TEST(Router, AllowTextOrder) {
  Router r;
  // Added out of order on purpose. OPTIONS comes first and only once although it has a route, the
  // standard methods and REPORT follow by alphabet, and FOO and BAR come last in the order they
  // were added.
  for (const char* m : {"FOO", "REPORT", "GET", "CONNECT", "PUT", "OPTIONS", "HEAD", "BAR"})
    r.add(m, "/x", noop());
  Params ps;
  RouteMatch m = r.find("DELETE", "/x", ps);
  ASSERT_EQ(m.kind, Kind::MethodNotAllowed);
  EXPECT_EQ(m.allow, "OPTIONS, CONNECT, GET, HEAD, PUT, REPORT, FOO, BAR");
}

TEST(Router, RegisteredOptionsRouteRuns) {
  Router r;
  r.add("OPTIONS", "/x", noop());
  Params ps;
  // Without this route the same request on a known path would give Kind::Options. A route of its
  // own takes precedence over that automatic answer.
  EXPECT_EQ(r.find("OPTIONS", "/x", ps).kind, Kind::Found);
}

TEST(Router, PatternNormalisation) {
  Router r;
  // An empty pattern becomes "/", and one without a leading slash gets it. The route keeps the
  // normalised text, which is what the pattern checks below read.
  r.add("GET", "", noop());
  r.add("GET", "contacts", noop());
  Params ps;
  RouteMatch m = r.find("GET", "/", ps);
  ASSERT_EQ(m.kind, Kind::Found);
  EXPECT_EQ(m.route->pattern, "/");
  m = r.find("GET", "/contacts", ps);
  ASSERT_EQ(m.kind, Kind::Found);
  EXPECT_EQ(m.route->pattern, "/contacts");
}

TEST(Router, PathUsedForRouting) {
  // The path is decoded only if escaping the result again gives exactly what was sent. "%20"
  // becomes a blank and returns as "%20", so it decodes. "%35" becomes "5", which needs no escape,
  // so the text stays as sent. The test is made on the whole path: the bare "(" in "/a(b)%20" also
  // keeps its "%20" from being decoded.
  struct {
    const char* label;
    const char* sent;
    const char* routed;
  } cases[] = {
      {"no escape", "/css/a.css", "/css/a.css"},
      {"canonical escape decodes", "/css/a%20b.css", "/css/a b.css"},
      {"escaped percent decodes", "/x%25y", "/x%y"},
      {"needless escape kept", "/contacts/%35", "/contacts/%35"},
      {"escaped slash kept", "/images/a%2Fb", "/images/a%2Fb"},
      {"lower-case hex kept", "/a%2fb", "/a%2fb"},
      {"bare byte that needs escape", "/a(b)%20", "/a(b)%20"},
      {"plus stays plus", "/a+b%20c", "/a+b c"},
      {"invalid escape kept", "/a%zz", "/a%zz"},
      {"non-ASCII escaped canonically", "/%C3%A9", "/\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // New buffers for each row, so text left over from an earlier path cannot make a later row
    // pass.
    std::string decoded, scratch;
    EXPECT_EQ(routingPath(c.sent, decoded, scratch), c.routed);
  }
}

}  // namespace
}  // namespace web
