// Execution of an analysed template with one data value.
#pragma once
#include <string>
#include <string_view>

#include "tmpl/analysis.hpp"
#include "tmpl/value.hpp"

namespace tmpl::detail {

// Template calls nested deeper than this fail.
inline constexpr std::size_t kMaxDepth = 100000;

// Runs `root` with `data`, appending the output to `out`. Returns "" or the execution error text,
// which names the template executing where the failure happened; what was written before a
// failure stays in `out`.
std::string run(const Instance& root, const Value& data, std::string& out);

}  // namespace tmpl::detail
