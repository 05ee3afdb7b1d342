// JSON string escaping for log lines and JSON answers.
#pragma once
#include <string>
#include <string_view>

namespace text {

// Appends the contents of a JSON string (no surrounding quotes): '"' and '\\' escaped, \b \t \n
// \f \r, other bytes below 0x20 as \u00xx, each invalid UTF-8 byte as \ufffd, all else unchanged.
void appendJsonString(std::string& out, std::string_view s);

// As appendJsonString, and also '<' '>' '&' as \u003c \u003e \u0026 and U+2028/U+2029 as
// \u2028/\u2029, so that the text is safe to embed in HTML.
void appendJsonStringHtmlSafe(std::string& out, std::string_view s);

}  // namespace text
