// Percent-decoding and the canonical percent-encoding of paths.
#pragma once
#include <string>
#include <string_view>

namespace text {

// Decodes %XX escapes (either case of hex digit). With plusAsSpace, '+' becomes ' '.
// Returns false on a '%' not followed by two hex digits; then *badEscape (if given) receives the
// offending text: the '%' and at most the two bytes after it.
bool percentDecode(std::string_view in, std::string& out, bool plusAsSpace,
                   std::string* badEscape = nullptr);

// Whether the text holds only valid escapes (no decoding done).
bool validPercentEscapes(std::string_view in);

// Canonical form of a decoded path: letters, digits and - . _ ~ $ & + , / : ; = @ as they are,
// every other byte as %XX with upper-case hex digits.
void appendCanonicalPath(std::string& out, std::string_view decoded);

}  // namespace text
