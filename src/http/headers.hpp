// An ordered list of header fields with case-insensitive lookup by name.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace http {

bool equalsIgnoreCase(std::string_view a, std::string_view b);

struct HeaderField {
  std::string name;
  std::string value;
};

class Headers {
 public:
  // The first field of that name, or nullptr.
  const std::string* get(std::string_view name) const;
  // The value of the first field of that name, or "" when there is none.
  std::string_view value(std::string_view name) const;
  bool has(std::string_view name) const { return get(name) != nullptr; }
  std::size_t count(std::string_view name) const;
  // Replaces every field of that name by one field.
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value);
  void remove(std::string_view name);
  // Empties the list; the storage of its fields serves the fields added later.
  void clear();
  bool empty() const { return fields_.empty(); }

  const std::vector<HeaderField>& fields() const { return fields_; }
  std::vector<HeaderField>& fields() { return fields_; }

 private:
  std::vector<HeaderField> fields_;
  std::vector<HeaderField> spare_;  // cleared fields whose strings keep their storage
};

}  // namespace http
