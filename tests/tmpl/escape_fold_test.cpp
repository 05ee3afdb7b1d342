// The escapers' fast forms: a chain folded into one pass writes what its escapers write one after
// the other, and the scans that pass over clean runs many bytes at a time miss no byte, wherever
// it stands in a value.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "records.hpp"
#include "tmpl/escape.hpp"

namespace {

using tmpl::Value;
using tmpl::esc::Escaper;

std::string folded(const std::vector<Escaper>& chain, const Value& v) {
  std::string out;
  tmpl::esc::applyEscapers(chain, v, out);
  return out;
}

std::string stepwise(const std::vector<Escaper>& chain, const Value& v) {
  std::string out;
  tmpl::esc::applyEach(chain, v, out);
  return out;
}

std::string label(const std::vector<Escaper>& chain) {
  std::string s;
  for (Escaper e : chain) s += std::to_string(static_cast<int>(e)) + " ";
  return s;
}

// Every byte alone and at every place among 40 others, and texts that steer the filters.
std::vector<std::string> texts() {
  std::vector<std::string> t;
  for (int b = 0; b < 256; ++b) {
    t.emplace_back(1, static_cast<char>(b));
    for (std::size_t at : {0u, 7u, 15u, 16u, 31u, 39u}) {
      std::string s(40, 'q');
      s[at] = static_cast<char>(b);
      t.push_back(s);
    }
  }
  for (const char* s : {"", "javascript:alert(1)", "HTTP://x/y?z=1&w=2+3#f", "mailto:a+b@c.example",
                        "/a:b", "%41%4%g1%", "expression(x)", "-moz-binding", "a--b",
                        "\xE2\x80\xA8\xE2\x80\xA9", "\xEF\xB7\x90\xEF\xBF\xBE\xFF", "onclick",
                        "title", "${x}`\\/", "</script>"})
    t.emplace_back(s);
  return t;
}

TEST(EscapeFold, FoldedChainsWriteWhatTheirStepsWrite) {
  const std::vector<std::vector<Escaper>> chains = {
      {Escaper::Html},
      {Escaper::AttrQuoted},
      {Escaper::AttrUnquoted},
      {Escaper::UrlFilter},
      {Escaper::UrlNormalize},
      {Escaper::UrlEscape},
      {Escaper::JsString},
      {Escaper::JsRegexp},
      {Escaper::JsTemplate},
      {Escaper::CssValue},
      {Escaper::CssString},
      {Escaper::AttrName},
      {Escaper::UrlNormalize, Escaper::AttrQuoted},
      {Escaper::UrlEscape, Escaper::AttrQuoted},
      {Escaper::JsString, Escaper::AttrQuoted},
      {Escaper::JsRegexp, Escaper::AttrQuoted},
      {Escaper::JsTemplate, Escaper::AttrQuoted},
      {Escaper::UrlFilter, Escaper::UrlNormalize, Escaper::AttrQuoted},
  };
  tmpltest::Contact c{"A <b>", "a+b@x", -4};
  std::vector<Value> others = {Value(),
                               Value::boolean(true),
                               Value::integer(0),
                               Value::integer(-42),
                               Value::integer(INT64_MIN),
                               Value::integer(INT64_MAX),
                               Value::of(c)};
  const std::vector<std::string> ts = texts();
  for (const auto& chain : chains) {
    EXPECT_NE(tmpl::esc::fold(chain), nullptr) << label(chain);
    for (const std::string& t : ts)
      ASSERT_EQ(folded(chain, Value::text(t)), stepwise(chain, Value::text(t)))
          << label(chain) << "text: " << t;
    for (const Value& v : others)
      EXPECT_EQ(folded(chain, v), stepwise(chain, v)) << label(chain) << static_cast<int>(v.kind());
  }
}

// These escape byte by byte, so a value escapes as its bytes do one at a time.
TEST(EscapeFold, ScansMissNoByte) {
  const std::vector<std::vector<Escaper>> chains = {
      {Escaper::Html},
      {Escaper::AttrUnquoted},
      {Escaper::UrlNormalize},
      {Escaper::UrlEscape},
      {Escaper::UrlNormalize, Escaper::AttrQuoted},
  };
  for (const auto& chain : chains) {
    const std::string filler = stepwise(chain, Value::text("q"));
    ASSERT_EQ(filler, "q");
    const std::string lt = stepwise(chain, Value::text("<"));
    for (int b = 0; b < 256; ++b) {
      std::string one(1, static_cast<char>(b));
      const std::string alone = stepwise(chain, Value::text(one));
      // Short texts are read in words and the last part of long ones as the 16 bytes before
      // their end: every length up to two blocks, a byte at each place, then with a second
      // byte to find at the end.
      for (std::size_t n : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 12u, 15u, 16u, 17u, 20u, 24u, 31u,
                            32u, 33u, 48u}) {
        for (std::size_t at = 0; at < n; ++at) {
          std::string s(n, 'q');
          s[at] = static_cast<char>(b);
          std::string want = std::string(at, 'q') + alone + std::string(n - at - 1, 'q');
          ASSERT_EQ(folded(chain, Value::text(s)), want)
              << label(chain) << "byte " << b << " at " << at << " of " << n;
          if (at + 2 >= n) continue;
          s.back() = '<';
          want = std::string(at, 'q') + alone + std::string(n - at - 2, 'q') + lt;
          ASSERT_EQ(folded(chain, Value::text(s)), want)
              << label(chain) << "byte " << b << " at " << at << " of " << n << " then <";
        }
      }
    }
  }
}

}  // namespace
