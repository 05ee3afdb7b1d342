// The request log line: thirteen members in a fixed order, built in memory and written whole.
#include "web/request_logger.hpp"

#include <array>
#include <charconv>

#include "text/json.hpp"
#include "text/output.hpp"
#include "text/timefmt.hpp"
#include "web/context.hpp"
#include "web/error_handler.hpp"

namespace web {
namespace {

// The Unicode white space that may surround an address in X-Forwarded-For.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81",
    "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86",
    "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8",
    "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};

bool asciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Each pass removes one white space character, ASCII or a whole UTF-8 sequence from kWideSpaces,
// and the loop ends on a pass that finds none. The front is done first, then the back in the same
// way. The result is a view into `s`.
std::string_view trimSpace(std::string_view s) {
  for (bool more = true; more && !s.empty();) {
    more = false;
    if (asciiSpace(s.front())) {
      s.remove_prefix(1);
      more = true;
    } else {
      for (std::string_view w : kWideSpaces) {
        if (s.starts_with(w)) {
          s.remove_prefix(w.size());
          more = true;
          break;
        }
      }
    }
  }
  for (bool more = true; more && !s.empty();) {
    more = false;
    if (asciiSpace(s.back())) {
      s.remove_suffix(1);
      more = true;
    } else {
      for (std::string_view w : kWideSpaces) {
        if (s.ends_with(w)) {
          s.remove_suffix(w.size());
          more = true;
          break;
        }
      }
    }
  }
  return s;
}

// Turns "[::1]" into "::1". Each bracket is removed on its own, without asking for its partner.
std::string_view stripBrackets(std::string_view s) {
  if (s.starts_with('[')) s.remove_prefix(1);
  if (s.ends_with(']')) s.remove_suffix(1);
  return s;
}

// Negative values are logged as 0. The buffer holds any 64-bit number, which has at most 19 digits
// here, so the error code can be ignored.
void appendNumber(std::string& out, std::int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v < 0 ? 0 : v);
  (void)ec;
  out.append(buf, end);
}

// `key` is raw JSON that must bring the punctuation before the value, including its opening quote;
// only `value` is escaped. The closing quote is added here, so the next key starts with a comma.
void appendQuotedMember(std::string& out, std::string_view key, std::string_view value) {
  out += key;
  text::appendJsonString(out, value);
  out += '"';
}

}  // namespace

std::string_view realIp(const http::Request& req) {
  if (std::string_view xff = req.headers.value("X-Forwarded-For"); !xff.empty()) {
    auto comma = xff.find(',');
    if (comma != std::string_view::npos && comma > 0)
      return stripBrackets(trimSpace(xff.substr(0, comma)));
    return xff;
  }
  if (std::string_view xri = req.headers.value("X-Real-Ip"); !xri.empty())
    return stripBrackets(xri);
  return req.remoteIp;
}

void appendRequestLogLine(std::string& out, const http::Request& req, const http::Response& res,
                          const Error& err, std::int64_t latencyNs,
                          std::chrono::system_clock::time_point now) {
  out += "{\"time\":\"";
  text::appendLogTimestamp(out, now);
  std::string_view id = req.headers.value("X-Request-Id");
  // The request's own id wins; the response's id is used only when the request has none.
  if (id.empty()) id = res.headers().value("X-Request-Id");
  // This key begins with the quote that closes the time value opened above.
  appendQuotedMember(out, "\",\"id\":\"", id);
  appendQuotedMember(out, ",\"remote_ip\":\"", realIp(req));
  appendQuotedMember(out, ",\"host\":\"", req.host);
  appendQuotedMember(out, ",\"method\":\"", req.method);
  appendQuotedMember(out, ",\"uri\":\"", req.target);
  appendQuotedMember(out, ",\"user_agent\":\"", req.headers.value("User-Agent"));
  out += ",\"status\":";
  appendNumber(out, res.status());
  out += ",\"error\":\"";
  // The quotes are written even without an error, which gives an empty string. A status error
  // reads like "code=404, message=Not Found", any other just its message. Only the message needs
  // escaping, as the text before it is fixed or a number.
  if (err) {
    if (err.isStatus()) {
      out += "code=";
      appendNumber(out, err.code());
      out += ", message=";
    }
    text::appendJsonStringHtmlSafe(out, err.message());
  }
  out += "\",\"latency\":";
  appendNumber(out, latencyNs);
  out += ",\"latency_human\":\"";
  text::appendDuration(out, latencyNs);
  out += "\",\"bytes_in\":";
  // A chunked body is logged as 0 bytes, as is one without a declared length; the bytes really
  // read are not counted.
  appendNumber(out, req.chunked ? 0 : req.contentLength.value_or(0));
  out += ",\"bytes_out\":";
  appendNumber(out, res.size());
  out += "}\n";
}

Middleware requestLogger() {
  return [](HandlerFunc next) -> HandlerFunc {
    // The coroutine reads `next` through the closure, so the closure and the Context must live
    // until the call has finished.
    return [next = std::move(next)](Context& c) -> asio::awaitable<Error> {
      auto start = std::chrono::steady_clock::now();
      Error err = co_await next(c);
      // The error is handled before the line is built, so that the status and size logged are
      // those of the error response, and the latency includes the time spent on it.
      if (err) handleError(err, c);
      auto stop = std::chrono::steady_clock::now();
      // Built and written without suspending, so one buffer per thread serves every request.
      thread_local std::string line;
      line.clear();
      appendRequestLogLine(
          line, c.request(), c.response(), err,
          std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start).count(),
          std::chrono::system_clock::now());
      bool written = text::writeStdout(line);
      // One very long line would otherwise keep its memory for the life of the thread; a buffer
      // above 65536 bytes is given back.
      if (line.capacity() > (1u << 16)) std::string().swap(line);
      if (!written) co_return Error::plain("write /dev/stdout: the request log line was lost");
      // The error has been handled above, so an empty one is returned and outer middleware does
      // not see it again.
      co_return Error();
    };
  };
}

}  // namespace web
