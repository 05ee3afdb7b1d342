// The one writer of standard output: every line is handed over whole in one write(2), and the
// writes are serialised, so lines never split or interleave.
#pragma once
#include <string_view>

namespace text {

// Writes the bytes with write(2) (looping over partial writes), under one process-wide mutex
// unless standard output is a regular file, whose writes the kernel serialises itself.
// Returns false when a write failed. SIGPIPE keeps its default, so a closed pipe ends the process.
bool writeStdout(std::string_view bytes);

// Whether standard output is a terminal (the TCGETS query succeeds on fd 1).
bool stdoutIsTerminal();

}  // namespace text
