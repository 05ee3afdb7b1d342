// Test driver for the escaping automaton without the template parser: a template is text in
// which each "{{.}}" stands for an output action, and branches are written out by the test.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "tmpl/escape.hpp"

namespace esctest {

struct Rendered {
  std::string out;    // the rewritten text with the escaped values in place
  std::string error;  // the analysis error, or "" (then also the end-of-template check)
  tmpl::esc::Context end;
};

// Analyses `tmpl` from element text and renders it with `v` at every "{{.}}".
inline Rendered render(std::string_view tmpl, const tmpl::Value& v,
                       const tmpl::esc::Context& start = tmpl::esc::initialContext()) {
  Rendered r;
  tmpl::esc::Context c = start;
  for (;;) {
    std::size_t p = tmpl.find("{{.}}");
    c = tmpl::esc::advanceText(c, tmpl.substr(0, p), r.out);
    if (c.failed()) break;
    if (p == std::string_view::npos) break;
    std::vector<tmpl::esc::Escaper> chain;
    c = tmpl::esc::escapeAction(c, chain);
    if (c.failed()) break;
    tmpl::esc::applyEscapers(chain, v, r.out);
    tmpl.remove_prefix(p + 5);
  }
  r.end = c;
  r.error = c.failed() ? c.error : tmpl::esc::endError(c);
  return r;
}

inline Rendered render(std::string_view tmpl, std::string_view value) {
  return render(tmpl, tmpl::Value::text(value));
}

// The context after `text` from element text, and its rewritten form.
inline tmpl::esc::Context after(std::string_view text, std::string* out = nullptr,
                                const tmpl::esc::Context& start = tmpl::esc::initialContext()) {
  std::string sink;
  return tmpl::esc::advanceText(start, text, out ? *out : sink);
}

}  // namespace esctest
