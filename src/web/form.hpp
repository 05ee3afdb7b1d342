// Form values: URL-encoded text (query strings and bodies) and multipart/form-data bodies.
#pragma once
// A standard header first: standalone Asio picks its aligned allocation by a macro that only the
// standard library's configuration defines, and every file must pick the same.
#include <cstddef>
#include <memory>

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/request.hpp"

namespace web {

struct MultipartFiles;

// Name/value pairs in the order in which they stand; a name may repeat.
struct FormValues {
  std::vector<std::pair<std::string, std::string>> pairs;
  // Files uploaded in a multipart body, or null. Shared by copies; the temporary file that holds
  // the large ones is removed with the last copy, which the request context keeps to its end.
  std::shared_ptr<MultipartFiles> files;

  // The first value under the name, or nullptr.
  const std::string* first(std::string_view name) const;
  bool has(std::string_view name) const { return first(name) != nullptr; }
};

// Splits URL-encoded text at '&' and appends the decoded pairs: pairs holding ';', empty pairs
// and pairs with a bad escape are dropped; '+' is a blank.
void parseUrlEncoded(std::string_view text, FormValues& out);

// The most of a URL-encoded body that is read.
inline constexpr std::size_t kMaxUrlEncodedBody = 10u << 20;

// Reads the request's form: a URL-encoded body (POST, PUT, PATCH; up to 10 MiB) before the query,
// the query before a multipart body. Never fails: what cannot be read contributes nothing.
asio::awaitable<FormValues> readForm(http::Request& req);

}  // namespace web
