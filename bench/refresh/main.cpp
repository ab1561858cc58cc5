// bench_refresh [worlds=20] [MiB per world=16]
// Makes that many folder worlds in a temporary folder, serves one small version of each from
// the reference server on loopback, then times, side by side: `sha256sum` over every world file
// (the standard tool), our first refresh (every file read and hashed) and a repeated refresh
// (file-hash cache). Prints the times, the ratio to sha256sum and the files the repeat opened.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/config.h"
#include "devserver/devserver.h"
#include "server/api.h"
#include "store/content.h"
#include "sync/flows.h"
#include "sync/runner.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Every file below the worlds folder once, so that all three timings read from the page cache.
double sha256sum_seconds(const fs::path& worlds) {
    const std::string cmd =
        "find '" + worlds.string() + "' -type f -exec sha256sum -- {} + > /dev/null";
    const auto t0 = Clock::now();
    if (std::system(cmd.c_str()) != 0)
        std::fprintf(stderr, "sha256sum falló\n");
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void write_random(const fs::path& path, std::size_t bytes, std::mt19937_64& rng) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    for (std::size_t done = 0; done < bytes; done += sizeof(block[0]) * block.size()) {
        for (auto& v : block)
            v = rng();
        out.write(
            reinterpret_cast<const char*>(block.data()),
            static_cast<std::streamsize>(std::min(bytes - done, sizeof(block[0]) * block.size())));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int worlds = argc > 1 ? std::atoi(argv[1]) : 20;
    const std::size_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 16;
    char tmpl[] = "/tmp/brm_bench_refresh_XXXXXX";
    const fs::path root = ::mkdtemp(tmpl);
    const fs::path dir = root / "worlds";
    std::mt19937_64 rng(42);

    brm::devserver::Server server(brm::devserver::Options{root / "srv"});
    server.add_user("tok", "Bench");
    for (int i = 0; i < worlds; ++i) {
        const std::string name = "Mundo" + std::to_string(i);
        const int id = server.add_world(name);
        server.add_version_files(id, {{"db", "server copy"}});
        // The game's layout: one big database and a few small files beside it.
        write_random(dir / name / "world.db", mib << 20, rng);
        for (const char* small : {"world.fwl", "meta/a.bin", "meta/b.bin"})
            write_random(dir / name / small, 4096, rng);
    }

    brm::config::Config cfg;
    cfg.set_worlds_dir(dir.string());
    brm::config::State state(root / "state.json");
    brm::api::Api api(server.url(), "tok");
    struct NoDialogs : brm::flows::Dialogs {
        std::optional<std::string> choose(const std::string&, const std::string&,
                                          const brm::flows::Options&,
                                          const std::optional<std::string>&,
                                          const std::optional<std::string>&) override {
            return std::nullopt;
        }
        bool confirm(const std::string&, const std::string&, const std::string&,
                     const std::string&) override {
            return false;
        }
        void info(const std::string&, const std::string&) override {}
        void error(const std::string&, const std::string&) override {}
    } ui;
    brm::flows::Ctx ctx{cfg, state, api, ui};

    const double tool = sha256sum_seconds(dir);
    auto t0 = Clock::now();
    auto first = brm::flows::run_sync(brm::flows::flow_refresh(ctx));
    const double cold = std::chrono::duration<double>(Clock::now() - t0).count();
    const auto opened = brm::local::hashed_file_count();
    t0 = Clock::now();
    auto again = brm::flows::run_sync(brm::flows::flow_refresh(ctx));
    const double warm = std::chrono::duration<double>(Clock::now() - t0).count();

    const double total_mib = static_cast<double>(worlds) * (static_cast<double>(mib) + 0.0117);
    std::printf("%d mundos, %.0f MiB\n", worlds, total_mib);
    std::printf("sha256sum:          %8.3f s\n", tool);
    std::printf("primer refresco:    %8.3f s  (%.2fx el tiempo de sha256sum)\n", cold, cold / tool);
    std::printf("refresco repetido:  %8.3f s  (archivos abiertos: %llu)\n", warm,
                static_cast<unsigned long long>(brm::local::hashed_file_count() - opened));
    const bool same = first.statuses.size() == again.statuses.size();
    server.stop();
    fs::remove_all(root);
    return same ? 0 : 1;
}
