// The template set: loading every file that matches a pattern, the naming rules, and executing a
// named template with one data value. Loading comes first, on one thread; after it, execute and
// has are thread-safe: the one-time escaping analysis of each template runs under the set's lock,
// executions run side by side.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "tmpl/value.hpp"

namespace tmpl {

class Set {
 public:
  Set();
  ~Set();
  Set(const Set&) = delete;
  Set& operator=(const Set&) = delete;

  // Loads every file matching `pattern` ("dir/*.ext" form). Returns "" on success, else the
  // load error text (no-match, open/read failure, parse error, multiple definition).
  std::string parseGlob(std::string_view pattern);
  // Parses one file's text under the given base name, adding its templates by the naming rules.
  // Returns "" or the parse / multiple-definition error text. (Used by tests and parseGlob.)
  std::string parseText(std::string_view baseName, std::string_view text);

  // Executes the named template with `data`, appending the output to `out`. Returns "" or the
  // error text (undefined template, escaping failure, execution failure). On failure `out` may
  // hold partial output.
  std::string execute(std::string& out, std::string_view name, const Value& data) const;

  bool has(std::string_view name) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tmpl
