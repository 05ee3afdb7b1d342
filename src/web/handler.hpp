// Handler, middleware and renderer forms of the web layer.
#pragma once
// A standard header first: Asio's configuration depends on the library's macros being seen.
#include <functional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "tmpl/value.hpp"
#include "web/error.hpp"

namespace web {

class Context;

using HandlerFunc = std::function<asio::awaitable<Error>(Context&)>;
using Middleware = std::function<HandlerFunc(HandlerFunc)>;
// Renders the named template with the data into `out`; returns the engine's error, if any.
using Renderer =
    std::function<Error(std::string& out, std::string_view name, const tmpl::Value& data, Context&)>;

}  // namespace web
