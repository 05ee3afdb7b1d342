// Record types shaped like the application's, for the template engine's tests.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tmpl/value.hpp"

namespace tmpltest {

// Defines plain structs and, for each, a tmpl::Record specialisation that ties the field names
// used in templates to the members behind them. A Page holds the contact list and a form with two
// text maps, which templates reach as .Data.Contacts or .Form.Values. The specialisations stand
// outside tmpltest, after the structs they describe.
struct Contact {
  std::string Name;
  std::string Email;
  std::int64_t Id = 0;
};

struct Data {
  std::vector<Contact> Contacts;
};

struct FormData {
  // An ordered map, so a range over it meets the keys in sorted order.
  std::map<std::string, std::string> Values;
  std::map<std::string, std::string> Errors;
};

struct Page {
  // The type is qualified because the member has the same name and would otherwise change what
  // that name means inside the struct.
  tmpltest::Data Data;
  FormData Form;
};

}  // namespace tmpltest

template <>
struct tmpl::Record<tmpltest::Contact> {
  // This text, not the C++ name, appears in the expected error texts as the record's type.
  static constexpr std::string_view name = "main.Contact";
  static constexpr tmpl::FieldInfo fields[] = {tmpl::field<&tmpltest::Contact::Name>("Name"),
                                               tmpl::field<&tmpltest::Contact::Email>("Email"),
                                               tmpl::field<&tmpltest::Contact::Id>("Id")};
};
template <>
struct tmpl::Record<tmpltest::Data> {
  static constexpr std::string_view name = "main.Data";
  static constexpr tmpl::FieldInfo fields[] = {
      tmpl::field<&tmpltest::Data::Contacts>("Contacts")};
};
template <>
struct tmpl::Record<tmpltest::FormData> {
  static constexpr std::string_view name = "main.FormData";
  static constexpr tmpl::FieldInfo fields[] = {tmpl::field<&tmpltest::FormData::Values>("Values"),
                                               tmpl::field<&tmpltest::FormData::Errors>("Errors")};
};
template <>
struct tmpl::Record<tmpltest::Page> {
  static constexpr std::string_view name = "main.Page";
  static constexpr tmpl::FieldInfo fields[] = {tmpl::field<&tmpltest::Page::Data>("Data"),
                                               tmpl::field<&tmpltest::Page::Form>("Form")};
};
