// fingerprint_bench cold <worlds folder> <world>   fingerprint read afresh, prints seconds
// fingerprint_bench warm <worlds folder> <world>   one inspect to fill the cache, then times
//                                                 repeated inspects; prints the best seconds
//                                                 and the files opened by them
// Between the filling inspect and the timed ones it calls access() on a marker path, so an
// strace log can be cut there.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "core/config.h"
#include "store/content.h"

using namespace brm::local;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "uso: %s cold|warm <carpeta de mundos> <mundo>\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    brm::config::Config cfg;
    cfg.set_worlds_dir(argv[2]);
    const std::string name = argv[3];
    try {
        if (mode == "cold") {
            const auto t0 = Clock::now();
            const auto content = _content(cfg.worlds_path(), name);
            const Measure m = _measure(content->files, false);
            const double s = std::chrono::duration<double>(Clock::now() - t0).count();
            std::printf("%.6f %s %llu\n", s, m.sha256.c_str(),
                        static_cast<unsigned long long>(m.size));
            return 0;
        }
        const auto first = inspect(cfg, name);
        ::access("/brm-bench-marker", F_OK);
        const auto opened = hashed_file_count();
        double best = 1e9;
        for (int i = 0; i < 5; ++i) {
            const auto t0 = Clock::now();
            const auto again = inspect(cfg, name);
            best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
            if (again->content_sha256 != first->content_sha256)
                return 3;
        }
        std::printf("%.6f %llu\n", best,
                    static_cast<unsigned long long>(hashed_file_count() - opened));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
