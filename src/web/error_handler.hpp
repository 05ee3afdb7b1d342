// The error handler: turns an error that a handler returned into the JSON error answer, unless
// the response has already begun.
#pragma once
#include <string>
#include <string_view>

#include "web/context.hpp"
#include "web/error.hpp"

namespace web {

// A status error gives its status and message; any other error 500 "Internal Server Error".
// "HEAD" gets the status alone. Sends nothing on a begun response.
void handleError(const Error& err, Context& c);

// {"message":"..."} and a line feed, or the indented form.
void appendErrorBody(std::string& out, std::string_view message, bool pretty);

}  // namespace web
