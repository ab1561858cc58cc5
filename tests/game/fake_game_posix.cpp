#include <sys/prctl.h>
#include <unistd.h>

#include <spawn.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "fake_game.h"

extern char** environ;

namespace fs = std::filesystem;

namespace brm::fake_game {

namespace {

// The copy first drops the image name, so that the game looks gone during the gap.
int gap_then_become_game(char** argv) {
    prctl(PR_SET_NAME, "brm-gap", 0, 0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[2])));
    std::string self = argv[4];
    std::string stay = argv[3];
    char* args[] = {self.data(), const_cast<char*>("--stay"), stay.data(), nullptr};
    execv(self.c_str(), args);
    return 127;
}

}  // namespace

std::string open_descriptors() {
    std::string fds;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(e.path().filename().string());
        if (fd <= 2)
            continue;
        std::error_code ec;
        const auto target = fs::read_symlink(e.path(), ec).string();
        if (target.rfind("/proc/", 0) == 0 && target.find("/fd") != std::string::npos)
            continue;  // the listing's own descriptor
        fds += std::to_string(fd) + "=" + target + ";";
    }
    return fds;
}

std::string own_session() {
    return getsid(0) == getpid() ? "yes" : "no";
}

std::string utf8(const fs::path& path) {
    return path.string();
}

int hand_over(const std::string& gap_ms, const std::string& later_ms, int code) {
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string gap = gap_ms, later = later_ms;
    char* args[] = {const_cast<char*>("brm-gap"),
                    const_cast<char*>("--gap"),
                    gap.data(),
                    later.data(),
                    self.data(),
                    nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, args, environ) != 0)
        return 126;
    return code;
}

}  // namespace brm::fake_game

int main(int argc, char** argv) {
    if (argc >= 5 && std::string(argv[1]) == "--gap")
        return brm::fake_game::gap_then_become_game(argv);
    return brm::fake_game::run(std::vector<std::string>(argv + 1, argv + argc));
}
