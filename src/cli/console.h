#pragma once
// The console the command line writes to.

#include <cstdio>

namespace brm::cli {

// Whether `stream` (stdin, stdout or stderr) is a terminal.
bool is_terminal(std::FILE* stream);

// Makes the console take UTF-8 and the progress line's escape sequences. Only Windows needs
// it; elsewhere it does nothing.
void prepare_console();

}  // namespace brm::cli
