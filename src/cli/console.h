#pragma once
// The console the command line writes to.

#include <cstddef>
#include <cstdio>

namespace brm::cli {

// Whether `stream` (stdin, stdout or stderr) is a terminal.
bool is_terminal(std::FILE* stream);

// Makes the console take UTF-8 and the progress line's escape sequences, and std::cout and
// std::cerr write their text to it as UTF-16 (cli/console_buffer.h). Only Windows needs it;
// elsewhere it does nothing.
void prepare_console();

// Writes `text` to the standard error unbuffered; safe inside a signal handler.
void write_err_now(const char* text, std::size_t size);

// While it lives, what is typed on the standard input is not shown (for the token), when the
// standard input is a terminal; otherwise it does nothing.
class HiddenInput {
public:
    HiddenInput();
    ~HiddenInput();
    HiddenInput(const HiddenInput&) = delete;
    HiddenInput& operator=(const HiddenInput&) = delete;

private:
    bool hidden_ = false;
    unsigned long saved_ = 0;  // the console mode on Windows, the local flags elsewhere
};

}  // namespace brm::cli
