// The levelled logger's line: time, level, prefix, file, line, message.
#include "web/logger.hpp"

#include <cstdlib>

#include "text/output.hpp"
#include "text/quote.hpp"
#include "text/timefmt.hpp"

namespace web {
namespace {

// Turns one log call into one JSON line. write() builds the whole line in a local string through
// appendLine() and passes it on in a single call, so no partial line is handed over. The logger
// keeps just a prefix and a colour flag, which are read and not changed here.
struct LevelText {
  std::string_view plain;
  std::string_view coloured;
};

constexpr LevelText kLevels[] = {
    {"DEBUG", "\x1b[34mDEBUG\x1b[0m"},   {"INFO", "\x1b[32mINFO\x1b[0m"},
    {"WARN", "\x1b[33mWARN\x1b[0m"},     {"ERROR", "\x1b[31mERROR\x1b[0m"},
    {"PANIC", "\x1b[33;4mPANIC\x1b[0m"}, {"FATAL", "\x1b[31;4mFATAL\x1b[0m"},
};

std::string_view baseName(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

void Logger::appendLine(std::string& out, Level l, std::string_view msg,
                        const std::source_location& at,
                        std::chrono::system_clock::time_point now) const {
  // The level's number is the index, so kLevels must keep the order of the Level enumerators.
  const LevelText& lt = kLevels[static_cast<int>(l)];
  out += "{\"time\":\"";
  text::appendLogTimestamp(out, now);
  out += "\",\"level\":\"";
  out += colour_ ? lt.coloured : lt.plain;
  out += "\",\"prefix\":\"";
  // prefix_ is a view: its text must outlive the logger.
  out += prefix_;
  out += "\",\"file\":\"";
  out += baseName(at.file_name());
  out += "\",\"line\":\"";
  out += std::to_string(at.line());
  out += "\",\"message\":";
  text::appendQuoted(out, msg);
  out += "}\n";
}

// The standard output writer already serialises whole lines; a second lock here would only nest
// inside it.
void Logger::write(Level l, std::string_view msg, const std::source_location& at) {
  std::string line;
  line.reserve(128 + msg.size());
  appendLine(line, l, msg, at, std::chrono::system_clock::now());
  text::writeStdout(line);
}

// Calls write() directly, so the threshold in log() is not consulted. _Exit runs no destructors or
// atexit handlers.
void Logger::fatal(std::string_view msg, std::source_location at) {
  write(Level::Fatal, msg, at);
  std::_Exit(1);
}

}  // namespace web
