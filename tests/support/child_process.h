#pragma once
// A real child process for tests that need more than one process: started without a shell,
// its standard output read through a pipe, waited for with a time limit.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brm::test {

class ChildProcess {
public:
    // An environment change: set the variable to the text, or unset it with nullopt.
    using EnvChange = std::pair<std::string, std::optional<std::string>>;

    // Starts argv[0] (a path) with the other arguments, in this process's environment changed by
    // `env`, in the folder `cwd` when not empty. Standard error joins the output read here with
    // `with_stderr`, else stays this process's. Fails the current test (and leaves pid() at -1)
    // when the program cannot start.
    explicit ChildProcess(std::vector<std::string> argv, std::vector<EnvChange> env = {},
                          std::string cwd = {}, bool with_stderr = false);
    // Ends a child that still runs (SIGKILL, or at once on Windows) and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of its standard output without the line break; nullopt at the end of the
    // output or when no whole line came within `timeout`.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    // Everything it writes until the end of its output or `timeout`.
    std::string read_all(std::chrono::milliseconds timeout);
    // Its exit status once it has ended within `timeout` (128 + n when signal n ended it);
    // nullopt while it still runs.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // Sends `signal` to it. Windows has no signals: there the child ends at once, with the exit
    // status a POSIX child gets from that signal (128 + signal).
    void kill(int signal);
    // Its process id; -1 when it did not start.
    int pid() const { return pid_; }

private:
    struct Os;  // the system's handles: child_process_{posix,windows}.cpp
    // Appends what the child writes within `timeout` to buffer_; false at the end of its output
    // (or when it has none).
    bool read_more(std::chrono::milliseconds timeout);

    int pid_ = -1;
    std::unique_ptr<Os> os_;
    std::string buffer_;
    std::optional<int> status_;
};

// This process's environment changed by `changes`, as "NAME=value" texts in name order (on
// Windows, whose names ignore case, a change replaces the variable in any case), UTF-8.
std::vector<std::string> environment_with(const std::vector<ChildProcess::EnvChange>& changes);

// The null-ended array of pointers into `texts` that posix_spawn takes for argv and envp; valid
// while `texts` is unchanged.
std::vector<char*> spawn_pointers(std::vector<std::string>& texts);

}  // namespace brm::test
