// Building the request log line of a typical request, with and without an error, and its parts:
// the time stamp, the duration text and JSON escaping.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "http/request.hpp"
#include "http/response.hpp"
#include "text/json.hpp"
#include "text/timefmt.hpp"
#include "web/error.hpp"
#include "web/request_logger.hpp"

namespace {

// Fills the fields by hand instead of parsing a head, so the log line benchmarks don't depend on
// the parser.
http::Request typicalRequest() {
  http::Request req;
  req.method = std::string("GET");
  req.target = std::string("/");
  req.path = std::string("/");
  req.host = std::string("127.0.0.1:1337");
  req.remoteIp = std::string("127.0.0.1");
  req.remoteAddr = std::string("127.0.0.1:53412");
  req.headers.add("Host", "127.0.0.1:1337");
  req.headers.add("User-Agent",
                  "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0");
  req.headers.add("Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
  req.headers.add("Accept-Language", "en-GB,en;q=0.5");
  return req;
}

// The error decides the status too: a set err gives 404, an empty one 200. Request, response and
// clock reading are made once before the loop, so only the building of the line is timed.
void line(benchmark::State& state, const web::Error& err) {
  http::Request req = typicalRequest();
  http::Response res;
  res.writeHeader(err ? 404 : 200);
  res.write(std::string(1234, 'x'));
  std::string out;
  auto now = std::chrono::system_clock::now();
  for (auto _ : state) {
    // Without this the text would grow by a line in each iteration. It also leaves the last line
    // in out, so the counter below reports the length of one line.
    out.clear();
    web::appendRequestLogLine(out, req, res, err, 123456, now);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}

void BM_LogLine(benchmark::State& s) { line(s, web::Error{}); }
void BM_LogLineNotFound(benchmark::State& s) { line(s, web::Error::notFound()); }
BENCHMARK(BM_LogLine);
BENCHMARK(BM_LogLineNotFound);

void BM_LogTimestamp(benchmark::State& state) {
  std::string out;
  // Read once, so the cost of the clock stays out and the same instant is formatted each time.
  auto now = std::chrono::system_clock::now();
  for (auto _ : state) {
    out.clear();
    text::appendLogTimestamp(out, now);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_LogTimestamp);

void BM_DurationText(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    text::appendDuration(out, 812345);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_DurationText);

void BM_JsonString(benchmark::State& state) {
  std::string out;
  // Holds no quote, backslash or control character, so this times text that JSON lets through
  // unchanged.
  const std::string ua = "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0";
  for (auto _ : state) {
    out.clear();
    text::appendJsonString(out, ua);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_JsonString);

}  // namespace
