// A stand-in for a game (or a client executable) in tests. Options, in any order:
//   --report FILE    writes its arguments, working folder, session and open descriptors to FILE
//   --stay MS        stays alive MS milliseconds, then exits
//   --after FILE     first waits until FILE exists (at most two minutes): a test makes it once
//                    it has seen this game, or when the game should close, so that no stay has
//                    to be guessed long enough for a busy machine
//   --handover GAP MS  after the --stay given before it, starts a copy of itself that, after
//                      GAP ms under another name, becomes this program again and stays MS ms;
//                      this one exits at once
//   --exit CODE      exit status
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

void report(const fs::path& file, int argc, char** argv) {
    // Descriptors first, before the report's own file is open.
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
    const fs::path tmp = file.string() + ".part";
    {
        std::ofstream out(tmp, std::ios::binary);
        for (int i = 1; i < argc; ++i)
            out << "arg:" << argv[i] << "\n";
        out << "cwd:" << fs::current_path().string() << "\n";
        out << "own_session:" << (getsid(0) == getpid() ? "yes" : "no") << "\n";
        out << "fds:" << fds << "\n";
    }
    fs::rename(tmp, file);  // the test waits for the whole report to appear at once
}

void sleep_ms(long ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The copy first drops the image name, so that the game looks gone during the gap.
int gap_then_become_game(char** argv) {
    prctl(PR_SET_NAME, "brm-gap", 0, 0, 0);
    sleep_ms(std::atol(argv[2]));
    std::string self = argv[4];
    std::string stay = argv[3];
    char* args[] = {self.data(), const_cast<char*>("--stay"), stay.data(), nullptr};
    execv(self.c_str(), args);
    return 127;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::string(argv[1]) == "--gap")
        return gap_then_become_game(argv);
    int code = 0;
    long stay = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--report" && i + 1 < argc) {
            report(argv[++i], argc, argv);
        } else if (a == "--after" && i + 1 < argc) {
            const fs::path file = argv[++i];
            std::error_code ec;
            for (int waited = 0; !fs::exists(file, ec) && waited < 120'000; waited += 10)
                sleep_ms(10);
        } else if (a == "--stay" && i + 1 < argc) {
            stay = std::atol(argv[++i]);
        } else if (a == "--exit" && i + 1 < argc) {
            code = std::atoi(argv[++i]);
        } else if (a == "--handover" && i + 2 < argc) {
            sleep_ms(stay);
            std::string self = fs::read_symlink("/proc/self/exe").string();
            std::string gap = argv[++i], later = argv[++i];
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
    }
    sleep_ms(stay);
    return code;
}
