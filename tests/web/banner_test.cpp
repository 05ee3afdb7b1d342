// The start-up banner and the started line, plain and coloured.
#include "web/banner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace web {
namespace {

TEST(Banner, NineLinesPlain) {
  std::string b = bannerText(false);
  EXPECT_EQ(std::count(b.begin(), b.end(), '\n'), 9);
  EXPECT_TRUE(b.starts_with("\n"));
  EXPECT_TRUE(b.ends_with("\n"));
  EXPECT_EQ(b.find('\x1b'), std::string::npos);
  // The fourth logo line ends with a blank and the version text.
  EXPECT_NE(b.find(std::string(" ") + std::string(kVersion) + "\n"), std::string::npos);
}

TEST(Banner, OnlyVersionAndAddressColoured) {
  std::string plain = bannerText(false);
  std::string b = bannerText(true);
  std::string version = "\x1b[31m" + std::string(kVersion) + "\x1b[0m";
  auto v = b.find(version);
  ASSERT_NE(v, std::string::npos);
  auto a = b.find("\x1b[34m");
  ASSERT_NE(a, std::string::npos);
  auto aEnd = b.find("\x1b[0m\n", a);
  ASSERT_NE(aEnd, std::string::npos);
  // The address stands alone on its line.
  EXPECT_EQ(b[a - 1], '\n');
  // Without the four escapes the text is the plain banner.
  std::string stripped = b;
  stripped.erase(aEnd, 4);
  stripped.erase(a, 5);
  stripped.erase(v + version.size() - 4, 4);
  stripped.erase(v, 5);
  EXPECT_EQ(stripped, plain);
}

TEST(Banner, StartedLine) {
  EXPECT_EQ(startedLine("[::]:1337", false), "\xe2\x87\xa8 http server started on [::]:1337\n");
  EXPECT_EQ(startedLine("0.0.0.0:1337", true),
            "\xe2\x87\xa8 http server started on \x1b[32m0.0.0.0:1337\x1b[0m\n");
}

}  // namespace
}  // namespace web
