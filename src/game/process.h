#pragma once
// The few process operations the game control needs, one implementation per OS
// (process_posix.cpp, process_windows.cpp, picked in CMake). No function goes through a shell:
// every text of a command reaches the program as one argument.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brm::valheim::os {

// What a console command printed on its standard output, and how it ended.
struct CommandOutput {
    std::string out;
    int exit_code = 0;
};

// Runs cmd[0] with the arguments that follow it, without a console window, with an empty
// standard input, its standard output captured and its error output discarded. A command that
// is still running after `limit` is ended (on POSIX with its whole process group). Returns
// nullopt when the command could not be started or was ended for exceeding the limit; never
// throws for the command's own failures. Thread-safe.
std::optional<CommandOutput> run_capture(const std::vector<std::string>& cmd,
                                         std::chrono::milliseconds limit);

// Starts cmd[0] with the arguments that follow it as an independent process: working folder
// `cwd`, the current environment, standard streams not redirected, no other open handle or
// descriptor passed on, its own session where the system has one, not waited for. The caller
// keeps no handle on it (on POSIX it is reaped in the background, so it never lingers as a
// zombie). Throws FsError with the system's reason when the program cannot be started.
// Thread-safe.
void start_detached(const std::vector<std::string>& cmd, const std::filesystem::path& cwd);

// A listing of the processes whose image name is one of `images` (letter case ignored), as
// text that holds the image name once per such process and nothing else that could contain
// it; nullopt when the listing failed or took longer than `limit`. Windows asks "tasklist"
// once per image; Linux reads /proc, matching the process's name and the last component of its
// first argument (so a game run under a Windows compatibility layer is found too), skipping
// zombies and every process of another user (the owner of /proc/PID is not this process's
// real user). Thread-safe.
std::optional<std::string> list_processes(const std::vector<std::string>& images,
                                          std::chrono::milliseconds limit);

#ifndef _WIN32
// The first file called `name` in the folders of the PATH variable that may be executed;
// nullopt when there is none.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

// The same listing for the processes of the user `owner`.
std::optional<std::string> list_processes_of(unsigned owner, const std::vector<std::string>& images,
                                             std::chrono::milliseconds limit);
#endif

}  // namespace brm::valheim::os
