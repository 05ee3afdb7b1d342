// Parser of template files: one file's text into its own template and its named definitions,
// with the rules for a name defined more than once within the file already applied.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tmpl/tree.hpp"

namespace tmpl::detail {

// Parses the text of the file `file` (a base name). On success returns "" and fills `out` with
// the file's templates, each name once, the file's own template among them. Otherwise returns
// the error text "template: FILE:LINE: DESCRIPTION".
std::string parseFile(std::string_view file, std::string_view text,
                      std::vector<std::unique_ptr<Template>>& out);

}  // namespace tmpl::detail
