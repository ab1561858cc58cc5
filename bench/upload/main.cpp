// Uploads one world archive to the reference server (a process of its own) on loopback, side by
// side with `curl -F` of the same three form fields, and prints throughputs, their ratio and
// peak memory. The archive is a real one (packed from a world of random files), since the
// server unpacks and checks what it receives; both sides wait for that same answer.
// Usage: bench_upload [--mib 256] [--rounds 3] [--cores N]
// Each upload of ours runs in a child process, so its peak memory is its own.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/config.h"
#include "devserver/devserver.h"
#include "server/api.h"
#include "store/archive.h"
#include "store/file_ops.h"
#include "support/bench_process.h"

namespace fs = std::filesystem;
using namespace brm::bench;

namespace {

constexpr const char* TOKEN = "bench-token";

// A folder world of random files of 16 MiB each (the last one shorter), written 1 MiB at a
// time so that making it does not raise the RSS.
void write_world(const fs::path& dir, std::size_t mib) {
    fs::create_directories(dir);
    std::mt19937_64 gen(1);
    std::vector<std::uint64_t> block(1024 * 1024 / 8);
    for (std::size_t file = 0; file * 16 < mib; ++file) {
        std::ofstream out(dir / ("part" + std::to_string(file) + ".db"), std::ios::binary);
        for (std::size_t i = file * 16; i < std::min(mib, file * 16 + 16); ++i) {
            for (auto& w : block)
                w = gen();
            out.write(reinterpret_cast<const char*>(block.data()), 1024 * 1024);
        }
    }
}

// The measured part: one forced upload with the client's Api, the answer's status on stdout.
int child_upload(char** argv) {
    brm::api::Api api(argv[2], TOKEN);
    auto result = api.upload(std::stoi(argv[3]), argv[4], std::nullopt, true);
    std::printf("%s", result["status"].get<std::string>().c_str());
    return 0;
}

struct Side {
    std::vector<double> seconds;
    long rss = 0;
    void add(const Run& r) {
        seconds.push_back(r.seconds);
        rss = std::max(rss, r.max_rss_kib);
    }
    double rate(double mib) const { return mib / median(seconds); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--child-upload")
        return child_upload(argv);
    const int cores = pin_to_cores(argc, argv);
    const std::size_t mib = std::stoul(option(argc, argv, "--mib", "256"));
    const int rounds = std::stoi(option(argc, argv, "--rounds", "3"));

    const brm::local::TempFolder temp("brm_bench_");
    const fs::path& dir = temp.path();
    fs::path zip;
    {
        brm::config::Config cfg;
        cfg.set_worlds_dir((dir / "worlds").string());
        cfg.set_backup_dir((dir / "backups").string());
        write_world(dir / "worlds" / "Bench", mib);
        auto snap = brm::local::snapshot(cfg, "Bench");
        zip = dir / "Bench.zip";
        fs::rename(snap->zip, zip);
        fs::remove_all(snap->dir);
        fs::remove_all(dir / "worlds");
    }
    const double size = static_cast<double>(fs::file_size(zip)) / (1024.0 * 1024.0);
    int world = 0;
    {
        brm::devserver::Server setup({.data_dir = dir / "srv"});
        setup.add_user(TOKEN, "bench");
        world = setup.add_world("Bench");
    }

    Side curl, ours;
    {
        ServerProcess server(dir / "srv");
        const std::string url =
            server.url() + "/api/v1/worlds/" + std::to_string(world) + "/upload";
        for (int r = 0; r < rounds; ++r) {
            const Run c = run({"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "-H",
                               std::string("Authorization: Bearer ") + TOKEN, "-F",
                               "base_stamp=", "-F", "force=true", "-F",
                               "archive=@" + zip.string() + ";type=application/zip", url});
            if (c.out != "200")
                throw std::runtime_error("curl: el servidor respondió " + c.out);
            curl.add(c);
            const Run o = run(
                {self_exe(), "--child-upload", server.url(), std::to_string(world), zip.string()});
            ours.add(o);
        }
    }
    std::printf("archive: %.1f MiB, %d rounds (medians), cores: %s\n", size, rounds,
                cores > 0 ? std::to_string(cores).c_str() : "all");
    std::printf("curl -F          : %8.1f MiB/s  peak %6ld KiB\n", curl.rate(size), curl.rss);
    std::printf("ours (Api upload): %8.1f MiB/s  peak %6ld KiB\n", ours.rate(size), ours.rss);
    std::printf("  ratio to curl -F: %.2f\n", ours.rate(size) / curl.rate(size));
    return 0;
}
