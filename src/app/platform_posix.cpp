#include "app/platform.h"

namespace brm::app {

std::vector<std::string> arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void report_failure(const std::string&) {
    // Start-up has written the message on stderr, which a terminal or the desktop's log shows.
}

}  // namespace brm::app
