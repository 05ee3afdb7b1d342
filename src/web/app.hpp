// The web layer: route table, middleware, renderer, static directories, its logger, and serving.
#pragma once
// A standard header first: Asio's configuration depends on the library's macros being seen.
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "http/server.hpp"
#include "web/handler.hpp"
#include "web/logger.hpp"

namespace web {

// The web layer's short name: the logger's prefix and the server error lines' prefix.
inline constexpr std::string_view kShortName = "contacts";

class App {
 public:
  // Notes the working directory and decides colour once (standard output a terminal or not).
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The one middleware, wrapped around every handler that routing chooses.
  void use(Middleware m);
  void setRenderer(Renderer r);
  const Renderer& renderer() const;
  // Registers "GET" prefix + "*" serving the directory.
  void addStatic(std::string_view prefix, std::string_view dir);
  void add(std::string_view method, std::string_view path, HandlerFunc h);

  // Prints the banner, listens on the address, prints the started line and serves. Returns the
  // text of the error that ended serving.
  std::string start(std::string_view address);

  // The road of every request, for the HTTP server: routing, the middleware chain around the
  // chosen handler, the error handler. Freezes the route table and the middleware: call it once
  // everything is registered, before serving.
  http::Handler handler();

  Logger& logger();
  // The working directory noted at creation ("" when it could not be determined).
  const std::string& workingDirectory() const;

 private:
  struct Impl;
  asio::awaitable<void> handle(http::Request& req, http::Response& res);
  std::unique_ptr<Impl> impl_;
};

// The request logger middleware with its default settings.
Middleware requestLogger();

}  // namespace web
