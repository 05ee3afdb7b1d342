// The start-up banner and the started line that serving writes to standard output.
#pragma once
#include <string>
#include <string_view>

namespace web {

inline constexpr std::string_view kVersion = "v1.0.0";

// Nine lines; on a terminal only the version text (red) and the web address (blue) are coloured.
std::string bannerText(bool colour);

// "⇨ http server started on " and the address (green on a terminal), then a line feed.
std::string startedLine(std::string_view address, bool colour);

}  // namespace web
