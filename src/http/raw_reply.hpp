// The fixed replies with which the server refuses a request head before routing.
#pragma once
#include <string_view>

#include "http/parser.hpp"

namespace http {

// The exact bytes sent for a refused head; the connection is closed after them.
std::string_view rawReply(ParseError e);

}  // namespace http
