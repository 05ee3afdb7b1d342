// The levelled logger: JSON lines on standard output, threshold ERROR, level texts coloured only
// when standard output was a terminal when the logger was made.
#pragma once
#include <source_location>
#include <string_view>

namespace web {

enum class Level { Debug, Info, Warn, Error, Panic, Fatal };

class Logger {
 public:
  Logger(std::string_view prefix, bool colour);
  bool enabled(Level l) const { return l >= Level::Error; }
  void warn(std::string_view msg, std::source_location at = std::source_location::current());
  void error(std::string_view msg, std::source_location at = std::source_location::current());
  // Writes the FATAL line and ends the process with exit status 1.
  [[noreturn]] void fatal(std::string_view msg,
                          std::source_location at = std::source_location::current());
  void log(Level l, std::string_view msg, std::source_location at);
  std::string_view prefix() const { return prefix_; }

 private:
  std::string_view prefix_;
  bool colour_;
};

}  // namespace web
