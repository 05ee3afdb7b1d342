// Quoted text forms with backslash escapes.
#pragma once
#include <string>
#include <string_view>

namespace text {

// Double-quoted text: '"' and '\\' escaped, printable characters unchanged, \a \b \f \n \r \t \v,
// other control bytes, DEL and invalid UTF-8 bytes as \xhh, other non-printable characters as
// \uhhhh or \Uhhhhhhhh. Used for %q in error texts and for logger messages.
void appendQuoted(std::string& out, std::string_view s);
std::string quoted(std::string_view s);

// Whether a string is valid UTF-8.
bool validUtf8(std::string_view s);

// Decodes one UTF-8 sequence at s[i]; returns the code point and sets len (1..4). An invalid
// byte yields 0xFFFD with len 1.
char32_t decodeUtf8(std::string_view s, std::size_t i, std::size_t& len);

// Appends the UTF-8 form of cp to a std::string or anything else that takes chars by +=.
template <class Out>
void appendUtf8(Out& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace text
