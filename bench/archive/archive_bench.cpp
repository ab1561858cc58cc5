// Times one snapshot or one _extract and reports wall time and peak memory, so that the
// benchmark script can set them beside Info-ZIP's zip and unzip.
//   archive_bench snapshot <worlds-folder> <world-name>   (prints zip=<path>; the caller removes
//   it) archive_bench extract <zip> <new-folder>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/config.h"
#include "store/archive.h"

namespace {

long peak_kib() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "uso: %s snapshot <carpeta> <mundo> | extract <zip> <destino>\n",
                     argv[0]);
        return 2;
    }
    std::string mode = argv[1];
    auto start = std::chrono::steady_clock::now();
    std::uint64_t bytes = 0;
    try {
        if (mode == "snapshot") {
            brm::config::Config cfg;
            cfg.set_worlds_dir(argv[2]);
            auto snap = brm::local::snapshot(cfg, argv[3]);
            if (!snap) {
                std::fprintf(stderr, "el mundo no existe\n");
                return 1;
            }
            bytes = snap->archive_size;
            std::printf("zip=%s\n", snap->zip.c_str());
        } else if (mode == "extract") {
            brm::local::_extract(argv[2], argv[3]);
        } else {
            return 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("seconds=%.3f peak_kib=%ld archive_bytes=%llu\n", secs, peak_kib(),
                static_cast<unsigned long long>(bytes));
    return 0;
}
