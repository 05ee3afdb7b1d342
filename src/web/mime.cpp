// Extension table and media-type normalisation; the host database is read once, on first need.
#include "web/mime.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

namespace web {
namespace {

// Maps file extensions to content types and rewrites media types in one normal form. Both jobs
// share parseTypeAndParams and formatTypeAndParams: the table uses them to check host entries and
// to add a charset to text types, normalizeMediaType to serve its caller. Each entry is stored
// twice, under the extension as written and under its lower-case form, and lookup tries them in
// that order. The process-wide table is filled once and then only read.
constexpr std::pair<std::string_view, std::string_view> kBuiltins[] = {
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xml", "text/xml; charset=utf-8"},
};

// Order matters: the first of these that opens is the only one read.
constexpr std::array<std::string_view, 2> kGlobs2Files = {
    "/usr/local/share/mime/globs2",
    "/usr/share/mime/globs2",
};
// All of these that open are read, and a later file replaces the entries of an earlier one.
constexpr std::array<std::string_view, 4> kMimeTypesFiles = {
    "/etc/mime.types",
    "/etc/apache2/mime.types",
    "/etc/apache/mime.types",
    "/etc/httpd/conf/mime.types",
};

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerCopy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

void skipSpace(std::string_view& s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
}

bool isTSpecial(char c) {
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos;
}

bool isTokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7F && !isTSpecial(c);
}

// Empty text is no token, so appendParamValue writes an empty value as a pair of quotes.
bool isToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), isTokenChar);
}

std::string_view consumeToken(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && isTokenChar(s[n])) ++n;
  std::string_view tok = s.substr(0, n);
  s.remove_prefix(n);
  return tok;
}

// A token or a quoted string; false (s unchanged) when neither stands there.
bool consumeValue(std::string_view& s, std::string& value) {
  value.clear();
  if (s.empty()) return false;
  if (s.front() != '"') {
    std::string_view tok = consumeToken(s);
    value.assign(tok);
    return !tok.empty();
  }
  for (std::size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
    if (c == '\r' || c == '\n') return false;
    // A backslash makes the next byte literal, whatever it is: "a\b" reads as ab. readQuoted in
    // media_type.cpp differs, keeping the backslash there.
    if (c == '\\' && i + 1 < s.size()) c = s[++i];
    value += c;
  }
  return false;
}

struct TypeAndParams {
  std::string type;
  std::vector<std::pair<std::string, std::string>> params;  // names in lower case, unique
};

bool parseTypeAndParams(std::string_view text, TypeAndParams& mt) {
  std::size_t semi = text.find(';');
  std::string_view base = trimSpace(text.substr(0, semi));
  std::string_view rest = semi == std::string_view::npos ? std::string_view{} : text.substr(semi);

  std::string_view b = base;
  // The subtype is optional: "text" and "text/html" pass, while "text/" and "text/html/x" do not.
  if (consumeToken(b).empty()) return false;
  if (!b.empty()) {
    if (b.front() != '/') return false;
    b.remove_prefix(1);
    if (consumeToken(b).empty() || !b.empty()) return false;
  }
  mt.type = lowerCopy(base);
  mt.params.clear();

  std::string value;
  while (true) {
    skipSpace(rest);
    if (rest.empty()) break;
    // Remembers the place before the ';' so that a failed round can judge all that was left.
    // "text/css; " leaves just ";" and passes; "text/css; ;" fails.
    std::string_view before = rest;
    bool ok = false;
    if (rest.front() == ';') {
      rest.remove_prefix(1);
      skipSpace(rest);
      std::string name = lowerCopy(consumeToken(rest));
      if (!name.empty()) {
        skipSpace(rest);
        if (!rest.empty() && rest.front() == '=') {
          rest.remove_prefix(1);
          skipSpace(rest);
          if (consumeValue(rest, value)) {
            // A repeated name fails the whole text, even with the same value. This keeps the names
            // in params unique.
            for (const auto& p : mt.params)
              if (p.first == name) return false;
            mt.params.emplace_back(std::move(name), value);
            ok = true;
          }
        }
      }
    }
    if (!ok) {
      // A lone trailing ";" is tolerated, anything else is malformed.
      return trimSpace(before) == ";";
    }
  }
  return true;
}

