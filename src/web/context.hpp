// The request context: the request, the response under way, the matched route's parameters, the
// cached form and query, and the answers a handler gives.
#pragma once
// A standard header first: Asio's configuration depends on the library's macros being seen.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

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
  using Params = std::vector<std::pair<std::string_view, std::string_view>>;

  Context(App& app, http::Request& req, http::Response& res) : app_(&app), req_(&req), res_(&res) {}
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  http::Request& request() { return *req_; }
  const http::Request& request() const { return *req_; }
  http::Response& response() { return *res_; }
  const http::Response& response() const { return *res_; }
  App& app() { return *app_; }

  // The value of a path parameter exactly as matched ("" when the route has none of that name).
  std::string_view param(std::string_view name) const;
  void setParams(Params params) { params_ = std::move(params); }
  // Filled in place by routing; the values view the path that routing used.
  Params& params() { return params_; }
  // Holds the decoded path when routing uses it, so that parameter values can view it.
  std::string& routingBuffer() { return decodedPath_; }
  // The Allow text of the matched pattern, for the 405 and OPTIONS answers.
  std::string_view allow() const { return allow_; }
  void setAllow(std::string_view allow) { allow_ = allow; }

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
  // Sets Content-Type unless the response already has a non-empty one.
  void defaultContentType(std::string_view type);

  App* app_;
  http::Request* req_;
  http::Response* res_;
  Params params_;
  std::string_view allow_;
  std::string decodedPath_;
  std::optional<FormValues> form_;
  std::optional<FormValues> query_;
};

}  // namespace web
