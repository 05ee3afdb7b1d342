// Lexical path cleaning and the name check of static directories.
#include "web/static_path.hpp"

#include <vector>

#include "text/quote.hpp"

namespace web {

// Turns the decoded rest of a URL path into a name below a root and judges that name, by its text
// alone and without asking the file system. staticName drops one slash and lets cleanPath resolve
// the dots; validStaticName then refuses names that still point elsewhere, such as "../x".
std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> elems;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view e = path.substr(i, end - i);
    i = end + 1;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      // "a/../../b" drops a, keeps the second ".." and gives "../b"; "/a/../../b" gives "/b".
      if (!elems.empty() && elems.back() != "..") {
        elems.pop_back();
      } else if (!rooted) {
        elems.push_back(e);
      }
      continue;
    }
    elems.push_back(e);
  }
  std::string out;
  out.reserve(path.size());
  if (rooted) out += '/';
  for (std::size_t k = 0; k < elems.size(); ++k) {
    if (k) out += '/';
    out.append(elems[k]);
  }
  if (out.empty()) out.push_back('.');
  return out;
}

bool validStaticName(std::string_view name) {
  // A NUL would end the name early once it is passed on as a C string.
  if (!text::validUtf8(name) || name.find('\0') != std::string_view::npos) return false;
  if (name == ".") return true;
  std::size_t i = 0;
  while (true) {
    std::size_t end = name.find('/', i);
    std::string_view e = name.substr(i, end == std::string_view::npos ? end : end - i);
    if (e.empty() || e == "." || e == "..") return false;
    if (end == std::string_view::npos) return true;
    i = end + 1;
  }
}

std::string staticName(std::string_view decodedRest) {
  // Only one slash goes: "//x" stays "/x", which validStaticName refuses.
  if (decodedRest.starts_with('/')) decodedRest.remove_prefix(1);
  return cleanPath(decodedRest);
}

}  // namespace web