void appendParamValue(std::string& out, std::string_view name, std::string_view value) {
  bool plainAscii = std::all_of(value.begin(), value.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7F;
  });
  if (!plainAscii) {
    // Extended notation: name*=utf-8''percent-encoded.
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.append(name).append("*=utf-8''");
    for (char c : value) {
      auto u = static_cast<unsigned char>(c);
      // The characters '*', ''' and '%' are legal in tokens but have a meaning in the extended
      // notation, so they are escaped too. The UTF-8 bytes C3 A9 become %C3%A9.
      if (isTokenChar(c) && c != '*' && c != '\'' && c != '%') {
        out += c;
      } else {
        out += '%';
        out += kHex[u >> 4];
        out += kHex[u & 15];
      }
    }
    return;
  }
  out.append(name).append("=");
  if (isToken(value)) {
    out.append(value);
    return;
  }
  out += '"';
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

std::string formatTypeAndParams(TypeAndParams mt) {
  // Names are unique, so they alone settle the order. The parameter is taken by value, which
  // leaves the caller's list unsorted.
  std::sort(mt.params.begin(), mt.params.end());
  std::string out = mt.type;
  for (const auto& [name, value] : mt.params) {
    out += "; ";
    appendParamValue(out, name, value);
  }
  return out;
}

// Lines of a file with a trailing CR dropped; false when the file does not open.
template <class F>
bool forEachLine(std::string_view path, F&& f) {
  std::ifstream in{std::string(path), std::ios::binary};
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    f(std::string_view(line));
  }
  return true;
}

}  // namespace

std::optional<std::string> normalizeMediaType(std::string_view text,
                                              std::string_view charsetIfMissing) {
  TypeAndParams mt;
  if (!parseTypeAndParams(text, mt)) return std::nullopt;
  if (!charsetIfMissing.empty()) {
    auto it = std::find_if(mt.params.begin(), mt.params.end(),
                           [](const auto& p) { return p.first == "charset"; });
    // A charset with a value is kept. "Text/HTML" with "utf-8" given becomes "text/html;
    // charset=utf-8", and an empty charset is filled in place.
    if (it == mt.params.end()) {
      mt.params.emplace_back("charset", std::string(charsetIfMissing));
    } else if (it->second.empty()) {
      it->second.assign(charsetIfMissing);
    }
  }
  return formatTypeAndParams(std::move(mt));
}

ExtensionTable::ExtensionTable() {
  for (const auto& [ext, type] : kBuiltins) {
    // The built-in extensions are all in lower case, so the same key serves both maps. A new entry
    // with capitals would need folding for lower_.
    exact_.emplace(std::string(ext), std::string(type));
    lower_.emplace(std::string(ext), std::string(type));
  }
}

void ExtensionTable::addEntry(std::string_view ext, std::string_view type) {
  TypeAndParams mt;
  // A type that does not parse leaves both maps as they were.
  if (!parseTypeAndParams(type, mt)) return;
  // The type is stored as the host wrote it. Only a text type that gains a charset is replaced by
  // its normalised form.
  std::string stored(type);
  if (type.starts_with("text/")) {
    auto it = std::find_if(mt.params.begin(), mt.params.end(),
                           [](const auto& p) { return p.first == "charset"; });
    if (it == mt.params.end() || it->second.empty()) {
      if (it == mt.params.end()) {
        mt.params.emplace_back("charset", "utf-8");
      } else {
        it->second = "utf-8";
      }
      stored = formatTypeAndParams(std::move(mt));
    }
  }
  exact_.insert_or_assign(std::string(ext), stored);
  // Spellings that differ only in case share this key, and the last one added holds it. With ".c"
  // and then ".C", exact_ keeps both while lower_ has the type of ".C". The string is moved here
  // because exact_ has already taken its copy.
  lower_.insert_or_assign(lowerCopy(ext), std::move(stored));
}

