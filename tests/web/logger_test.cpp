// The levelled logger: line form per level and colour, message quoting, the threshold, the
// caller's file and line, and the FATAL exit.
#include "web/logger.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support.hpp"

namespace web {
namespace {

using std::chrono::system_clock;

// Formats log lines with a fixed time and compares them byte for byte, then checks what reaches
// standard output and how the process ends. The first two tests call appendLine directly, which
// writes into a string and applies no threshold, so even DEBUG gives a line. The last two go
// through warn, log, error and fatal, and must capture real output. The fixture's time zone guard
// is built before each test body and destroyed after it.
class LoggerTest : public ::testing::Test {
  webtest::TzGuard utc_{"UTC0"};
};

// 2024-03-05T06:07:08.5Z
const system_clock::time_point kWhen =
    system_clock::time_point(std::chrono::seconds(1709618828)) + std::chrono::milliseconds(500);

TEST_F(LoggerTest, LineForEachLevel) {
  struct {
    Level level;
    bool colour;
    // Exact text between the quotes of the level field. With colour on, raw ESC bytes go into the
    // line unescaped, and only the level is wrapped.
    const char* levelText;
  } cases[] = {
      {Level::Debug, false, "DEBUG"},
      {Level::Info, false, "INFO"},
      {Level::Warn, false, "WARN"},
      {Level::Error, false, "ERROR"},
      {Level::Panic, false, "PANIC"},
      {Level::Fatal, false, "FATAL"},
      {Level::Debug, true, "\x1b[34mDEBUG\x1b[0m"},
      {Level::Info, true, "\x1b[32mINFO\x1b[0m"},
      {Level::Warn, true, "\x1b[33mWARN\x1b[0m"},
      {Level::Error, true, "\x1b[31mERROR\x1b[0m"},
      {Level::Panic, true, "\x1b[33;4mPANIC\x1b[0m"},
      {Level::Fatal, true, "\x1b[31;4mFATAL\x1b[0m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.levelText);
    Logger log("contacts", c.colour);
    std::string out;
    // Captured once and used for both the call and the expected line number, so the code may move
    // freely. Only the base name of the file is expected, whatever path the compiler was given.
    const auto here = std::source_location::current();
    log.appendLine(out, c.level, "listen tcp :1337: bind: address already in use", here, kWhen);
    EXPECT_EQ(out, std::string("{\"time\":\"2024-03-05T06:07:08.5Z\",\"level\":\"") + c.levelText +
                       "\",\"prefix\":\"contacts\",\"file\":\"logger_test.cpp\",\"line\":\"" +
                       std::to_string(here.line()) +
                       "\",\"message\":\"listen tcp :1337: bind: address already in use\"}\n");
  }
}

TEST_F(LoggerTest, MessageQuoting) {
  struct {
    const char* label;
    std::string_view msg;
    const char* quoted;
  } cases[] = {
      {"quote and backslash", "say \"hi\" \\ there", R"("say \"hi\" \\ there")"},
      {"control characters", "a\tb\nc\x01\x7f", R"("a\tb\nc\x01\x7f")"},
      {"invalid UTF-8 byte", "x\xffy", R"("x\xffy")"},
      {"printable non-ASCII kept", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  Logger log("contacts", false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string out;
    log.appendLine(out, Level::Error, c.msg, std::source_location::current(), kWhen);
    // The message is the last field, so everything after the 10 characters of "message": must be
    // the quoted text and the closing brace. The raw string literals expect visible backslash
    // escapes.
    auto at = out.find("\"message\":");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(out.substr(at + 10), std::string(c.quoted) + "}\n");
  }
}

TEST_F(LoggerTest, ThresholdAndCallSite) {
  Logger log("contacts", false);
  webtest::StdoutCapture cap;
  log.warn("response already committed");
  log.log(Level::Info, "dropped", std::source_location::current());
  // The error call must stay on the very next line, with nothing put between, or the expected
  // number is off.
  const int line = __LINE__ + 1;
  log.error("send failed");
  std::string out = cap.text();
  // Only the ERROR line, naming this file and line.
  EXPECT_EQ(out.find("dropped"), std::string::npos);
  EXPECT_EQ(out.find("committed"), std::string::npos);
  // The first newline being the last character means one line at most. For empty output both sides
  // are npos, so the find below proves that a line was written.
  ASSERT_EQ(out.find('\n'), out.size() - 1) << out;
  EXPECT_NE(out.find("\"level\":\"ERROR\",\"prefix\":\"contacts\",\"file\":\"logger_test.cpp\","
                     "\"line\":\"" + std::to_string(line) + "\",\"message\":\"send failed\"}\n"),
            std::string::npos)
      << out;
}

TEST_F(LoggerTest, FatalWritesThenExitsWithOne) {
  char name[] = "/tmp/web_fatal_XXXXXX";
  int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  // The statement runs in a child process, so the redirected standard output and the exit leave
  // the test process alone. The empty pattern accepts whatever is on standard error.
  EXPECT_EXIT(
      {
        ::dup2(fd, STDOUT_FILENO);
        Logger("contacts", false).fatal("serving ended");
      },
      ::testing::ExitedWithCode(1), "");
  std::string out;
  char buf[512];
  // The child wrote through a shared file offset, so read from the start.
  for (ssize_t n; (n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(out.size()))) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  ::unlink(name);
  EXPECT_NE(out.find("\"level\":\"FATAL\""), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with(",\"message\":\"serving ended\"}\n")) << out;
}

}  // namespace
}  // namespace web
