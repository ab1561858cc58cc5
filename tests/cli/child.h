#pragma once
// `brasmere` as scripts and players run it: a child process with its own environment, its
// standard input fed from a text or a terminal of its own, both outputs captured. On Windows
// the terminal is a console of its own, and the outputs' CR LF line ends are read as LF.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brm::cli::test {

struct ChildRun {
    int status = -1;  // the exit status; -1 when it did not end by itself in time
    std::string out;  // standard output
    std::string err;  // standard error (with a terminal: what the terminal showed)
};

struct ChildOptions {
    // Added to (or, with nullopt, removed from) the test's environment.
    std::map<std::string, std::optional<std::string>> env;
    std::string input;      // written to the standard input, which is then closed
    bool terminal = false;  // standard input and error on a pseudo-terminal; `input` is typed
    std::chrono::milliseconds limit = std::chrono::seconds(60);
    // Sends Ctrl-C (SIGINT) this long after the start, when the child still runs.
    std::optional<std::chrono::milliseconds> interrupt_after;
    // Sends Ctrl-C (SIGINT) once the error output (the terminal; on Windows the console's
    // screen) shows this text.
    std::optional<std::string> interrupt_on;
};

// Runs the program at `exe` with `args` and waits for it (killing it after the limit).
ChildRun run_child(const std::string& exe, const std::vector<std::string>& args,
                   const ChildOptions& options);

}  // namespace brm::cli::test
