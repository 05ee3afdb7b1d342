// The value escapers one by one, with exact outputs, and the plain text form of values.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "records.hpp"
#include "tmpl/escape.hpp"

namespace {

using tmpl::Value;
using tmpl::esc::Escaper;

// Runs single values through tmpl::esc::applyEscapers and compares the complete output with a
// literal, so a change of one byte in an escaper's table shows up. Text inputs are listed as Row
// tables that check passes through one escaper; numbers, records, absent values and longer chains
// call run with a Value directly. In a chain the output of one escaper is the input of the next,
// so the order in the vector matters. A refused value appears as the marker ZgotmplZ, or #ZgotmplZ
// from the URL filter. The last test leaves the escapers out and compares what printValue writes.
// No state is shared between tests.
std::string run(std::vector<Escaper> chain, const Value& v) {
  std::string out;
  tmpl::esc::applyEscapers(chain, v, out);
  return out;
}
// The second argument being a Value is what selects the overload above; {e} by itself could
// initialise an Escaper as well.
std::string run(Escaper e, std::string_view s) { return run({e}, Value::text(s)); }

// Inputs are std::string rather than char pointers so that a row can hold a NUL byte. Such rows
// give the length explicitly, as in std::string("a\0b", 3), because a plain literal would stop at
// the NUL.
struct Row {
  const char* label;
  std::string in;
  std::string want;
};

// Uses EXPECT, not ASSERT, so one wrong row doesn't hide the others; the label tells which row
// failed.
void check(Escaper e, const std::vector<Row>& rows) {
  for (const Row& r : rows) EXPECT_EQ(run(e, r.in), r.want) << r.label;
}

TEST(EscapeHtml, TableAndPassThrough) {
  // The expected text of the NUL row is split before its b: b is a hex digit, and in one literal
  // it would be read as part of the \xBD escape. NUL becomes the three bytes of U+FFFD, while
  // malformed UTF-8 passes through unchanged, unlike in the unquoted table.
  std::vector<Row> rows = {
      {"NUL", std::string("a\0b", 3),
       "a\xEF\xBF\xBD"
       "b"},
      {"double quote", "\"", "&#34;"},
      {"ampersand", "&", "&amp;"},
      {"apostrophe", "'", "&#39;"},
      {"plus", "+", "&#43;"},
      {"less-than", "<", "&lt;"},
      {"greater-than", ">", "&gt;"},
      {"all together", "<a href=\"x\">Tom & 'J' +1</a>",
       "&lt;a href=&#34;x&#34;&gt;Tom &amp; &#39;J&#39; &#43;1&lt;/a&gt;"},
      {"other ASCII unchanged", "a=b `c` \t\n/\\;", "a=b `c` \t\n/\\;"},
      {"UTF-8 unchanged", "Zoë \xE2\x80\xA8", "Zoë \xE2\x80\xA8"},
      {"invalid UTF-8 unchanged", "\xFF\xC3(\xE2\x82", "\xFF\xC3(\xE2\x82"},
      {"empty", "", ""},
  };
  check(Escaper::Html, rows);
  check(Escaper::AttrQuoted, rows);  // the same table serves quoted attribute values
}

TEST(EscapeHtml, UnquotedAttributeTable) {
  // Without quotes a blank, tab or line break ends the attribute value, so these become references
  // here though the quoted table keeps them. The U+FDCF and U+FDF0 rows fix the edges of the
  // escaped range U+FDD0 to U+FDEF, and U+FFEF the edge below U+FFF0. Malformed input gives one
  // &#xfffd; per byte, so the three bytes ED A0 80 give three. An empty value has to write
  // something, or the browser would take the text after the equals sign, such as the next
  // attribute, as the value.
  check(Escaper::AttrUnquoted,
        {
            {"NUL", std::string("\0", 1), "&#xfffd;"},
            {"tab", "\t", "&#9;"},
            {"line feed", "\n", "&#10;"},
            {"vertical tab", "\v", "&#11;"},
            {"form feed", "\f", "&#12;"},
            {"carriage return", "\r", "&#13;"},
            {"space", " ", "&#32;"},
            {"double quote", "\"", "&#34;"},
            {"ampersand", "&", "&amp;"},
            {"apostrophe", "'", "&#39;"},
            {"plus", "+", "&#43;"},
            {"less-than", "<", "&lt;"},
            {"equals", "=", "&#61;"},
            {"greater-than", ">", "&gt;"},
            {"grave accent", "`", "&#96;"},
            {"breakout attempt", "x onmouseover=alert(1)", "x&#32;onmouseover&#61;alert(1)"},
            {"U+FDD0", "\xEF\xB7\x90", "&#xfdd0;"},
            {"U+FDEF", "\xEF\xB7\xAF", "&#xfdef;"},
            {"U+FDCF kept", "\xEF\xB7\x8F", "\xEF\xB7\x8F"},
            {"U+FDF0 kept", "\xEF\xB7\xB0", "\xEF\xB7\xB0"},
            {"U+FFEF kept", "\xEF\xBF\xAF", "\xEF\xBF\xAF"},
            {"U+FFF0", "\xEF\xBF\xB0", "&#xfff0;"},
            {"U+FFFD", "\xEF\xBF\xBD", "&#xfffd;"},
            {"U+FFFF", "\xEF\xBF\xBF", "&#xffff;"},
            {"invalid byte",
             "a\xFF"
             "b",
             "a&#xfffd;b"},
            {"truncated sequence: each byte", "\xE2\x82", "&#xfffd;&#xfffd;"},
            {"overlong form", "\xC0\xAF", "&#xfffd;&#xfffd;"},
            {"surrogate", "\xED\xA0\x80", "&#xfffd;&#xfffd;&#xfffd;"},
            {"other characters kept", "Zoë/a;b\x01", "Zoë/a;b\x01"},
            {"empty is the marker", "", "ZgotmplZ"},
        });
}

TEST(EscapeUrl, SchemeFilter) {
  // What stands before the first colon is the scheme, unless a slash comes earlier: in "a/b:c" the
  // slash at index 1 precedes the colon at index 3, so there is none. The comparison ignores case
  // but doesn't trim, so " javascript" with its leading blank is simply an unknown scheme. A
  // refusal replaces the whole value, and the # in front makes the result a harmless fragment
  // link. Text with no colon passes, the empty text included.
  check(Escaper::UrlFilter,
        {
            {"http", "http://e.example/", "http://e.example/"},
            {"https upper case", "HTTPS://e.example/", "HTTPS://e.example/"},
            {"mailto mixed case", "MailTo:a@b.example", "MailTo:a@b.example"},
            {"javascript", "javascript:alert(1)", "#ZgotmplZ"},
            {"javascript mixed case", "JaVaScRiPt:alert(1)", "#ZgotmplZ"},
            {"data", "data:text/html,<script>", "#ZgotmplZ"},
            {"leading blank is part of the scheme", " javascript:x", "#ZgotmplZ"},
            {"tab inside the scheme", "java\tscript:x", "#ZgotmplZ"},
            {"empty scheme", ":x", "#ZgotmplZ"},
            {"slash before the colon", "/a:b", "/a:b"},
            {"relative path with colon later", "a/b:c", "a/b:c"},
            {"no colon", "a@b.example", "a@b.example"},
            {"empty", "", ""},
        });
}

TEST(EscapeUrl, Normalizer) {
  // A percent sign stays when two hex digits follow, so a URL that is already encoded isn't
  // encoded twice. In "%4" only one digit follows, so the sign itself becomes %25 and the result
  // is "%254". Quotes and parentheses are encoded although URLs may contain them, because the URL
  // may stand inside quotes or a CSS url(). Bytes outside ASCII are encoded singly: é is C3 A9 and
  // gives %c3%a9.
  check(Escaper::UrlNormalize, {
                                   {"kept", "aZ09@-._~!#$&*+,/:;=?[]", "aZ09@-._~!#$&*+,/:;=?[]"},
                                   {"escape sequence kept", "%41%fF", "%41%fF"},
                                   {"short escape", "%4", "%254"},
                                   {"bad escape", "%zz", "%25zz"},
                                   {"space", "a b", "a%20b"},
                                   {"quotes and parentheses", "\"'()", "%22%27%28%29"},
                                   {"angle brackets", "<>", "%3c%3e"},
                                   {"others", "\\^`{|}", "%5c%5e%60%7b%7c%7d"},
                                   {"controls", std::string("\0\x1f\x7f", 3), "%00%1f%7f"},
                                   {"UTF-8 bytes", "é", "%c3%a9"},
                               });
}

TEST(EscapeUrl, QueryEncoder) {
  // Unlike the normaliser, this one encodes the delimiters too, so "a&b=c" stays one parameter
  // value instead of starting a second parameter. The percent sign gets no exception either: "%41"
  // becomes "%2541", which decodes back to the text as given.
  check(Escaper::UrlEscape, {
                                {"kept", "aZ09-._~", "aZ09-._~"},
                                {"percent", "%41", "%2541"},
                                {"parameter injection", "a&b=c", "a%26b%3dc"},
                                {"reserved", "+/?#:@", "%2b%2f%3f%23%3a%40"},
                                {"space and quote", " \"", "%20%22"},
                                {"UTF-8 bytes", "é", "%c3%a9"},
                            });
}

TEST(EscapeJs, StringTable) {
  std::vector<Row> rows = {
      {"tab", "\t", "\\t"},
      {"line feed", "\n", "\\n"},
      {"form feed", "\f", "\\f"},
      {"carriage return", "\r", "\\r"},
      {"NUL", std::string("\0", 1), "\\u0000"},
      {"other controls", "\x01\x08\x0b\x1f", "\\u0001\\u0008\\u000b\\u001f"},
      {"double quote", "\"", "\\u0022"},
      {"ampersand", "&", "\\u0026"},
      {"apostrophe", "'", "\\u0027"},
      {"plus", "+", "\\u002b"},
      {"slash", "/", "\\/"},
      {"less-than", "<", "\\u003c"},
      {"greater-than", ">", "\\u003e"},
      {"backslash", "\\", "\\\\"},
      {"grave accent", "`", "\\u0060"},
      {"U+2028", "\xE2\x80\xA8", "\\u2028"},
      {"U+2029", "\xE2\x80\xA9", "\\u2029"},
      {"other characters kept", "aZ9 ${}()é\x7f", "aZ9 ${}()é\x7f"},
      {"invalid UTF-8 kept", "\xFF\xE2\x80", "\xFF\xE2\x80"},
      {"breakout attempt", "';alert(1)//", "\\u0027;alert(1)\\/\\/"},
  };
  check(Escaper::JsString, rows);
}

TEST(EscapeJs, TemplateAndRegexp) {
  // Dollar sign and braces are escaped on top of the backtick, so a value can't open a ${...}
  // substitution or close one around it.
  check(Escaper::JsTemplate, {
                                 {"substitution", "${alert(1)}", "\\u0024\\u007balert(1)\\u007d"},
                                 {"backtick", "`", "\\u0060"},
                                 {"plain", "abc", "abc"},
                             });
  check(Escaper::JsRegexp, {
                               {"empty would start a comment", "", "(?:)"},
                               {"specials", ".*+?^$", "\\.\\*\\u002b\\?\\^\\$"},
                               {"groups and classes", "(a)|[b]{2}", "\\(a\\)\\|\\[b\\]\\{2\\}"},
                               {"slash and hyphen", "/a-b", "\\/a\\u002db"},
                               {"plain", "abc", "abc"},
                           });
}

TEST(EscapeJs, Values) {
  tmpltest::Contact ann{"Ann <b>", "ann@x.example", 7};
  std::vector<tmpltest::Contact> list{ann, {"Bo", "b@x.example", 8}};
  std::map<std::string, std::string> m{{"z", "1"}, {"a", "&"}};
  std::vector<std::string> empty;
  struct Case {
    const char* label;
    Value v;
    std::string want;
  } cases[] = {
      {"text", Value::text("</script>&"), "\"\\u003c/script\\u003e\\u0026\""},
      {"text with quote, backslash, controls", Value::text("\"\\\n"), "\"\\\"\\\\\\n\""},
      {"line separators", Value::text("\xE2\x80\xA8\xE2\x80\xA9"), "\"\\u2028\\u2029\""},
      {"invalid UTF-8", Value::text("a\xFF"), "\"a\\ufffd\""},
      {"integer", Value::integer(42), " 42 "},
      {"negative integer", Value::integer(-7), " -7 "},
      {"boolean", Value::boolean(true), " true "},
      {"absent", Value(), " null "},
      {"record", Value::of(ann),
       "{\"Name\":\"Ann \\u003cb\\u003e\",\"Email\":\"ann@x.example\",\"Id\":7}"},
      {"list", Value::of(list),
       "[{\"Name\":\"Ann \\u003cb\\u003e\",\"Email\":\"ann@x.example\",\"Id\":7},"
       "{\"Name\":\"Bo\",\"Email\":\"b@x.example\",\"Id\":8}]"},
      {"map in key order", Value::of(m), "{\"a\":\"\\u0026\",\"z\":\"1\"}"},
      {"empty list", Value::of(empty), "[]"},
  };
  for (const Case& c : cases) EXPECT_EQ(run({Escaper::JsValue}, c.v), c.want) << c.label;
}

TEST(EscapeCss, ValueFilter) {
  // The value is judged as a whole: it passes unchanged or is replaced by the marker. CSS escapes
  // are decoded for the check, so "e\78 pression" is seen as "expression" (78 is x, and the blank
  // ends the escape) and "\2d\2d" as two hyphens. A value that passes keeps its own spelling, as
  // "\41 bc" does. For the two forbidden words letters are compared without regard to case or to
  // characters between them, so "ex pres sion" is caught too; old browsers ran script through
  // these words.
  check(Escaper::CssValue,
        {
            {"colour", "red", "red"},
            {"hex colour", "#fff", "#fff"},
            {"length list", "10px 2em", "10px 2em"},
            {"important", "red !important", "red !important"},
            {"single hyphen", "-x-y", "-x-y"},
            {"escape of a harmless letter is kept as written", "\\41 bc", "\\41 bc"},
            {"empty", "", ""},
            {"e-mail address", "ann@x.example", "ZgotmplZ"},
            {"NUL", std::string("a\0", 2), "ZgotmplZ"},
            {"double quote", "a\"", "ZgotmplZ"},
            {"apostrophe", "a'", "ZgotmplZ"},
            {"parentheses", "a(", "ZgotmplZ"},
            {"closing parenthesis", "a)", "ZgotmplZ"},
            {"slash", "a/b", "ZgotmplZ"},
            {"semicolon", "red; x: y", "ZgotmplZ"},
            {"less-than", "<", "ZgotmplZ"},
            {"greater-than", ">", "ZgotmplZ"},
            {"brackets", "[", "ZgotmplZ"},
            {"closing bracket", "]", "ZgotmplZ"},
            {"backslash alone", "\\", "ZgotmplZ"},
            {"grave accent", "`", "ZgotmplZ"},
            {"braces", "{", "ZgotmplZ"},
            {"closing brace", "}", "ZgotmplZ"},
            {"two hyphens", "a--b", "ZgotmplZ"},
            {"expression", "ExPression", "ZgotmplZ"},
            {"expression split by other characters", "ex pres sion", "ZgotmplZ"},
            {"mozbinding", "MozBinding", "ZgotmplZ"},
            {"the property as written, hyphens and all", "-Moz-Binding", "ZgotmplZ"},
            {"expression split by a hyphen", "expr-ession", "ZgotmplZ"},
            {"escaped expression", "e\\78 pression", "ZgotmplZ"},
            {"escaped semicolon", "a\\3b b", "ZgotmplZ"},
            {"escaped backslash", "\\5c", "ZgotmplZ"},
            {"escaped NUL", "a\\0 b", "ZgotmplZ"},
            {"escaped NUL, six digits", "\\000000", "ZgotmplZ"},
            {"escaped less-than", "\\3c/style\\3e", "ZgotmplZ"},
            {"escaped letter of expression", "\\65xpression", "ZgotmplZ"},
            {"escaped hyphen pair", "\\2d\\2d", "ZgotmplZ"},
        });
}

TEST(EscapeCss, String) {
  // Inside a CSS string characters are escaped rather than refused. The blank after the hex digits
  // belongs to the escape and ends it: without it a line feed followed by b would read as \ab, a
  // different character.
  check(Escaper::CssString,
        {
            {"plain", "Ann Lee", "Ann Lee"},
            {"breakout attempt", "\"}</style>", "\\22 \\7d \\3c \\2f style\\3e "},
            {"apostrophe and backslash", "'\\", "\\27 \\5c "},
            {"line feed", "\n", "\\a "},
            {"NUL", std::string("\0", 1), "\\fffd "},
            {"UTF-8 kept", "é", "é"},
            {"invalid UTF-8", "\xFF", "\\fffd "},
        });
}

TEST(EscapeAttrName, OnlyPlainNames) {
  // The escaping of an attribute's value is chosen from the template, before the name is known, so
  // names whose values are script, style or a URL are refused. The data- prefix is looked past:
  // data-src is refused because of src, while data-id passes.
  check(Escaper::AttrName, {
                               {"plain", "title", "title"},
                               {"data attribute", "data-id", "data-id"},
                               {"event handler", "onclick", "ZgotmplZ"},
                               {"style", "style", "ZgotmplZ"},
                               {"URL", "href", "ZgotmplZ"},
                               {"URL behind data-", "data-src", "ZgotmplZ"},
                               {"srcdoc", "srcdoc", "ZgotmplZ"},
                               {"blank inside", "a b", "ZgotmplZ"},
                               {"equals inside", "a=b", "ZgotmplZ"},
                               {"empty", "", "ZgotmplZ"},
                           });
}

TEST(EscapeChains, ComposeAndAbsentValues) {
  // The filter comes first because it must judge the value as given, and the attribute escaper
  // last because it protects what the others leave, such as + and &.
  const std::vector<Escaper> hrefStart = {Escaper::UrlFilter, Escaper::UrlNormalize,
                                          Escaper::AttrQuoted};
  EXPECT_EQ(run(hrefStart, Value::text("mailto:ann+tag@x.example")),
            "mailto:ann&#43;tag@x.example");
  // The marker survives the later steps unchanged: # and letters are kept by both the normaliser
  // and the quoted attribute table.
  EXPECT_EQ(run(hrefStart, Value::text("javascript:alert(1)")), "#ZgotmplZ");
  // Nothing is left to normalise, so the last escaper still sees an empty value and writes its
  // marker.
  EXPECT_EQ(run({Escaper::UrlNormalize, Escaper::AttrUnquoted}, Value::text("")), "ZgotmplZ");
  EXPECT_EQ(run({Escaper::JsString, Escaper::AttrQuoted}, Value::text("a'b")), "a\\u0027b");
  // The first step gives "a\"b" with its surrounding quotes; the second turns the three double
  // quotes into &#34; and leaves the backslash.
  EXPECT_EQ(run({Escaper::JsValue, Escaper::AttrQuoted}, Value::text("a\"b")),
            "&#34;a\\&#34;b&#34;");
  EXPECT_EQ(run({Escaper::Html}, Value::integer(-12)), "-12");
  // Integers are written digit pairs first, into room counted from their length: every length
  // and both ends of each.
  for (std::int64_t p = 1;; p *= 10) {
    // For p = 100 these are 99, 100, -100, -99 and 201. The largest p is 10^18, so 2 * p + 1 still
    // fits in 64 bits.
    for (std::int64_t i : {p - 1, p, -p, 1 - p, 2 * p + 1})
      EXPECT_EQ(run({Escaper::Html}, Value::integer(i)), std::to_string(i)) << i;
    // Stops before p *= 10 could overflow, which is undefined for signed integers: 10^17 is still
    // below INT64_MAX / 10, 10^18 is above it and is the last round.
    if (p > INT64_MAX / 10) break;
  }
  // INT64_MIN has no positive counterpart, so code that simply negates a negative number would
  // overflow on it.
  for (std::int64_t i : {INT64_MAX, INT64_MIN, INT64_MIN + 1})
    EXPECT_EQ(run({Escaper::Html}, Value::integer(i)), std::to_string(i)) << i;
  EXPECT_EQ(run({Escaper::Drop, Escaper::Html}, Value::text("<x>")), "");

  // What a default-constructed Value gives depends on the place: nothing in text, quoted
  // attributes and URLs, the marker where an empty value would break an unquoted attribute, and
  // null where script needs an expression.
  struct Case {
    const char* label;
    std::vector<Escaper> chain;
    std::string want;
  } absent[] = {
      {"element text", {Escaper::Html}, ""},
      {"quoted attribute", {Escaper::AttrQuoted}, ""},
      {"unquoted attribute", {Escaper::AttrUnquoted}, "ZgotmplZ"},
      {"script", {Escaper::JsValue}, " null "},
      {"script in attribute", {Escaper::JsValue, Escaper::AttrQuoted}, " null "},
      {"URL start", hrefStart, ""},
  };
  for (const Case& c : absent) EXPECT_EQ(run(c.chain, Value()), c.want) << c.label;
}

TEST(PrintValue, PlainForms) {
  tmpltest::Contact ann{"Ann", "a@x.example", 1};
  std::vector<tmpltest::Contact> list{ann, {"Bo", "b@x.example", 2}};
  // The initialiser order is not what is printed: std::map sorts its keys, and "k" comes before
  // "k2" because it is a prefix of it.
  std::map<std::string, std::string> m{{"k2", "v2"}, {"k", "v"}};
  std::vector<std::string> texts{"a", "b"};
  struct Case {
    const char* label;
    Value v;
    std::string want;
  } cases[] = {
      {"text as bytes", Value::text("a\xFF<"), "a\xFF<"},
      {"integer", Value::integer(-9), "-9"},
      {"booleans", Value::boolean(false), "false"},
      {"absent", Value(), ""},
      {"record", Value::of(ann), "{Ann a@x.example 1}"},
      {"list", Value::of(texts), "[a b]"},
      {"list of records", Value::of(list), "[{Ann a@x.example 1} {Bo b@x.example 2}]"},
      {"map", Value::of(m), "map[k:v k2:v2]"},
  };
  // No escaping happens here, so the malformed byte and the < come out as given. Records print
  // their values without field names, and an absent value prints nothing, where the script escaper
  // writes null.
  for (const Case& c : cases) {
    std::string out;
    tmpl::esc::printValue(c.v, out);
    EXPECT_EQ(out, c.want) << c.label;
  }
}

}  // namespace
