// Stack traces: the trace in the line of a crashed handler, and the dump of every serving
// thread's stack on SIGQUIT.
#pragma once
#include <cstddef>
#include <string>

namespace http {

// Appends a trace of the calling thread's stack, one frame a line, at most `maxBytes`.
void appendStackTrace(std::string& out, std::size_t maxBytes);

// Installs the SIGQUIT handler (once): it writes the stack of every registered thread to
// standard error and ends the process with status 2. SIGINT, SIGTERM and SIGHUP keep their
// default action.
void installQuitHandler();

// Lists the calling thread in the SIGQUIT dump.
void registerThreadForDump();

}  // namespace http
