// The request log line and which requests get one, through the real binary.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string_view>
#include <thread>

#include "harness.hpp"

namespace {

using nlohmann::json;

// The banner's nine lines and the started line come first.
constexpr std::size_t kStartLines = 10;

// Waits until standard output holds the ten start lines plus count more, then parses log line
// number count, counting from 1. So count is the total expected from this server so far, not the
// number of new lines: a test passes 1, 2, 3 and so on as it sends requests. If the lines do not
// arrive in time the result is a null json, which is_object() tells apart.
json lastLogLine(e2e::Server& s, std::size_t count) {
  s.waitForLines(kStartLines + count);
  auto lines = s.logLines();
  if (lines.size() < count) return json();
  return json::parse(lines[count - 1]);
}

// Empty text is rejected explicitly, because find_first_not_of also gives npos when there is
// nothing to search.
bool digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// YYYY-MM-DDTHH:MM:SS, an optional point with one to nine digits, then Z or +hh:mm / -hh:mm.
bool isLogTime(std::string_view t) {
  // The length test must come first, as it keeps the fixed positions below in bounds. The shortest
  // accepted form has 20 characters: 19 for date and time, one for Z. Only the shape is checked,
  // so a month of 99 would pass.
  if (t.size() < 20 || !digits(t.substr(0, 4)) || t[4] != '-' || !digits(t.substr(5, 2)) ||
      t[7] != '-' || !digits(t.substr(8, 2)) || t[10] != 'T' || !digits(t.substr(11, 2)) ||
      t[13] != ':' || !digits(t.substr(14, 2)) || t[16] != ':' || !digits(t.substr(17, 2)))
    return false;
  t.remove_prefix(19);
  if (t.starts_with('.')) {
    // The search starts after the point, so n is the index of the first non-digit and n - 1 the
    // number of digits: ".123Z" gives n = 4. npos means that no zone follows the fraction.
    std::size_t n = t.find_first_not_of("0123456789", 1);
    if (n == std::string_view::npos || n < 2 || n > 10) return false;
    t.remove_prefix(n);
  }
  if (t == "Z") return true;
  return t.size() == 6 && (t[0] == '+' || t[0] == '-') && digits(t.substr(1, 2)) && t[3] == ':' &&
         digits(t.substr(4, 2));
}

TEST(RequestLog, MembersInOrderWithTheirValues) {
  e2e::Server s;
  // The user agent holds a quote, a backslash and a real tab, three characters that JSON must
  // escape. The forwarded list has two addresses, and the first is the one expected as remote_ip.
  auto r = e2e::request(
      "GET /nothing?a=1&b=2 HTTP/1.1\r\nHost: example.test:1337\r\nUser-Agent: q\"b\\t\tz\r\n"
      "X-Request-Id: rid-7\r\nX-Forwarded-For: 203.0.113.7, 10.0.0.1\r\n\r\n");
  ASSERT_TRUE(r);
  // The reply can arrive before the log line has been collected, so wait for the line itself
  // before counting lines.
  ASSERT_TRUE(s.waitForLine([](const std::string& l) { return l.find("rid-7") != std::string::npos; }));
  auto lines = s.logLines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  // Members in order, without white space; only the clock-dependent values vary.
  const std::string head = "{\"time\":\"";
  const std::string middle =
      "\",\"id\":\"rid-7\",\"remote_ip\":\"203.0.113.7\",\"host\":\"example.test:1337\","
      "\"method\":\"GET\",\"uri\":\"/nothing?a=1&b=2\",\"user_agent\":\"q\\\"b\\\\t\\tz\","
      "\"status\":404,\"error\":\"code=404, message=Not Found\",\"latency\":";
  // The 24 bytes out are the compact Not Found body: 23 characters of JSON and a newline.
  const std::string tail = "\",\"bytes_in\":0,\"bytes_out\":24}";
  ASSERT_TRUE(line.starts_with(head)) << line;
  auto mid = line.find(middle);
  ASSERT_NE(mid, std::string::npos) << line;
  // middle starts with the quote that closes the time value, so the text between head and middle
  // is the bare time.
  EXPECT_TRUE(isLogTime(std::string_view(line).substr(head.size(), mid - head.size()))) << line;
  auto human = line.find(",\"latency_human\":\"", mid + middle.size());
  ASSERT_NE(human, std::string::npos) << line;
  // Latency is an unquoted whole number; a sign, a fraction or quotes would fail here.
  EXPECT_TRUE(digits(std::string_view(line).substr(mid + middle.size(), human - mid - middle.size())))
      << line;
  EXPECT_TRUE(line.ends_with(tail)) << line;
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

  // The length has leading zeros and must still be read as decimal 7, the size of "email=z".
  e2e::request("POST /contacts HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
               "Content-Length: 007\r\n\r\nemail=z");
  json add = lastLogLine(s, 3);
  EXPECT_EQ(add["status"], 200);
  EXPECT_EQ(add["bytes_in"], 7);

  e2e::request("DELETE /contacts/x HTTP/1.1\r\nHost: x\r\n\r\n");
  json del = lastLogLine(s, 4);
  EXPECT_EQ(del["status"], 400);
  // Ten bytes is the length of the plain text body "Invalid ID".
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
  // A missing line cannot be waited for. Once the marker's line is there, a total of one shows
  // that the three requests before it left none.
  EXPECT_EQ(s.logLines().size(), 1u);
}

TEST(RequestLog, TimeZones) {
  // POSIX TZ strings count hours west of Greenwich as positive, so "EET-2" is two hours ahead of
  // UTC and logs as +02:00, while "EST5" logs as -05:00. UTC itself is written as Z, not +00:00.
  struct Row {
    const char* tz;
    const char* suffix;
  } rows[] = {
      {"UTC", "Z"},
      {"EET-2", "+02:00"},
      {"EST5", "-05:00"},
  };
  for (auto& row : rows) {
    e2e::Options o;
    o.env["TZ"] = row.tz;
    e2e::Server s(o);
    e2e::get("/nothing");
    json j = lastLogLine(s, 1);
    ASSERT_TRUE(j.is_object()) << row.tz;
    std::string t = j["time"].get<std::string>();
    EXPECT_TRUE(isLogTime(t)) << t;
    EXPECT_TRUE(t.ends_with(row.suffix)) << t;
  }
}

TEST(RequestLog, ConcurrentLinesStayWhole) {
  e2e::Server s;
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([] {
      // Each thread has its own client, since a client keeps one descriptor and one read buffer
      // with no lock. Its 50 requests share that connection.
      e2e::Client c;
      for (int i = 0; i < 50; ++i) c.roundTrip("GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n");
    });
  for (auto& t : ts) t.join();
  // Eight threads times 50 requests make 400 log lines, on top of the ten start lines.
  ASSERT_TRUE(s.waitForLines(400 + 10));
  std::size_t logged = 0;
  for (const auto& l : s.lines()) {
    // A torn line shows up either way: a piece without the prefix is skipped and lowers the count
    // below 400, and a piece with it fails to parse.
    if (l.rfind("{\"time\"", 0) != 0) continue;
    EXPECT_NO_THROW(json::parse(l)) << l;
    ++logged;
  }
  EXPECT_EQ(logged, 400u);
}

}  // namespace
