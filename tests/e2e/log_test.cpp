// The request log line and which requests get one, through the real binary.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "harness.hpp"

namespace {

using nlohmann::json;

json lastLogLine(e2e::Server& s, std::size_t count) {
  for (int i = 0; i < 2000 && s.logLines().size() < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto lines = s.logLines();
  if (lines.size() < count) return json();
  return json::parse(lines[count - 1]);
}

TEST(RequestLog, MembersInOrderWithTheirValues) {
  e2e::Server s;
  auto r = e2e::request(
      "GET /nothing?a=1&b=2 HTTP/1.1\r\nHost: example.test:1337\r\nUser-Agent: q\"b\\t\tz\r\n"
      "X-Request-Id: rid-7\r\nX-Forwarded-For: 203.0.113.7, 10.0.0.1\r\n\r\n");
  ASSERT_TRUE(r);
  ASSERT_TRUE(s.waitForLine([](const std::string& l) { return l.find("rid-7") != std::string::npos; }));
  auto lines = s.logLines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  std::regex shape(
      R"re(^\{"time":"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]{1,9})?(Z|[+-][0-9]{2}:[0-9]{2})","id":"rid-7","remote_ip":"203\.0\.113\.7","host":"example\.test:1337","method":"GET","uri":"/nothing\?a=1&b=2","user_agent":"q\\"b\\\\t\\tz","status":404,"error":"code=404, message=Not Found","latency":[0-9]+,"latency_human":"[^"]+","bytes_in":0,"bytes_out":24\}$)re");
  EXPECT_TRUE(std::regex_match(line, shape)) << line;
  json j = json::parse(line);
  EXPECT_EQ(j["user_agent"], "q\"b\\t\tz");
}

TEST(RequestLog, StatusesSizesAndLatency) {
  e2e::Server s;
  e2e::request("HEAD / HTTP/1.1\r\nHost: x\r\n\r\n", true);
  json head = lastLogLine(s, 1);
  EXPECT_EQ(head["status"], 405);
  EXPECT_EQ(head["error"], "code=405, message=Method Not Allowed");
  EXPECT_EQ(head["bytes_out"], 0);

  e2e::request("OPTIONS /contacts HTTP/1.1\r\nHost: x\r\n\r\n");
  json options = lastLogLine(s, 2);
  EXPECT_EQ(options["status"], 204);
  EXPECT_EQ(options["error"], "");

  e2e::request("POST /contacts HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
               "Content-Length: 007\r\n\r\nemail=z");
  json add = lastLogLine(s, 3);
  EXPECT_EQ(add["status"], 200);
  EXPECT_EQ(add["bytes_in"], 7);

  e2e::request("DELETE /contacts/x HTTP/1.1\r\nHost: x\r\n\r\n");
  json del = lastLogLine(s, 4);
  EXPECT_EQ(del["status"], 400);
  EXPECT_EQ(del["bytes_out"], 10);
  EXPECT_GE(del["latency"].get<std::int64_t>(), 1000000000);
  EXPECT_EQ(del["latency_human"].get<std::string>().back(), 's');
}

TEST(RequestLog, ServerAnsweredRequestsGetNoLine) {
  e2e::Server s;
  e2e::request("OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n");
  e2e::request("GET / HTTP/1.1\r\n\r\n");                       // missing Host
  e2e::request("GET / HTTP/1.1\r\nHost: x\r\nExpect: foo\r\n\r\n");  // 417
  e2e::get("/nothing");  // the marker that the earlier ones are done
  ASSERT_TRUE(s.waitForLine([](const std::string& l) { return l.find("/nothing") != std::string::npos; }));
  EXPECT_EQ(s.logLines().size(), 1u);
}

TEST(RequestLog, TimeZones) {
  struct Row {
    const char* tz;
    std::regex suffix;
  } rows[] = {
      {"UTC", std::regex(R"(Z$)")},
      {"EET-2", std::regex(R"(\+02:00$)")},
      {"EST5", std::regex(R"(-05:00$)")},
  };
  for (auto& row : rows) {
    e2e::Options o;
    o.env["TZ"] = row.tz;
    e2e::Server s(o);
    e2e::get("/nothing");
    json j = lastLogLine(s, 1);
    ASSERT_TRUE(j.is_object()) << row.tz;
    EXPECT_TRUE(std::regex_search(j["time"].get<std::string>(), row.suffix)) << j["time"];
  }
}

TEST(RequestLog, ConcurrentLinesStayWhole) {
  e2e::Server s;
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([] {
      e2e::Client c;
      for (int i = 0; i < 50; ++i) c.roundTrip("GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n");
    });
  for (auto& t : ts) t.join();
  ASSERT_TRUE(s.waitForLines(400 + 10));
  std::size_t logged = 0;
  for (const auto& l : s.lines()) {
    if (l.rfind("{\"time\"", 0) != 0) continue;
    EXPECT_NO_THROW(json::parse(l)) << l;
    ++logged;
  }
  EXPECT_EQ(logged, 400u);
}

}  // namespace
