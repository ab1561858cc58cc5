#pragma once
// brasmere-server as a child process: one command run to its end, or `servir` on a port the
// system picks, for the tests that drive the operators' program from outside.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace brm::devserver::test {

struct Ran {
    int status = -1;
    std::string out;  // stdout and stderr together
};

// Runs `brasmere-server {args}` to its end.
inline Ran run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{BRM_SERVER_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    brm::test::ChildProcess child(argv, {}, {}, /*with_stderr=*/true);
    Ran r;
    r.out = child.read_all(std::chrono::seconds(60));
    r.status = child.wait(std::chrono::seconds(60)).value_or(-1);
    return r;
}

// The token that `usuario agregar` or `token emitir` printed.
inline std::string token_in(const std::string& out) {
    std::smatch m;
    return std::regex_search(out, m, std::regex("token: ([0-9a-f]{64})")) ? m[1].str() : "";
}

// `servir` on a free port in a child, until stop() (SIGTERM) or kill().
struct Serving {
    brm::test::ChildProcess child;
    std::string first_line;
    int port = 0;  // from the line that tells where it listens; 0 when it did not start
    bool stopped = false;

    explicit Serving(const std::filesystem::path& data)
        : child({BRM_SERVER_EXE, "servir", "--datos", data.string(), "--puerto", "0"}) {
        first_line = child.read_line(std::chrono::seconds(60)).value_or("");
        std::smatch m;
        if (std::regex_match(first_line, m,
                             std::regex(R"(Escuchando en http://127\.0\.0\.1:(\d+))")))
            port = std::stoi(m[1].str());
    }
    void stop() { end(SIGTERM); }
    // Ends it at once, as a crash or a power cut would, leaving whatever it was writing.
    void kill() { end(SIGKILL); }
    ~Serving() { stop(); }

private:
    void end(int signal) {
        if (!stopped) {
            child.kill(signal);
            child.wait(std::chrono::seconds(60));
            stopped = true;
        }
    }
};

}  // namespace brm::devserver::test
