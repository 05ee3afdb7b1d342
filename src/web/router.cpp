// The route table as a prefix tree: static children split at common prefixes, at most one
// parameter child and one wildcard child per node; matching backs up through them in that order.
#include "web/router.hpp"

#include <algorithm>
#include <array>

#include "text/percent.hpp"

namespace web {

struct Router::Node {
  std::string prefix;  // static text consumed by this node (empty for parameter and wildcard)
  std::vector<std::unique_ptr<Node>> statics;
  std::unique_ptr<Node> param;
  std::unique_ptr<Node> any;
  std::vector<std::unique_ptr<Route>> routes;  // the routes of the pattern that ends here
  std::string allow;
};

namespace {

using Node = Router::Node;

constexpr std::array<std::string_view, 10> kAllowOrder = {
    "CONNECT", "DELETE", "GET", "HEAD", "PATCH", "POST", "PROPFIND", "PUT", "TRACE", "REPORT"};

void rebuildAllow(Node& n) {
  n.allow = "OPTIONS";
  for (std::string_view m : kAllowOrder) {
    for (const auto& r : n.routes) {
      if (r->method == m) {
        n.allow += ", ";
        n.allow += m;
        break;
      }
    }
  }
  // "OPTIONS" stands first once, whether or not a route has it.
  for (const auto& r : n.routes) {
    if (r->method != "OPTIONS" &&
        std::find(kAllowOrder.begin(), kAllowOrder.end(), r->method) == kAllowOrder.end()) {
      n.allow += ", ";
      n.allow += r->method;
    }
  }
}

// Walks (and grows) the static children of `n` along `s`, splitting a child whose prefix only
// partly agrees with `s`; returns the node where `s` ends.
Node* insertStatic(Node* n, std::string_view s) {
  while (!s.empty()) {
    std::unique_ptr<Node>* slot = nullptr;
    for (auto& c : n->statics) {
      if (c->prefix[0] == s[0]) {
        slot = &c;
        break;
      }
    }
    if (!slot) {
      auto child = std::make_unique<Node>();
      child->prefix = std::string(s);
      n->statics.push_back(std::move(child));
      return n->statics.back().get();
    }
    Node* child = slot->get();
    std::size_t l = 0;
    while (l < child->prefix.size() && l < s.size() && child->prefix[l] == s[l]) ++l;
    if (l < child->prefix.size()) {
      auto upper = std::make_unique<Node>();
      upper->prefix = child->prefix.substr(0, l);
      child->prefix.erase(0, l);
      upper->statics.push_back(std::move(*slot));
      *slot = std::move(upper);
      child = slot->get();
    }
    n = child;
    s.remove_prefix(l);
  }
  return n;
}

Node* childOf(std::unique_ptr<Node>& slot) {
  if (!slot) slot = std::make_unique<Node>();
  return slot.get();
}

// One search: the values taken so far stand in `params` (names are filled in at the end).
struct Search {
  std::string_view method;
  std::string_view path;
  Params& params;
  const Route* found = nullptr;
  const Node* firstMatch = nullptr;  // the first pattern matching the whole path, any method

  bool endsHere(const Node& n) {
    if (n.routes.empty()) return false;
    for (const auto& r : n.routes) {
      if (r->method == method) {
        found = r.get();
        return true;
      }
    }
    if (!firstMatch) firstMatch = &n;
    return false;
  }

  bool take(const Node& n, std::string_view value) {
    params.emplace_back(std::string_view(), value);
    if (endsHere(n)) return true;
    params.pop_back();
    return false;
  }

  // Below `n`, with path[0, pos) consumed.
  bool below(const Node& n, std::size_t pos) {
    if (pos == path.size()) {
      if (endsHere(n)) return true;
      return n.any && take(*n.any, path.substr(pos));
    }
    for (const auto& s : n.statics) {
      if (s->prefix[0] == path[pos]) {
        if (path.substr(pos).starts_with(s->prefix) && below(*s, pos + s->prefix.size()))
          return true;
        break;
      }
    }
    if (n.param) {
      const Node& p = *n.param;
      // With more pattern after it, a parameter stops before the next "/".
      std::size_t end = path.size();
      if (!p.statics.empty()) end = std::min(path.find('/', pos), path.size());
      if (end > pos) {
        params.emplace_back(std::string_view(), path.substr(pos, end - pos));
        if (below(p, end)) return true;
        params.pop_back();
      }
      // A parameter that ends its pattern takes the whole rest, "/" included.
      if (end < path.size() && take(p, path.substr(pos))) return true;
    }
    return n.any && take(*n.any, path.substr(pos));
  }
};

}  // namespace

Router::Router() : root_(std::make_unique<Node>()) {}
Router::~Router() = default;

void Router::add(std::string_view method, std::string_view pattern, HandlerFunc h) {
  std::string pat;
  if (pattern.empty() || pattern[0] != '/') pat = "/";
  pat += pattern;

  std::vector<std::string> names;
  Node* n = root_.get();
  std::size_t start = 0;
  for (std::size_t i = 0; i < pat.size();) {
    if (pat[i] == ':') {
      n = insertStatic(n, std::string_view(pat).substr(start, i - start));
      std::size_t end = std::min(pat.find('/', i), pat.size());
      names.push_back(pat.substr(i + 1, end - i - 1));
      n = childOf(n->param);
      i = start = end;
    } else if (pat[i] == '*') {
      // The wildcard takes the whole rest of a path, so nothing after it could ever match.
      n = insertStatic(n, std::string_view(pat).substr(start, i - start));
      names.emplace_back("*");
      n = childOf(n->any);
      start = pat.size();
      break;
    } else {
      ++i;
    }
  }
  n = insertStatic(n, std::string_view(pat).substr(std::min(start, pat.size())));

  for (auto& r : n->routes) {
    if (r->method == method) {
      r->pattern = pat;
      r->paramNames = std::move(names);
      r->handler = std::move(h);
      r->wrapped = nullptr;
      return;
    }
  }
  auto r = std::make_unique<Route>();
  r->method = std::string(method);
  r->pattern = std::move(pat);
  r->paramNames = std::move(names);
  r->handler = std::move(h);
  routes_.push_back(r.get());
  n->routes.push_back(std::move(r));
  rebuildAllow(*n);
}

RouteMatch Router::find(std::string_view method, std::string_view path, Params& params) const {
  params.clear();
  Search s{method, path, params};
  RouteMatch m;
  if (s.below(*root_, 0)) {
    m.kind = RouteMatch::Kind::Found;
    m.route = s.found;
    const auto& names = s.found->paramNames;
    for (std::size_t i = 0; i < params.size() && i < names.size(); ++i) params[i].first = names[i];
    return m;
  }
  params.clear();
  if (s.firstMatch) {
    m.kind = method == "OPTIONS" ? RouteMatch::Kind::Options : RouteMatch::Kind::MethodNotAllowed;
    m.allow = s.firstMatch->allow;
  }
  return m;
}

std::string_view routingPath(std::string_view path, std::string& decoded, std::string& scratch) {
  // Without an escape the decoded path is the path itself, and either outcome routes these bytes.
  if (path.find('%') == std::string_view::npos) return path;
  decoded.clear();
  if (!text::percentDecode(path, decoded, false)) return path;
  scratch.clear();
  text::appendCanonicalPath(scratch, decoded);
  if (scratch != path) return path;
  return decoded;
}

}  // namespace web
