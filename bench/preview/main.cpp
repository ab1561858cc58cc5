// Builds a world of one large file and many small ones, publishes it on the reference server on
// loopback and times preview_version (which reads only the archive's end where the server
// sends ranges) against its parts done the old way: the download of the whole archive, the
// reading of its directory and the CRC-32 of the world on this PC. It also prints how many
// bytes the directory takes at the end of the archive: what the ranged read moves instead.
// Usage: bench_preview [MiB=256] [small files=2000] [rounds=3]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "devserver/devserver.h"
#include "server/api.h"
#include "store/archive.h"
#include "store/content_diff.h"
#include "store/file_ops.h"
#include "store/zip_reader.h"
#include "sync/preview.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Random bytes written 1 MiB at a time.
void write_noise(const fs::path& path, std::size_t bytes, std::uint64_t seed) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 gen(seed);
    std::vector<std::uint64_t> block(1024 * 1024 / 8);
    while (bytes > 0) {
        for (auto& w : block)
            w = gen();
        const std::size_t n = std::min<std::size_t>(bytes, 1024 * 1024);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        bytes -= n;
    }
}

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 256;
    const int small = argc > 2 ? std::stoi(argv[2]) : 2000;
    const int rounds = argc > 3 ? std::stoi(argv[3]) : 3;
    const brm::local::TempFolder temp("brm_bench_");
    const fs::path& dir = temp.path();

    brm::config::Config cfg;
    cfg.set_worlds_dir((dir / "worlds").string());
    cfg.set_backup_dir((dir / "bkp").string());
    const fs::path world_dir = dir / "worlds" / "Bench";
    write_noise(world_dir / "Bench.db", mib * 1024 * 1024, 1);
    for (int i = 0; i < small; ++i)
        write_noise(world_dir / "sub" / ("f" + std::to_string(i)), 512, 100 + i);
    const auto snap = brm::local::snapshot(cfg, "Bench");
    if (!snap) {
        std::fprintf(stderr, "no world\n");
        return 1;
    }

    brm::devserver::Server server({.data_dir = dir / "srv"});
    server.add_user("bench-token", "bench");
    const int id = server.add_world("Bench");
    auto version = server.add_version_zip(id, snap->zip, {});
    fs::remove_all(snap->dir);
    brm::api::Record world = {{"id", id}, {"name", "Bench"}};
    brm::api::Record latest;
    for (const auto& [k, v] : version.items())
        latest[k] = v;

    brm::api::Api api(server.url(), "bench-token");
    std::vector<double> whole_s, fetch_s, list_s, local_s;
    std::uint64_t directory_bytes = 0, archive_bytes = 0;
    for (int r = 0; r < rounds; ++r) {
        auto t = Clock::now();
        const auto p = brm::flows::preview_version(cfg, api, world, latest);
        whole_s.push_back(seconds_since(t));
        if (!p.diff.changes.empty()) {
            std::fprintf(stderr, "the same world shows changes\n");
            return 1;
        }

        t = Clock::now();
        api.download(id, latest["stamp"].get<std::string>(), dir / "w.zip");
        fetch_s.push_back(seconds_since(t));
        t = Clock::now();
        const auto entries = brm::local::list_archive(dir / "w.zip");
        list_s.push_back(seconds_since(t));
        archive_bytes = fs::file_size(dir / "w.zip");
        // Everything after the last entry's data is the directory and its end records.
        const brm::local::ZipReader reader(dir / "w.zip");
        std::uint64_t end_of_data = 0;
        for (const auto& e : reader.entries())
            end_of_data = std::max(end_of_data, e.data_offset + e.compressed_size);
        directory_bytes = archive_bytes - end_of_data;
        fs::remove(dir / "w.zip");

        t = Clock::now();
        const auto here = brm::local::list_world(dir / "worlds", "Bench");
        local_s.push_back(seconds_since(t));
        if (here.size() != entries.size()) {
            std::fprintf(stderr, "listings differ\n");
            return 1;
        }
    }
    std::printf("world: %zu MiB + %d files of 512 B, archive %.1f MiB, %d rounds, medians\n", mib,
                small, static_cast<double>(archive_bytes) / (1024 * 1024), rounds);
    std::printf("preview_version (ranged end)   : %8.3f s\n", median(whole_s));
    std::printf("  download of the archive      : %8.3f s\n", median(fetch_s));
    std::printf("  listing its directory        : %8.3f s\n", median(list_s));
    std::printf("  CRC-32 of the copy here      : %8.3f s\n", median(local_s));
    std::printf("directory at the archive's end : %llu bytes (%.3f %% of the archive)\n",
                static_cast<unsigned long long>(directory_bytes),
                100.0 * static_cast<double>(directory_bytes) / static_cast<double>(archive_bytes));
    server.stop();
    return 0;
}
