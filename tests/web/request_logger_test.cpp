// The request log line: exact bytes, escaping, remote_ip, bytes_in, id, time zones, and the line
// that the middleware writes for a request run through the web layer.
#include "web/request_logger.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "support.hpp"
#include "web/app.hpp"
#include "web/context.hpp"

namespace web {
namespace {

using std::chrono::system_clock;

// 2024-03-05T06:07:08.5Z
const system_clock::time_point kWhen =
    system_clock::time_point(std::chrono::seconds(1709618828)) + std::chrono::milliseconds(500);

std::string lineFor(const http::Request& req, const http::Response& res, const Error& err,
                    std::int64_t latency = 812300, system_clock::time_point when = kWhen) {
  // The function appends, so the string starts empty and the caller can compare the whole of it.
  std::string out;
  appendRequestLogLine(out, req, res, err, latency, when);
  return out;
}

TEST(RequestLogLine, ExactBytesWithEscaping) {
  // The time is written in local time, so the "Z" in the expected text holds only with the zone
  // set to UTC.
  webtest::TzGuard tz("UTC0");
  webtest::TestRequest t("GET", "/nothing?a=1&b=\"2\"");
  t.req.headers.add("User-Agent", "a\"b\\c\td");
  t.req.contentLength = 7;
  http::Response res;
  res.writeHeader(404);
  // These are 24 bytes with the line feed, the number expected under bytes_out.
  res.write("{\"message\":\"Not Found\"}\n");
  EXPECT_EQ(lineFor(t.req, res, Error::notFound()),
            "{\"time\":\"2024-03-05T06:07:08.5Z\",\"id\":\"\",\"remote_ip\":\"192.0.2.1\","
            "\"host\":\"example.test\",\"method\":\"GET\",\"uri\":\"/nothing?a=1&b=\\\"2\\\"\","
            "\"user_agent\":\"a\\\"b\\\\c\\td\",\"status\":404,"
            "\"error\":\"code=404, message=Not Found\",\"latency\":812300,"
            "\"latency_human\":\"812.3\xc2\xb5s\",\"bytes_in\":7,\"bytes_out\":24}\n");
}

TEST(RequestLogLine, ValidJsonWhateverTheClientSends) {
  // 0xFF can never occur in UTF-8, and the lone 0xC3 in the agent below opens a two-byte sequence
  // that is never finished. Each must come out as U+FFFD, the bytes EF BF BD.
  webtest::TestRequest t("GET", "/x\x01\xff?q=&");
  t.req.headers.add("User-Agent", "ua \"\\\t\n\x1f\xc3");
  t.req.headers.add("X-Request-Id", "id\"1");
  t.req.host = "h\\ost";
  http::Response res;
  std::string line = lineFor(t.req, res, Error::plain("template: \"index\" <a>&\xe2\x80\xa8"));
  ASSERT_TRUE(line.ends_with("}\n"));
  // parse() throws on a raw control byte, a stray quote or broken UTF-8, so reaching the next line
  // already shows that the line is valid JSON. The checks that follow compare decoded values.
  auto j = nlohmann::json::parse(line);
  EXPECT_EQ(j["user_agent"], "ua \"\\\t\n\x1f\xef\xbf\xbd");
  EXPECT_EQ(j["id"], "id\"1");
  EXPECT_EQ(j["host"], "h\\ost");
  EXPECT_EQ(j["uri"], "/x\x01\xef\xbf\xbd?q=&");
  // No status was set and nothing was written, so the line must fall back to 200 and 0 bytes.
  EXPECT_EQ(j["status"], 200);
  EXPECT_EQ(j["bytes_out"], 0);
  // The error is escaped for HTML as well; the uri keeps its "&".
  EXPECT_NE(line.find("\"error\":\"template: \\\"index\\\" \\u003ca\\u003e\\u0026\\u2028\""),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("?q=&\""), std::string::npos);
}

TEST(RequestLogLine, RemoteIp) {
  struct {
    const char* label;
    const char* forwardedFor;  // nullptr: no header
    const char* realIp;
    const char* want;
  } cases[] = {
      {"peer", nullptr, nullptr, "192.0.2.1"},
      {"first of a list", "203.0.113.7, 10.0.0.1", nullptr, "203.0.113.7"},
      {"bracketed first of a list", "[fd00::7], 10.0.0.1", nullptr, "fd00::7"},
      {"white space around the first", " \t203.0.113.7 \xc2\xa0, 10.0.0.1", nullptr,
       "203.0.113.7"},
      {"alone keeps brackets", "[fd00::7]", nullptr, "[fd00::7]"},
      {"leading comma taken whole", ",203.0.113.7", nullptr, ",203.0.113.7"},
      {"forwarded wins over real ip", "203.0.113.7", "198.51.100.2", "203.0.113.7"},
      {"empty forwarded falls through", "", "198.51.100.2", "198.51.100.2"},
      {"real ip loses brackets", nullptr, "[::1]", "::1"},
      {"empty real ip falls through", nullptr, "", "192.0.2.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    webtest::TestRequest t("GET", "/");
    if (c.forwardedFor) t.req.headers.add("X-Forwarded-For", c.forwardedFor);
    // The name is in lower case on purpose: the lookup has to ignore case.
    if (c.realIp) t.req.headers.add("x-real-ip", c.realIp);
    EXPECT_EQ(realIp(t.req), c.want);
  }
}

TEST(RequestLogLine, IdAndBytesIn) {
  struct {
    const char* label;
    const char* reqId;  // nullptr: no header
    const char* resId;
    std::optional<std::int64_t> length;
    bool chunked;
    // Two members packed into one string with "|" between them. The test splits it again, because
    // other members stand between the two in the line.
    const char* want;  // the "id" and "bytes_in" members
  } cases[] = {
      {"nothing", nullptr, nullptr, std::nullopt, false, "\"id\":\"\"|\"bytes_in\":0"},
      {"request id, declared length", "r-1", "s-1", 7, false, "\"id\":\"r-1\"|\"bytes_in\":7"},
      {"empty request id uses the answer's", "", "s-1", 0, false, "\"id\":\"s-1\"|\"bytes_in\":0"},
      {"chunked body", nullptr, nullptr, std::nullopt, true, "\"id\":\"\"|\"bytes_in\":0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    webtest::TestRequest t("POST", "/contacts");
    if (c.reqId) t.req.headers.add("X-Request-Id", c.reqId);
    http::Response res;
    // The answer's id counts only when the request's is missing or empty: with "r-1" and "s-1" the
    // line shows "r-1".
    if (c.resId) res.headers().add("X-Request-Id", c.resId);
    t.req.contentLength = c.length;
    t.req.chunked = c.chunked;
    std::string line = lineFor(t.req, res, Error());
    std::string want = c.want;
    auto bar = want.find('|');
    // The added comma closes the member, so that "bytes_in":7 cannot match the beginning of 70.
    EXPECT_NE(line.find(want.substr(0, bar) + ","), std::string::npos) << line;
    EXPECT_NE(line.find(want.substr(bar + 1) + ","), std::string::npos) << line;
  }
}

TEST(RequestLogLine, TimeZones) {
  // In a POSIX TZ string the number counts hours west of UTC, the reverse of the printed sign:
  // "EET-2" gives 08:07 and +02:00, "EST5" gives 01:07 and -05:00. A fraction loses its trailing
  // zeros and vanishes on a whole second.
  struct {
    const char* tz;
    // The last row adds one nanosecond, so this needs a system_clock that counts in nanoseconds.
    // With a coarser one the sum would not convert and the table would not compile.
    system_clock::time_point when;
    const char* want;
  } cases[] = {
      {"UTC0", kWhen, "2024-03-05T06:07:08.5Z"},
      {"ZZZ0", kWhen, "2024-03-05T06:07:08.5Z"},  // zero offset under another name
      {"EET-2", kWhen, "2024-03-05T08:07:08.5+02:00"},
      {"EST5", kWhen, "2024-03-05T01:07:08.5-05:00"},
      {"UTC0", kWhen - std::chrono::milliseconds(500), "2024-03-05T06:07:08Z"},
      {"UTC0", kWhen + std::chrono::nanoseconds(1), "2024-03-05T06:07:08.500000001Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    webtest::TzGuard tz(c.tz);
    webtest::TestRequest t("GET", "/");
    http::Response res;
    // Matching on into the "id" key pins the end of the time, so an extra zero or a longer offset
    // fails too.
    EXPECT_TRUE(lineFor(t.req, res, Error(), 0, c.when)
                    .starts_with(std::string("{\"time\":\"") + c.want + "\",\"id\""));
  }
}

// Answers, tries to change the status and then fails. As the answer has begun, the error can only
// reach the log line: the client keeps status 200 and the 2 bytes of "ok".
HandlerFunc answerTwiceThenFail() {
  return [](Context& c) -> asio::awaitable<Error> {
    c.string(200, "ok");
    c.noContent(201);  // ignored: the answer has begun
    co_return Error::plain("late <failure>");
  };
}

TEST(RequestLogger, LineOfARequestThroughTheWebLayer) {
  struct {
    const char* label;
    const char* method;
    const char* target;
    const char* want;  // the members "status" and "error"
    // Checked against both the line and the response. The 404 body is the 24 bytes of the JSON
    // message, while HEAD gets its 405 without a body.
    int bytesOut;
  } cases[] = {
      {"status first wins, error after begun", "GET", "/twice",
       "\"status\":200,\"error\":\"late \\u003cfailure\\u003e\"", 2},
      {"no route", "GET", "/nothing", "\"status\":404,\"error\":\"code=404, message=Not Found\"",
       24},
      {"HEAD gets status only", "HEAD", "/twice",
       "\"status\":405,\"error\":\"code=405, message=Method Not Allowed\"", 0},
      {"OPTIONS", "OPTIONS", "/twice", "\"status\":204,\"error\":\"\"", 0},
  };
  App app;
  // Must also see requests that reach no handler: three of the four rows are answered without
  // answerTwiceThenFail() being run.
  app.use(requestLogger());
  app.add("GET", "/twice", answerTwiceThenFail());
  http::Handler road = app.handler();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    webtest::TestRequest t(c.method, c.target);
    http::Response res;
    std::string out;
    {
      // Lives only for the run, and its text is taken before the block ends, so what gtest prints
      // for a failed check below stays out of it.
      webtest::StdoutCapture cap;
      webtest::run(road(t.req, res));
      out = cap.text();
    }
    // One whole line, and nothing else (the WARN of the ignored status is dropped).
    ASSERT_EQ(out.find('\n'), out.size() - 1) << out;
    // Starts at "method" and stops at "latency", leaving out the time and the duration, which
    // differ from run to run.
    EXPECT_NE(out.find(std::string(",\"method\":\"") + c.method + "\",\"uri\":\"" + c.target +
                       "\",\"user_agent\":\"\"," + c.want + ",\"latency\":"),
              std::string::npos)
        << out;
    EXPECT_TRUE(out.ends_with(",\"bytes_out\":" + std::to_string(c.bytesOut) + "}\n")) << out;
    EXPECT_EQ(res.size(), c.bytesOut);
  }
}

}  // namespace
}  // namespace web
