#pragma once
// brasmere-server as a child process: one command run to its end, or `servir` on a port the
// system picks, for the tests that drive the operators' program from outside.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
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

// `servir` on a free port in a child (or another server program given whole), until stop()
// (SIGTERM) or kill().
struct Serving {
    brm::test::ChildProcess child;
    std::string first_line;
    std::string said;  // every line up to the one that tells where it listens
    int port = 0;      // from that line; 0 when it did not start
    bool stopped = false;

    explicit Serving(const std::filesystem::path& data)
        : Serving({BRM_SERVER_EXE, "servir", "--datos", data.string(), "--puerto", "0"}) {}
    // `argv` must ask for a free port; `env` changes the child's environment.
    explicit Serving(std::vector<std::string> argv,
                     std::vector<brm::test::ChildProcess::EnvChange> env = {})
        : child(std::move(argv), std::move(env)) {
        const std::regex listening(R"(Escuchando en http://127\.0\.0\.1:(\d+))");
        for (bool first = true;; first = false) {
            const std::optional<std::string> line = child.read_line(std::chrono::seconds(60));
            if (!line)
                break;
            if (first)
                first_line = *line;
            said += *line + "\n";
            std::smatch m;
            if (std::regex_match(*line, m, listening)) {
                port = std::stoi(m[1].str());
                break;
            }
        }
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
