// Media types as "Content-Type" and "Content-Disposition" carry them: the type and its parameters.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web {

struct MediaType {
  // Lower-cased, surrounding white space removed; empty when the header names no type.
  std::string type;
  // Parameter names lower-cased, values as given (quotes and escapes removed), in order.
  std::vector<std::pair<std::string, std::string>> params;
  // The parameters did not parse; `params` holds those before the fault.
  bool paramError = false;

  // The value of the parameter (name in lower case), or nullptr.
  const std::string* param(std::string_view name) const;
};

// The type is the text before the first ';'. A parameter repeated with two different values
// makes the whole header name no type.
MediaType parseMediaType(std::string_view header);

}  // namespace web
