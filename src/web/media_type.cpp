// Parsing of media types and their parameters (token or quoted-string values).
#include "web/media_type.hpp"

namespace web {
namespace {

// Splits a header into a lower-cased type and a list of parameters. parseMediaType consumes a
// shrinking view from the left, with small helpers taking white space, tokens and quoted strings
// off its front. A syntax fault stops the loop but keeps the type and the parameters read so far,
// with paramError set.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trimLeft(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  return s.substr(i);
}

std::string_view trim(std::string_view s) {
  s = trimLeft(s);
  std::size_t n = s.size();
  while (n > 0 && isSpace(s[n - 1])) --n;
  return s.substr(0, n);
}

// Printable ASCII other than the MIME specials.
bool isTokenChar(char ch) {
  // Unsigned, so that bytes from 0x80 up compare as large numbers and are refused where char is
  // signed.
  auto c = static_cast<unsigned char>(ch);
  if (c <= 0x20 || c >= 0x7f) return false;
  switch (c) {
    case '(': case ')': case '<': case '>': case '@': case ',': case ';': case ':':
    case '\\': case '"': case '/': case '[': case ']': case '?': case '=':
      return false;
    default:
      return true;
  }
}

std::size_t tokenLength(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && isTokenChar(s[i])) ++i;
  return i;
}

void appendLower(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size());
  for (char c : s) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Reads a quoted string at the start of `s` (which begins with '"') into `out`; a backslash
// escapes '"' and '\' and is otherwise kept, as clients send Windows paths unescaped.
bool readQuoted(std::string_view& s, std::string& out) {
  // Starts past the opening quote. The text "C:\tmp" keeps its backslash, while \" yields a bare
  // quote. Without a closing quote s stays as it was, though out may already hold bytes.
  for (std::size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
    if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '"' || s[i + 1] == '\\')) c = s[++i];
    out += c;
  }
  return false;
}

}  // namespace

const std::string* MediaType::param(std::string_view name) const {
  for (const auto& [k, v] : params) {
    if (k == name) return &v;
  }
  return nullptr;
}

MediaType parseMediaType(std::string_view header) {
  MediaType mt;
  std::size_t semi = header.find(';');
  appendLower(mt.type, trim(header.substr(0, semi)));
  if (semi == std::string_view::npos) return mt;

  // Keeps the ';' at the front, so each round of the loop, the first included, expects one. For
  // "Form-Data; Name=a; x" the type is "form-data", name=a is stored, and x, lacking '=', sets
  // paramError.
  std::string_view rest = header.substr(semi);
  for (;;) {
    rest = trimLeft(rest);
    if (rest.empty()) break;
    if (rest.front() != ';') {
      mt.paramError = true;
      break;
    }
    rest = trimLeft(rest.substr(1));
    if (rest.empty()) break;  // a trailing ';' is harmless
    std::size_t k = tokenLength(rest);
    if (k == 0) {
      mt.paramError = true;
      break;
    }
    std::string name;
    appendLower(name, rest.substr(0, k));
    rest = trimLeft(rest.substr(k));
    if (rest.empty() || rest.front() != '=') {
      mt.paramError = true;
      break;
    }
    rest = trimLeft(rest.substr(1));
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      if (!readQuoted(rest, value)) {
        mt.paramError = true;
        break;
      }
    } else {
      k = tokenLength(rest);
      if (k == 0) {
        mt.paramError = true;
        break;
      }
      value.assign(rest.substr(0, k));
      rest.remove_prefix(k);
    }
    // An equal repeat is skipped. With "boundary=a; boundary=b" neither value can be preferred, so
    // the result is an empty type, which readForm treats as no form body.
    if (const std::string* old = mt.param(name)) {
      if (*old != value) return MediaType{};
      continue;
    }
    mt.params.emplace_back(std::move(name), std::move(value));
  }
  return mt;
}

}  // namespace web
