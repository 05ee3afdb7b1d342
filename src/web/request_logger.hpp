// The request logger: wraps the chosen handler, hands a returned error to the error handler, and
// writes one JSON line per request to standard output. requestLogger() is declared in app.hpp.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/request.hpp"
#include "http/response.hpp"
#include "web/error.hpp"
#include "web/handler.hpp"

namespace web {

Middleware requestLogger();

// The client's address: X-Forwarded-For, else X-Real-Ip, else the peer's address.
std::string_view realIp(const http::Request& req);

// Appends the whole line, line feed included, for a request that took `latencyNs`, stamped `now`.
void appendRequestLogLine(std::string& out, const http::Request& req, const http::Response& res,
                          const Error& err, std::int64_t latencyNs,
                          std::chrono::system_clock::time_point now);

}  // namespace web
