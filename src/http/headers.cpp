// Header field list: case-insensitive lookup over a small vector (requests rarely carry many).
#include "http/headers.hpp"

#include <algorithm>

namespace http {

namespace {
// Keeps header fields in the order they were added and finds them by a linear scan that folds
// ASCII letters only, whatever the locale. Clearing moves fields to a spare list and adding takes
// them back, so a reused object seldom allocates for its strings. Pointers and views handed out
// refer to the stored strings and must not be kept across a change to the list.
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
}  // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

const std::string* Headers::get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (equalsIgnoreCase(f.name, name)) return &f.value;
  }
  return nullptr;
}

std::string_view Headers::value(std::string_view name) const {
  const std::string* v = get(name);
  // An absent field and one with an empty value look alike here; get tells them apart.
  return v != nullptr ? std::string_view(*v) : std::string_view();
}

std::size_t Headers::count(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(
      fields_.begin(), fields_.end(), [&](const HeaderField& f) { return equalsIgnoreCase(f.name, name); }));
}

void Headers::set(std::string_view name, std::string_view value) {
  auto it = std::find_if(fields_.begin(), fields_.end(),
                         [&](const HeaderField& f) { return equalsIgnoreCase(f.name, name); });
  if (it == fields_.end()) {
    add(name, value);
    return;
  }
  it->value.assign(value);
  // Later fields of the same name go; the first keeps its place.
  fields_.erase(std::remove_if(it + 1, fields_.end(),
                               [&](const HeaderField& f) { return equalsIgnoreCase(f.name, name); }),
                fields_.end());
}

void Headers::add(std::string_view name, std::string_view value) {
  if (spare_.empty()) {
    fields_.push_back(HeaderField{std::string(name), std::string(value)});
    return;
  }
  // Both strings are overwritten in full, so nothing of the old field survives but its capacity.
  HeaderField f = std::move(spare_.back());
  spare_.pop_back();
  f.name.assign(name);
  f.value.assign(value);
  fields_.push_back(std::move(f));
}

void Headers::clear() {
  // A response sets much the same few fields every time; a few spares are enough.
  constexpr std::size_t kSpares = 8;
  for (HeaderField& f : fields_) {
    // The limit counts spares left from before: with 3 still held and 10 fields, 5 move over and
    // the other 5 are freed below.
    if (spare_.size() == kSpares) break;
    spare_.push_back(std::move(f));
  }
  // Also discards the moved-from fields, whose contents are no longer defined.
  fields_.clear();
}

void Headers::remove(std::string_view name) {
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                               [&](const HeaderField& f) { return equalsIgnoreCase(f.name, name); }),
                fields_.end());
}

}  // namespace http
