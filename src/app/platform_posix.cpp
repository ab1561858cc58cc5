#include "app/platform.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace brm::app {

std::vector<std::string> arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void report_failure(const std::string&) {
    // Start-up has written the message on stderr, which a terminal or the desktop's log shows.
}

void attach_console() {
    // A program started from a terminal prints there already.
}

void leave(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::quick_exit(status);
}

}  // namespace brm::app
