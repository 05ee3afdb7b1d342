// The request context: the request, the response under way, the matched route's parameters, the
// cached form and query, and the answers a handler gives.
#pragma once
#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/request.hpp"
#include "http/response.hpp"
#include "tmpl/value.hpp"
#include "web/error.hpp"
#include "web/form.hpp"
#include "web/handler.hpp"

namespace web {

class App;

class Context {
 public:
  Context(App& app, http::Request& req, http::Response& res) : app_(&app), req_(&req), res_(&res) {}

  http::Request& request() { return *req_; }
  http::Response& response() { return *res_; }
  App& app() { return *app_; }

  // The value of a path parameter exactly as matched ("" when the route has none of that name).
  std::string_view param(std::string_view name) const;
  void setParams(std::vector<std::pair<std::string_view, std::string_view>> params);

  // The first form value under the name (body and query by their rules); "" when absent.
  // The first call parses the form, reading the body if it has to.
  asio::awaitable<std::string> formValue(std::string_view name);
  // The parsed query string (cached).
  const FormValues& query();

  // Rendered answer: renders into memory first; on failure writes nothing and returns the error.
  Error render(int code, std::string_view name, const tmpl::Value& data);
  // Text answer, "text/plain; charset=UTF-8".
  Error string(int code, std::string_view text);
  // Status-only answer.
  Error noContent(int code);
  // JSON answer of a pre-encoded body (Content-Type "application/json" unless one is set).
  Error jsonBlob(int code, std::string_view body);
  // Begins the response with `code` unless begun; a second status is logged at WARN (dropped).
  void writeHeader(int code);

 private:
  App* app_;
  http::Request* req_;
  http::Response* res_;
  std::vector<std::pair<std::string_view, std::string_view>> params_;
  std::optional<FormValues> form_;
  std::optional<FormValues> query_;
};

}  // namespace web
