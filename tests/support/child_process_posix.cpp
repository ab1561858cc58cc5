// The child process on POSIX: posix_spawn, a pipe read with poll, waitpid.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "support/child_process.h"

extern char** environ;

namespace brm::test {
namespace {

using Clock = std::chrono::steady_clock;

int status_code(int raw) {
    if (WIFEXITED(raw))
        return WEXITSTATUS(raw);
    return 128 + WTERMSIG(raw);
}

}  // namespace

struct ChildProcess::Os {
    int out = -1;  // the read end of its standard output
};

std::vector<std::string> environment_with(const std::vector<ChildProcess::EnvChange>& changes) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos)
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value)
            vars[name] = *value;
        else
            vars.erase(name);
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : vars)
        out.push_back(name + "=" + value);
    return out;
}

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<EnvChange> env,
                           std::string cwd, bool with_stderr)
    : os_(std::make_unique<Os>()) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (with_stderr)
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    auto envs = environment_with(env);
    auto args = spawn_pointers(argv);
    auto envp = spawn_pointers(envs);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    os_->out = fds[0];
    if (rc != 0) {
        ADD_FAILURE() << "no arranca " << argv[0] << ": " << std::strerror(rc);
        return;
    }
    pid_ = pid;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int raw = 0;
        ::waitpid(pid_, &raw, 0);
    }
    if (os_->out >= 0)
        ::close(os_->out);
}

bool ChildProcess::read_more(std::chrono::milliseconds timeout) {
    if (os_->out < 0)
        return false;
    pollfd p{os_->out, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
        return true;  // nothing yet
    char chunk[4096];
    const ssize_t n = ::read(os_->out, chunk, sizeof chunk);
    if (n <= 0)
        return false;  // the end of its output
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (status_ || pid_ <= 0)
        return status_;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int raw = 0;
        const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) {
            status_ = status_code(raw);
            return status_;
        }
        if (Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void ChildProcess::kill(int signal) {
    if (pid_ > 0 && !status_)
        ::kill(pid_, signal);
}

}  // namespace brm::test
