// The web layer: route table, middleware, renderer, static directories, its logger, and serving.
#pragma once
#include <memory>
#include <string>
#include <string_view>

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

  void use(Middleware m);
  void setRenderer(Renderer r);
  const Renderer& renderer() const;
  // Registers "GET" prefix + "*" serving the directory.
  void addStatic(std::string_view prefix, std::string_view dir);
  void add(std::string_view method, std::string_view path, HandlerFunc h);

  // Prints the banner, listens on the address, prints the started line and serves. Returns the
  // text of the error that ended serving.
  std::string start(std::string_view address);

  Logger& logger();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The request logger middleware with its default settings.
Middleware requestLogger();

}  // namespace web
