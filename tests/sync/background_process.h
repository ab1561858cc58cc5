#pragma once
// A program the flow tests start beside themselves and kill, as a player's PC would see a game
// already running or a client ended by force (background_process_{posix,windows}.cpp).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace brm::test {

class BackgroundProcess {
public:
    // Starts argv[0] (a path) with the other arguments, in this process's environment and
    // folder, with no shell. Fails the current test (started() is then false) when it cannot.
    explicit BackgroundProcess(const std::vector<std::string>& argv);
    // Kills it if it still runs, and waits for its end.
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    bool started() const { return id_ != -1; }
    // Kills it and waits for its end; true when the kill ended it, false when it had ended
    // already (or never started).
    bool kill();

private:
    std::intptr_t id_ = -1;  // the process id on POSIX, the process handle on Windows
};

// The path of the running test executable.
std::filesystem::path own_executable();

// This process's id, for names no parallel run shares.
unsigned long own_process_id();

}  // namespace brm::test
