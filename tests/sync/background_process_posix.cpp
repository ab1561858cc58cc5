#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "background_process.h"

extern char** environ;

namespace brm::test {

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv) {
    std::vector<std::string> texts = argv;
    std::vector<char*> pointers;
    for (auto& t : texts)
        pointers.push_back(t.data());
    pointers.push_back(nullptr);
    pid_t pid = 0;
    const int rc =
        posix_spawn(&pid, texts.at(0).c_str(), nullptr, nullptr, pointers.data(), environ);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << argv.at(0) << ": error " << rc;
        return;
    }
    id_ = pid;
}

BackgroundProcess::~BackgroundProcess() {
    kill();
}

bool BackgroundProcess::kill() {
    if (id_ == -1)
        return false;
    const auto pid = static_cast<pid_t>(id_);
    id_ = -1;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

std::filesystem::path own_executable() {
    return std::filesystem::read_symlink("/proc/self/exe");
}

unsigned long own_process_id() {
    return static_cast<unsigned long>(::getpid());
}

}  // namespace brm::test