bool ExtensionTable::loadGlobs2(std::string_view path) {
  return forEachLine(path, [this](std::string_view line) {
    // weight:type:glob[:flags...]
    std::array<std::string_view, 3> fields;
    std::size_t count = 0;
    std::string_view rest = line;
    // Stops after three fields, so flags after the glob are ignored. "50:text/css:*.css:cs" gives
    // the type "text/css" and the glob "*.css".
    while (count < 3) {
      std::size_t colon = rest.find(':');
      fields[count++] = rest.substr(0, colon);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    if (count < 3) return;
    auto [weight, type, glob] = fields;
    if (weight.empty() || weight.front() == '#') return;
    if (glob.size() < 3 || !glob.starts_with("*.")) return;
    // Drops the '*' and keeps the dot, as the table's keys begin with one: "*.tar.gz" is stored as
    // ".tar.gz".
    std::string_view ext = glob.substr(1);
    if (ext.find_first_of("?*[") != std::string_view::npos) return;
    if (hasExact(ext)) return;  // built-ins and earlier (heavier) lines win
    addEntry(ext, type);
  });
}

bool ExtensionTable::loadMimeTypes(std::string_view path) {
  return forEachLine(path, [this](std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && isSpace(line[i])) ++i;
      std::size_t start = i;
      while (i < line.size() && !isSpace(line[i])) ++i;
      if (i > start) fields.push_back(line.substr(start, i - start));
    }
    if (fields.size() < 2 || fields[0].front() == '#') return;
    std::string ext;
    for (std::size_t k = 1; k < fields.size(); ++k) {
      if (fields[k].front() == '#') break;
      ext.assign(".").append(fields[k]);
      // No hasExact check here, unlike in loadGlobs2: these lines replace built-in entries, and
      // later lines replace earlier ones. A line "text/css css scss" sets both ".css" and ".scss".
      addEntry(ext, fields[0]);
    }
  });
}

void ExtensionTable::loadHostDatabase(std::span<const std::string_view> globs2Files,
                                      std::span<const std::string_view> mimeTypesFiles) {
  // Opening is what counts: a file that opens but yields no entry still ends the search.
  for (std::string_view path : globs2Files)
    if (loadGlobs2(path)) return;
  for (std::string_view path : mimeTypesFiles) loadMimeTypes(path);
}

std::string_view ExtensionTable::lookup(std::string_view ext) const {
  // The result is a view into the table's own string, so it holds only until that entry is
  // reassigned or the table is destroyed.
  if (auto it = exact_.find(ext); it != exact_.end()) return it->second;
  char buf[32];
  std::string heap;
  std::string_view lowered;
  // Extensions of up to 32 bytes are folded on the stack without an allocation. Both buf and heap
  // outlive the search that reads lowered. ".HTML" misses in exact_ and is then found as ".html".
  if (ext.size() <= sizeof buf) {
    for (std::size_t i = 0; i < ext.size(); ++i) buf[i] = lowerAscii(ext[i]);
    lowered = std::string_view(buf, ext.size());
  } else {
    heap = lowerCopy(ext);
    lowered = heap;
  }
  if (auto it = lower_.find(lowered); it != lower_.end()) return it->second;
  return {};
}

std::string_view contentTypeByExtension(std::string_view ext) {
  static std::once_flag once;
  static ExtensionTable* table = nullptr;
  // Concurrent first callers wait here until the table is loaded. Nothing changes it afterwards,
  // so lookups need no lock and the views they return stay valid.
  std::call_once(once, [] {
    // Never destroyed: lookups may still run on worker threads while the process exits.
    table = new ExtensionTable();
    table->loadHostDatabase(kGlobs2Files, kMimeTypesFiles);
  });
  return table->lookup(ext);
}

}  // namespace web
