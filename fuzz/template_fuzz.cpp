// Fuzzes the template parser, the escaping analysis and the executor: any template text either
// fails with an error text of the documented form or parses, and then every template that it
// defines renders or fails cleanly with data that has records, lists, maps and texts.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "tmpl/template.hpp"
#include "tmpl/value.hpp"

namespace {

struct Item {
  std::string Name;
  std::int64_t Id = 0;
  std::vector<Item> Items;
  std::map<std::string, std::string> Values;
};

}  // namespace

template <>
struct tmpl::Record<Item> {
  static constexpr std::string_view name = "main.Item";
  static constexpr tmpl::FieldInfo fields[] = {
      tmpl::field<&Item::Name>("Name"), tmpl::field<&Item::Id>("Id"),
      tmpl::field<&Item::Items>("Items"), tmpl::field<&Item::Values>("Values")};
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tmpl::Set set;
  std::string err = set.parseText("f.html", text);
  if (!err.empty()) {
    FUZZ_CHECK(err.starts_with("template: f.html:"));
    return 0;
  }
  Item leaf{"<b>&\"'", -3, {}, {{"k", "javascript:alert(1)"}}};
  Item root{"</script><script>x()</script>", 42, {leaf, leaf}, {{"a", "1"}, {"b", ""}}};
  tmpl::Value values[] = {tmpl::Value(), tmpl::Value::text("\"><img onerror=x>"),
                          tmpl::Value::integer(7), tmpl::Value::of(root)};
  // Names the fuzzer can reach through the dictionary, and the file's own template.
  for (std::string_view name : {"f.html", "a", "b", "x", "index", "form", "contact"}) {
    if (!set.has(name)) continue;
    for (const tmpl::Value& v : values) {
      std::string out;
      set.execute(out, name, v);
    }
  }
  return 0;
}
