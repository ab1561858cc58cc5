#pragma once
// What the executable needs from the operating system before start-up: its arguments, a way to
// show a start-up failure where no console is seen, and the console it was started from. One
// implementation per OS (platform_posix.cpp, platform_windows.cpp, picked in CMake).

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

// Lets what the program prints next reach the console it was started from. A Windows program
// of the GUI subsystem has no console of its own: it attaches to its parent's and points
// stdout and stderr there, each only where it leads nowhere (a file or a pipe it was given
// stays); std::cout and std::cerr then hand their UTF-8 text to a console as UTF-16, whatever
// its code page. Does nothing where the parent has no console, and nothing elsewhere. Call only
// right before printing a text after which the program ends: an attached program would be ended
// with that console's window.
void attach_console();

// Ends the program at once with `status`, after flushing stdout and stderr, without running
// static destructors: a closed window
// may leave a worker thread running (the game's wait, a download). The log must be flushed.
[[noreturn]] void leave(int status);

}  // namespace brm::app
