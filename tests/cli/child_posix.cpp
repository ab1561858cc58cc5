#include "cli/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "support/child_process.h"

namespace brm::cli::test {
namespace {

void check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Reads the descriptors in `fds` into their texts until all are closed (true), the deadline
// passes (false) or, when given, `until` holds after a read (false); the closed ones leave the
// list.
bool drain(std::vector<std::pair<int, std::string*>>& fds,
           std::chrono::steady_clock::time_point deadline,
           const std::function<bool()>& until = {}) {
    while (!fds.empty()) {
        if (until && until())
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        std::vector<pollfd> polled;
        for (auto& [fd, text] : fds)
            polled.push_back({fd, POLLIN, 0});
        if (::poll(polled.data(), polled.size(), static_cast<int>(left.count())) < 0)
            continue;
        for (std::size_t i = polled.size(); i-- > 0;) {
            if (!polled[i].revents)
                continue;
            char buf[4096];
            const ssize_t n = ::read(polled[i].fd, buf, sizeof buf);
            if (n > 0) {
                fds[i].second->append(buf, static_cast<std::size_t>(n));
            } else {
                // A pseudo-terminal reports EIO once the child has closed its side.
                ::close(polled[i].fd);
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    return true;
}

}  // namespace

ChildRun run_child(const std::string& exe, const std::vector<std::string>& args,
                   const ChildOptions& options) {
    int in[2], out[2], err[2] = {-1, -1};
    check(::pipe(in) == 0 && ::pipe(out) == 0, "pipe");
    int master = -1;
    std::string slave_name;
    if (options.terminal) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        check(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0, "pty");
        slave_name = ::ptsname(master);
    } else {
        check(::pipe(err) == 0, "pipe");
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.terminal) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, slave_name.c_str(), O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, master);
    } else {
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, err[0]);
    }
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    for (int fd : {in[0], in[1], out[0], out[1], err[1]}) {
        if (fd > STDERR_FILENO)
            posix_spawn_file_actions_addclose(&actions, fd);
    }
    std::vector<std::string> argv_texts = {exe};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    const std::vector<brm::test::ChildProcess::EnvChange> changes(options.env.begin(),
                                                                   options.env.end());
    auto env_texts = brm::test::environment_with(changes);
    auto argv = brm::test::spawn_pointers(argv_texts);
    auto envp = brm::test::spawn_pointers(env_texts);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (err[1] >= 0)
        ::close(err[1]);
    if (rc != 0)
        throw std::runtime_error("no arrancó " + exe);

    ChildRun run;
    if (options.terminal) {
        ::close(in[1]);
        if (!options.input.empty())
            check(::write(master, options.input.data(), options.input.size()) >= 0, "write");
    } else {
        // Small inputs fit the pipe's buffer; a child that never reads them is fine.
        if (!options.input.empty())
            check(::write(in[1], options.input.data(), options.input.size()) >= 0, "write");
        ::close(in[1]);
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::pair<int, std::string*>> fds = {
        {out[0], &run.out}, {options.terminal ? master : err[0], &run.err}};
    bool ended = false;
    if (options.interrupt_after) {
        ended = drain(fds, start + *options.interrupt_after);
        if (!ended)
            ::kill(pid, SIGINT);
    }
    if (options.interrupt_on) {
        const std::string& text = *options.interrupt_on;
        bool shown = false;
        ended = drain(fds, start + options.limit,
                      [&] { return shown = run.err.find(text) != std::string::npos; });
        if (!ended && shown)
            ::kill(pid, SIGINT);
    }
    if (!ended)
        ended = drain(fds, start + options.limit);
    if (!ended)
        ::kill(pid, SIGKILL);
    for (auto& [fd, text] : fds)
        ::close(fd);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    if (ended && WIFEXITED(wstatus))
        run.status = WEXITSTATUS(wstatus);
    return run;
}

}  // namespace brm::cli::test
