// Names below a static root: lexical cleaning of slash paths and the check that keeps a name
// inside its root.
#pragma once
#include <string>
#include <string_view>

namespace web {

// Lexical cleaning: "//" folds, "." elements drop, ".." removes the element before it (and stays
// at the start of a relative path, vanishes at the root), no trailing slash, "" becomes ".".
std::string cleanPath(std::string_view path);

// Whether a name may be opened below a root: valid UTF-8, no NUL, "." or non-empty elements
// separated by single slashes, none "." or "..", no leading or trailing slash.
bool validStaticName(std::string_view name);

// The name that a decoded wildcard rest stands for: one leading "/" removed, then cleaned.
std::string staticName(std::string_view decodedRest);

}  // namespace web
