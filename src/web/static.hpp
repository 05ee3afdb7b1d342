// Static directories: the handler that maps the rest of a path below a root to a file.
#pragma once
#include <string>
#include <string_view>

#include "http/request.hpp"
#include "http/response.hpp"
#include "web/error.hpp"
#include "web/handler.hpp"

namespace web {

// The root of a static directory: the cleaned name joined to the working directory noted when the
// web layer was created (the name alone when that was unknown).
std::string staticRoot(std::string_view workingDirectory, std::string_view dir);

// The handler of the route prefix + "*" for the directory at `root`.
HandlerFunc staticDirectoryHandler(std::string root);

// The handler's work for one request, given the wildcard's value as matched: a redirect or the
// file reply (no error), the not-found error, or a plain error.
Error serveStatic(const std::string& root, std::string_view rest, const http::Request& req,
                  http::Response& res);

}  // namespace web
