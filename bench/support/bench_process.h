#pragma once
// What the transfer benchmarks share: pinning the run to N cores, timing a child process with
// its peak memory, the reference server in a process of its own (so that its memory and its
// threads are not counted as ours), and the single-core SHA-256 ceiling as openssl measures it.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace brm::bench {

using Clock = std::chrono::steady_clock;

// One finished child: wall time, peak resident memory, exit status and what it printed.
struct Run {
    double seconds = 0;
    long max_rss_kib = 0;
    int status = -1;
    std::string out;
};

// Runs `argv` (argv[0] looked up in PATH), waits for it and measures it. Throws when it could
// not start or did not exit with 0. The peak memory comes from GNU time in between: a child's
// own ru_maxrss starts from its parent's high-water mark (Linux keeps it across exec), so
// measured directly every child would seem at least as large as this benchmark.
inline Run run(std::vector<std::string> argv) {
    const auto rss_file =
        std::filesystem::temp_directory_path() / ("brm_bench_rss_" + std::to_string(::getpid()));
    argv.insert(argv.begin(), {"/usr/bin/time", "-f", "%M", "-o", rss_file.string()});
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const auto start = Clock::now();
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        throw std::runtime_error("no se pudo iniciar " + argv[0]);
    }
    Run r;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        r.out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (FILE* f = std::fopen(rss_file.c_str(), "r")) {
        if (std::fscanf(f, "%ld", &r.max_rss_kib) != 1)
            r.max_rss_kib = 0;
        std::fclose(f);
    }
    std::filesystem::remove(rss_file);
    if (r.status != 0)
        throw std::runtime_error(argv[5] + " terminó con " + std::to_string(r.status) + ": " +
                                 r.out);
    return r;
}

inline Run shell(const std::string& command) {
    return run({"sh", "-c", command});
}

// The value after `name` in the command line, or `fallback`.
inline std::string option(int argc, char** argv, const std::string& name,
                          const std::string& fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (argv[i] == name)
            return argv[i + 1];
    }
    return fallback;
}

// With "--cores N", runs this program again under `taskset -c 0-(N-1)`, so that it and every
// process it starts (curl, openssl, the server) share those N cores. Returns the core count
// in force (0: not pinned).
inline int pin_to_cores(int argc, char** argv) {
    const int cores = std::stoi(option(argc, argv, "--cores", "0"));
    if (cores <= 0 || std::getenv("BRM_BENCH_PINNED"))
        return cores;
    ::setenv("BRM_BENCH_PINNED", "1", 1);
    std::vector<std::string> all = {"taskset", "-c", "0-" + std::to_string(cores - 1)};
    for (int i = 0; i < argc; ++i)
        all.emplace_back(argv[i]);
    std::vector<char*> args;
    for (auto& a : all)
        args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp("taskset", args.data());
    std::perror("taskset");
    std::exit(1);
}

// The path of this executable, for running a measured part of the benchmark as a child.
inline std::string self_exe() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// brasmere-devserver on an existing data folder, in a process of its own; stopped (SIGTERM)
// when this object goes.
class ServerProcess {
public:
    ServerProcess(const std::filesystem::path& data, const std::vector<std::string>& extra = {}) {
        int fds[2];
        if (::pipe(fds) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        // Its request log would drown the figures.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> all = {BRM_DEVSERVER_EXE, "--data", data.string(), "--port", "0"};
        all.insert(all.end(), extra.begin(), extra.end());
        std::vector<char*> args;
        for (auto& a : all)
            args.push_back(a.data());
        args.push_back(nullptr);
        const int rc =
            posix_spawn(&pid_, BRM_DEVSERVER_EXE, &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0)
            throw std::runtime_error("no se pudo iniciar el servidor");
        FILE* out = ::fdopen(fds[0], "r");
        char line[512];
        const std::string prefix = "Escuchando en ";
        while (std::fgets(line, sizeof line, out)) {
            std::string text(line);
            if (text.rfind(prefix, 0) == 0) {
                url_ = text.substr(prefix.size());
                while (!url_.empty() && (url_.back() == '\n' || url_.back() == '\r'))
                    url_.pop_back();
                break;
            }
        }
        std::fclose(out);
        if (url_.empty())
            throw std::runtime_error("el servidor no dijo dónde escucha");
    }
    ~ServerProcess() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    const std::string& url() const { return url_; }

private:
    pid_t pid_ = -1;
    std::string url_;
};

// `openssl speed -evp sha256 -bytes 1048576` on one core, in MiB/s: the ceiling of any
// transfer that hashes what it moves.
inline double openssl_sha256_mib_s() {
    const Run r = run({"openssl", "speed", "-evp", "sha256", "-bytes", "1048576", "-seconds", "2"});
    // The last line: "sha256   1234567.89k" (thousands of bytes per second).
    const auto line_start = r.out.rfind('\n', r.out.size() >= 2 ? r.out.size() - 2 : 0);
    const std::string last = r.out.substr(line_start == std::string::npos ? 0 : line_start + 1);
    const auto k = last.rfind('k');
    const auto space = last.rfind(' ', k);
    if (k == std::string::npos || space == std::string::npos)
        throw std::runtime_error("no entiendo la salida de openssl speed: " + last);
    return std::stod(last.substr(space + 1, k - space - 1)) * 1000.0 / (1024.0 * 1024.0);
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace brm::bench
