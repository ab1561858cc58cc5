#pragma once
// What the executable needs from the operating system before start-up: its arguments, and a
// way to show a start-up failure where no console is seen.

#include <string>
#include <vector>

namespace brm::app {

// The command-line arguments after the program name, in UTF-8 and exactly as given. On
// Windows they are read again from the UTF-16 command line (argv holds them in the ANSI code
// page); elsewhere they are argv[1..argc-1].
std::vector<std::string> arguments(int argc, char** argv);

// Shows the Spanish start-up failure `message` to the user: a message box on Windows, where
// the program has no console; nothing elsewhere, where start-up has printed it on stderr.
void report_failure(const std::string& message);

}  // namespace brm::app
