// The JSON error answer.
#include "web/error_handler.hpp"

#include "text/json.hpp"
#include "web/app.hpp"

namespace web {

// Answers a handler's error as a JSON object with a single message, compact or indented.
// handleError starts from a generic 500 and only a status error replaces it, so a plain error's
// own text is not sent to the client.
void appendErrorBody(std::string& out, std::string_view message, bool pretty) {
  out += pretty ? "{\n  \"message\": \"" : "{\"message\":\"";
  text::appendJsonStringHtmlSafe(out, message);
  out += pretty ? "\"\n}\n" : "\"}\n";
}

void handleError(const Error& err, Context& c) {
  if (!err || c.response().committed()) return;
  int code = 500;
  std::string_view message = "Internal Server Error";
  if (err.isStatus()) {
    code = err.code();
    message = err.message();
  }
  if (c.request().method == "HEAD") {
    c.noContent(code);
    return;
  }
  std::string body;
  // The indented form is chosen by the query having the name "pretty".
  appendErrorBody(body, message, c.query().has("pretty"));
  if (Error sent = c.jsonBlob(code, body)) c.app().logger().error(sent.text());
}

}  // namespace web
