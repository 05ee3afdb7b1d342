// The application's records as the list page sees them, for the rendering benchmarks; they mirror
// the ones in cmd/main/main.cpp, which keeps its own in its one source file.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tmpl/value.hpp"

namespace bench {

struct Contact {
  std::string Name;
  std::string Email;
  std::int64_t Id;
};
struct Data {
  std::vector<Contact> Contacts;
};
struct FormData {
  std::map<std::string, std::string> Values;
  std::map<std::string, std::string> Errors;
};
struct Page {
  bench::Data Data;
  FormData Form;
};

// The seeds, then `extra` contacts like the ones the benchmark adds through POST.
inline Page makePage(int extra) {
  Page p;
  p.Data.Contacts.push_back({"Ada Lovelace", "ada@example.com", 1});
  p.Data.Contacts.push_back({"Alan Turing", "alan@example.com", 2});
  for (int i = 0; i < extra; ++i)
    p.Data.Contacts.push_back({"Bench Person " + std::to_string(i),
                               "added-" + std::to_string(i) + "@example.com", 3 + i});
  return p;
}

}  // namespace bench

template <>
struct tmpl::Record<bench::Contact> {
  static constexpr std::string_view name = "main.Contact";
  static constexpr tmpl::FieldInfo fields[] = {tmpl::field<&bench::Contact::Name>("Name"),
                                               tmpl::field<&bench::Contact::Email>("Email"),
                                               tmpl::field<&bench::Contact::Id>("Id")};
};
template <>
struct tmpl::Record<bench::Data> {
  static constexpr std::string_view name = "main.Data";
  static constexpr tmpl::FieldInfo fields[] = {tmpl::field<&bench::Data::Contacts>("Contacts")};
};
template <>
struct tmpl::Record<bench::FormData> {
  static constexpr std::string_view name = "main.FormData";
  static constexpr tmpl::FieldInfo fields[] = {tmpl::field<&bench::FormData::Values>("Values"),
                                               tmpl::field<&bench::FormData::Errors>("Errors")};
};
template <>
struct tmpl::Record<bench::Page> {
  static constexpr std::string_view name = "main.Page";
  static constexpr tmpl::FieldInfo fields[] = {tmpl::field<&bench::Page::Data>("Data"),
                                               tmpl::field<&bench::Page::Form>("Form")};
};
