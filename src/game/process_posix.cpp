// POSIX process layer: posix_spawn (never a shell), /proc for the process list.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "core/errors.h"
#include "core/text.h"
#include "game/process.h"

extern char** environ;

namespace brm::valheim::os {
namespace {

using Clock = std::chrono::steady_clock;

// Owns the attribute and file-action objects of one posix_spawn call.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // The child starts with no blocked signal and the usual signals at their defaults, whatever
    // the client (or a test runner) has set for itself.
    void reset_signals(short flags) {
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD})
            sigaddset(&defaults, sig);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }

    // Descriptors from 3 up are closed in the child even when another thread opened one without
    // close-on-exec between our pipe and the spawn.
    void close_inherited() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    }
};

std::vector<char*> argv_of(const std::vector<std::string>& cmd) {
    std::vector<char*> argv;
    for (const auto& a : cmd)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

void close_fd(int fd) {
    if (fd >= 0)
        ::close(fd);
}

// Waits for `pid` until `deadline`; true with its exit code when it ended in time.
bool wait_until(pid_t pid, Clock::time_point deadline, int& exit_code) {
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        }
        if (r < 0 && errno != EINTR)
            return true;  // already reaped elsewhere: nothing to wait for
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void kill_and_reap(pid_t pid) {
    ::kill(-pid, SIGKILL);  // the command's whole process group, which it leads
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Reads `fd` until end of file or `deadline`; false when the deadline came first.
bool read_all(int fd, Clock::time_point deadline, std::string& out) {
    char buf[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return false;
        if (ready < 0)
            return true;  // an unusable pipe reads as its end
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return true;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The image of `wanted` (lower case) that the process in /proc/{dir} is alive and named
// after, or null.
const std::string* process_match(const std::filesystem::path& dir,
                                 const std::vector<std::string>& wanted) {
    // "pid (comm) S ...": the name may itself hold ")" and blanks, so the last ")" ends it.
    const std::string stat = read_text(dir / "stat");
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return nullptr;
    const char state = close + 2 < stat.size() ? stat[close + 2] : '?';
    if (state == 'Z' || state == 'X' || state == 'x')
        return nullptr;  // exited, not yet reaped

    // The kernel keeps at most 15 bytes of the name.
    const std::string comm = ascii_lower(stat.substr(open + 1, close - open - 1));
    for (const auto& image : wanted) {
        if (comm == image || (image.size() > 15 && comm == image.substr(0, 15)))
            return &image;
    }

    std::string arg0 = read_text(dir / "cmdline");
    arg0 = arg0.substr(0, arg0.find('\0'));
    const auto slash = arg0.find_last_of("/\\");
    if (slash != std::string::npos)
        arg0 = arg0.substr(slash + 1);
    arg0 = ascii_lower(arg0);
    for (const auto& image : wanted) {
        if (!arg0.empty() && arg0 == image)
            return &image;
    }
    return nullptr;
}

// Whether /proc/{dir} belongs to `owner`. The directory's owner is the process's user.
bool owned_by(const std::filesystem::path& dir, uid_t owner) {
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && st.st_uid == owner;
}

bool all_digits(const std::string& s) {
    if (s.empty())
        return false;
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

}  // namespace

std::optional<CommandOutput> run_capture(const std::vector<std::string>& cmd,
                                         std::chrono::milliseconds limit) {
    if (cmd.empty())
        return std::nullopt;
    const auto deadline = Clock::now() + limit;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;

    pid_t pid = 0;
    int rc = 0;
    {
        SpawnSetup s;
        posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&s.actions, fds[1], 1);
        posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0);
        s.close_inherited();
        // Its own process group, so that a command past its limit is ended with its children.
        posix_spawnattr_setpgroup(&s.attr, 0);
        s.reset_signals(POSIX_SPAWN_SETPGROUP);
        auto argv = argv_of(cmd);
        rc = ::posix_spawnp(&pid, cmd[0].c_str(), &s.actions, &s.attr, argv.data(), environ);
    }
    close_fd(fds[1]);
    if (rc != 0) {
        close_fd(fds[0]);
        return std::nullopt;
    }

    CommandOutput result;
    const bool read_in_time = read_all(fds[0], deadline, result.out);
    close_fd(fds[0]);
    if (!read_in_time || !wait_until(pid, deadline, result.exit_code)) {
        kill_and_reap(pid);
        return std::nullopt;
    }
    return result;
}

void start_detached(const std::vector<std::string>& cmd, const std::filesystem::path& cwd) {
    if (cmd.empty())
        throw FsError("No se pudo iniciar el programa: falta la ruta.");
    // The child changes folder before it runs the program, so a relative path would be read
    // from `cwd`; the caller means its own folder (as on Windows).
    std::filesystem::path program = cmd[0];
    if (!cwd.empty() && program.is_relative()) {
        std::error_code ec;
        auto absolute = std::filesystem::absolute(program, ec);
        if (!ec)
            program = std::move(absolute);
    }
    pid_t pid = 0;
    int rc = 0;
    {
        SpawnSetup s;
        if (!cwd.empty())
            posix_spawn_file_actions_addchdir_np(&s.actions, cwd.c_str());
        s.close_inherited();
        s.reset_signals(POSIX_SPAWN_SETSID);
        auto argv = argv_of(cmd);
        rc = ::posix_spawn(&pid, program.c_str(), &s.actions, &s.attr, argv.data(), environ);
    }
    if (rc != 0) {
        throw fs_error("No se pudo iniciar", cmd[0], std::error_code(rc, std::generic_category()));
    }
    // Nobody waits for the program, so a thread of its own reaps it once it exits; otherwise it
    // would stay as a zombie still named like the game.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

std::optional<std::filesystem::path> find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path || name.empty() || name.find('/') != std::string::npos)
        return std::nullopt;
    const std::string folders = path;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = folders.find(':', begin);
        const std::string folder = folders.substr(begin, end - begin);
        // An empty entry means the current folder, which is never searched here.
        if (!folder.empty()) {
            const std::filesystem::path candidate = std::filesystem::path(folder) / name;
            std::error_code ec;
            if (std::filesystem::is_regular_file(candidate, ec) &&
                ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (end == std::string::npos)
            return std::nullopt;
        begin = end + 1;
    }
}

std::optional<std::string> list_processes(const std::vector<std::string>& images,
                                          std::chrono::milliseconds limit) {
    // Another user's game (a shared PC, a second session) is not this player's.
    return list_processes_of(::getuid(), images, limit);
}

std::optional<std::string> list_processes_of(unsigned owner, const std::vector<std::string>& images,
                                             std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::vector<std::string> wanted;
    for (const auto& image : images)
        wanted.push_back(ascii_lower(image));
    std::error_code ec;
    std::filesystem::directory_iterator it("/proc", ec), end;
    if (ec)
        return std::nullopt;
    std::string out;
    for (; it != end; it.increment(ec)) {
        if (ec)
            return std::nullopt;
        if (Clock::now() > deadline)
            return std::nullopt;
        const std::string pid = it->path().filename().string();
        if (!all_digits(pid))
            continue;
        // A process may end while we read it; its files then read as empty and do not match.
        const std::string* image = process_match(it->path(), wanted);
        if (image && owned_by(it->path(), static_cast<uid_t>(owner)))
            out += "\"" + *image + "\",\"" + pid + "\"\n";
    }
    return out;
}

}  // namespace brm::valheim::os
