// Listening, the accept loop and the worker event loops.
#include "http/server.hpp"

namespace http {

std::string serve(const ServerOptions& options, Handler handler) {
  (void)options;
  (void)handler;
  return "listen tcp " + options.address + ": not implemented";
}

}  // namespace http
