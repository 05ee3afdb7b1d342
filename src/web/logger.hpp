// The levelled logger: JSON lines on standard output, threshold ERROR, level texts coloured only
// when standard output was a terminal when the logger was made.
#pragma once
#include <chrono>
#include <source_location>
#include <string>
#include <string_view>

namespace web {

enum class Level { Debug, Info, Warn, Error, Panic, Fatal };

class Logger {
 public:
  Logger(std::string_view prefix, bool colour) : prefix_(prefix), colour_(colour) {}

  static constexpr bool enabled(Level l) { return l >= Level::Error; }

  // Below the threshold these cost the comparison alone: nothing is formatted.
  void warn(std::string_view msg, std::source_location at = std::source_location::current()) {
    log(Level::Warn, msg, at);
  }
  void error(std::string_view msg, std::source_location at = std::source_location::current()) {
    log(Level::Error, msg, at);
  }
  // Writes the FATAL line and ends the process with exit status 1, without any clean-up.
  [[noreturn]] void fatal(std::string_view msg,
                          std::source_location at = std::source_location::current());
  void log(Level l, std::string_view msg, std::source_location at) {
    if (enabled(l)) write(l, msg, at);
  }

  // Appends one whole line (line feed included) as it would be written at `now`.
  void appendLine(std::string& out, Level l, std::string_view msg, const std::source_location& at,
                  std::chrono::system_clock::time_point now) const;

  std::string_view prefix() const { return prefix_; }
  bool colour() const { return colour_; }

 private:
  void write(Level l, std::string_view msg, const std::source_location& at);

  std::string_view prefix_;
  bool colour_;
};

}  // namespace web
