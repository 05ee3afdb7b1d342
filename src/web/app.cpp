// The web layer's set-up and the road of every request.
#include "web/app.hpp"

#include <unistd.h>

#include <climits>

#include "text/output.hpp"
#include "web/banner.hpp"
#include "web/context.hpp"
#include "web/error_handler.hpp"
#include "web/router.hpp"
#include "web/static.hpp"

namespace web {
namespace {

// Turns the registered routes, one middleware and a renderer into the callable that the HTTP
// server runs for each request. handler() wraps every route's handler and the three fallback
// handlers in the middleware, once; handle() then routes a request, picks one wrapped handler and
// passes any error it returns to handleError. Routes and middleware must be in place before
// handler() first runs, because the wrapping is not repeated.
std::string currentDirectory() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return {};
  return buf;
}

asio::awaitable<Error> notFoundHandler(Context&) { co_return Error::notFound(); }

asio::awaitable<Error> methodNotAllowedHandler(Context& c) {
  c.response().headers().set("Allow", c.allow());
  co_return Error::methodNotAllowed();
}

// The 204 goes out here and noContent gives back an empty Error, so handle() does not call the
// error handler.
asio::awaitable<Error> optionsHandler(Context& c) {
  c.response().headers().add("Allow", c.allow());
  co_return c.noContent(204);
}

}  // namespace

struct App::Impl {
  std::string workingDir = currentDirectory();
  Logger logger{kShortName, text::stdoutIsTerminal()};
  Router router;
  Middleware middleware;
  Renderer renderer;
  HandlerFunc notFound, methodNotAllowed, options;  // inside the middleware chain
  // Set by the first handler() call; a later call reuses the wrapped handlers instead of building
  // them again.
  bool frozen = false;
};

App::App() : impl_(std::make_unique<Impl>()) {}
App::~App() = default;

void App::use(Middleware m) { impl_->middleware = std::move(m); }
void App::setRenderer(Renderer r) { impl_->renderer = std::move(r); }
const Renderer& App::renderer() const { return impl_->renderer; }
Logger& App::logger() { return impl_->logger; }
const std::string& App::workingDirectory() const { return impl_->workingDir; }

void App::addStatic(std::string_view prefix, std::string_view dir) {
  add("GET", std::string(prefix) + "*", staticDirectoryHandler(staticRoot(impl_->workingDir, dir)));
}

void App::add(std::string_view method, std::string_view path, HandlerFunc h) {
  impl_->router.add(method, path, std::move(h));
}

http::Handler App::handler() {
  Impl& im = *impl_;
  if (!im.frozen) {
    // The chain is built once here, so a request costs no wrapping of its own.
    auto wrap = [&](HandlerFunc h) { return im.middleware ? im.middleware(std::move(h)) : h; };
    im.router.forEachRoute([&](Route& r) { r.wrapped = wrap(r.handler); });
    im.notFound = wrap(notFoundHandler);
    im.methodNotAllowed = wrap(methodNotAllowedHandler);
    im.options = wrap(optionsHandler);
    im.frozen = true;
  }
  // The callable keeps a bare pointer to this App, so the App must outlive the server that holds
  // it.
  return [this](http::Request& req, http::Response& res) { return handle(req, res); };
}

asio::awaitable<void> App::handle(http::Request& req, http::Response& res) {
  Impl& im = *impl_;
  Context c(*this, req, res);
  // Routing never suspends, so one scratch buffer per thread serves every request on it.
  thread_local std::string scratch;
  std::string_view path = routingPath(req.path, c.routingBuffer(), scratch);
  RouteMatch m = im.router.find(req.method, path, c.params());
  // Starting from notFound means h points at a handler whatever the match says.
  const HandlerFunc* h = &im.notFound;
  switch (m.kind) {
    case RouteMatch::Kind::Found: h = &m.route->wrapped; break;
    case RouteMatch::Kind::MethodNotAllowed: h = &im.methodNotAllowed; break;
    case RouteMatch::Kind::Options: h = &im.options; break;
    case RouteMatch::Kind::NotFound: break;
  }
  // Must come before the chain runs, since the 405 and OPTIONS handlers read it through c.allow().
  c.setAllow(m.allow);
  // A failure of the chain itself (the request logger's lost line) goes to the error handler too.
  if (Error err = co_await (*h)(c)) handleError(err, c);
}

std::string App::start(std::string_view address) {
  bool colour = text::stdoutIsTerminal();
  text::writeStdout(bannerText(colour));
  http::ServerOptions opts;
  opts.address = std::string(address);
  opts.logPrefix = std::string(kShortName);
  opts.colour = colour;
  // Runs once the server reports its address, after start() has set everything up; colour is
  // captured by value.
  opts.onListening = [colour](const std::string& addr) {
    text::writeStdout(startedLine(addr, colour));
  };
  return http::serve(opts, handler());
}

}  // namespace web
