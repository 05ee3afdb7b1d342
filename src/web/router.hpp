// The route table: patterns with static text, ":name" parameters and a trailing "*" wildcard,
// matched static first, then parameter, then wildcard, backing up when a choice leads nowhere.
// Built before serving starts; read without locks afterwards.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/handler.hpp"

namespace web {

using Params = std::vector<std::pair<std::string_view, std::string_view>>;

struct Route {
  std::string method;
  std::string pattern;                  // as registered, with the leading "/" added
  std::vector<std::string> paramNames;  // in the order they stand; "*" for the wildcard
  HandlerFunc handler;
  HandlerFunc wrapped;  // the handler inside the middleware chain (set before serving)
};

struct RouteMatch {
  enum class Kind { Found, NotFound, MethodNotAllowed, Options };
  Kind kind = Kind::NotFound;
  const Route* route = nullptr;  // Found
  std::string_view allow;        // MethodNotAllowed, Options: the pattern's Allow text
};

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Registers (or replaces) the handler for method + pattern.
  void add(std::string_view method, std::string_view pattern, HandlerFunc h);

  // Matches the method and the path used for routing. On Found, `params` holds the pattern's
  // parameter names with the matched pieces of `path` (views into it); otherwise it is empty.
  RouteMatch find(std::string_view method, std::string_view path, Params& params) const;

  // Every registered route, for wrapping the handlers once before serving.
  template <class F>
  void forEachRoute(F&& f) {
    for (Route* r : routes_) f(*r);
  }

  struct Node;  // a node of the prefix tree (defined with the matcher)

 private:
  std::unique_ptr<Node> root_;
  std::vector<Route*> routes_;
};

// The path that routing matches: the percent-decoded path, unless encoding it canonically does not
// give back `path` byte for byte (or it does not decode), in which case `path` itself. The result
// views either `path` or `decoded`, which serves as the buffer; `scratch` is a work buffer.
std::string_view routingPath(std::string_view path, std::string& decoded, std::string& scratch);

}  // namespace web
