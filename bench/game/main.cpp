// How long one look for the game takes: is_running over /proc, side by side with the standard
// tool `pgrep -i -x valheim.exe` started through the same run-with-limit path the Windows
// listing takes. Prints the medians, their ratio and the number of processes scanned.
// Usage: bench_game [rounds=200]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "game/process.h"
#include "game/valheim.h"

using Clock = std::chrono::steady_clock;

namespace {

template <class F>
double median_ms(int rounds, F fn) {
    std::vector<double> t;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        fn();
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

int process_count() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const auto name = e.path().filename().string();
        n += !name.empty() && std::all_of(name.begin(), name.end(), ::isdigit);
    }
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::stoi(argv[1]) : 200;
    using namespace std::chrono_literals;
    bool seen = false;
    const double ours = median_ms(rounds, [&] { seen |= brm::valheim::is_running(); });
    const double tool = median_ms(rounds, [] {
        brm::valheim::os::run_capture({"pgrep", "-i", "-x", "valheim.exe"}, 15s);
    });
    std::printf("procesos: %d  visto: %s\n", process_count(), seen ? "sí" : "no");
    std::printf("is_running (/proc): %.3f ms   pgrep: %.3f ms   razón pgrep/nuestro: %.2f\n", ours,
                tool, tool / ours);
    return 0;
}
