// A stand-in for a game (or a client executable) in tests. Options, in any order:
//   --report FILE    writes its arguments, working folder, session and open descriptors to FILE
//   --stay MS        stays alive MS milliseconds, then exits
//   --after FILE     first waits until FILE exists (at most two minutes): a test makes it once
//                    it has seen this game, or when the game should close, so that no stay has
//                    to be guessed long enough for a busy machine
//   --handover GAP MS  after the --stay given before it, starts a copy of itself that, after
//                      GAP ms under another name, becomes this program again and stays MS ms;
//                      this one exits at once (not on Windows)
//   --exit CODE      exit status
#include "fake_game.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace brm::fake_game {

namespace {

void report(const fs::path& file, const std::vector<std::string>& args) {
    // Descriptors first, before the report's own file is open.
    const std::string fds = open_descriptors();
    const fs::path tmp = file.string() + ".part";
    {
        std::ofstream out(tmp, std::ios::binary);
        for (const auto& a : args)
            out << "arg:" << a << "\n";
        out << "cwd:" << utf8(fs::current_path()) << "\n";
        out << "own_session:" << own_session() << "\n";
        out << "fds:" << fds << "\n";
    }
    fs::rename(tmp, file);  // the test waits for the whole report to appear at once
}

void sleep_ms(long ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

fs::path path_of(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

int run(const std::vector<std::string>& args) {
    int code = 0;
    long stay = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has_value = i + 1 < args.size();
        if (a == "--report" && has_value) {
            report(path_of(args[++i]), args);
        } else if (a == "--after" && has_value) {
            const fs::path file = path_of(args[++i]);
            std::error_code ec;
            for (int waited = 0; !fs::exists(file, ec) && waited < 120'000; waited += 10)
                sleep_ms(10);
        } else if (a == "--stay" && has_value) {
            stay = std::atol(args[++i].c_str());
        } else if (a == "--exit" && has_value) {
            code = std::atoi(args[++i].c_str());
        } else if (a == "--handover" && i + 2 < args.size()) {
            sleep_ms(stay);
            return hand_over(args[i + 1], args[i + 2], code);
        }
    }
    sleep_ms(stay);
    return code;
}

}  // namespace brm::fake_game
