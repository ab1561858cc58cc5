// Downloads one large archive from the reference server on loopback, side by side with
// `curl -o /dev/null` of the same address, and prints throughputs, their ratio and max RSS.
// Usage: bench_download [MiB=256] [rounds=3]

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/sha256.h"
#include "devserver/devserver.h"
#include "server/api.h"
#include "store/file_ops.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

long max_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Random bytes written 1 MiB at a time, so making the file does not raise the RSS.
void write_noise(const fs::path& path, std::size_t mib) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 gen(1);
    std::vector<std::uint64_t> block(1024 * 1024 / 8);
    for (std::size_t i = 0; i < mib; ++i) {
        for (auto& w : block)
            w = gen();
        out.write(reinterpret_cast<const char*>(block.data()), 1024 * 1024);
    }
}

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// SHA-256 alone over `mib` MiB in memory: the ceiling of any download that hashes.
double sha_rate(std::size_t mib) {
    std::string block(1024 * 1024, 'x');
    brm::Sha256 sha;
    auto t = Clock::now();
    for (std::size_t i = 0; i < mib; ++i)
        sha.update(block);
    sha.hex();
    return static_cast<double>(mib) / std::chrono::duration<double>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 256;
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
    // Removed on every way out, early failures included: it holds the whole archive twice.
    const brm::local::TempFolder temp("brm_bench_");
    const fs::path& dir = temp.path();

    write_noise(dir / "big.zip", mib);
    brm::devserver::Server server({.data_dir = dir / "srv"});
    server.add_user("bench-token", "bench");
    const int world = server.add_world("Bench");
    auto version = server.add_version_zip(world, dir / "big.zip", {.check_entries = false});
    fs::remove(dir / "big.zip");
    const std::string stamp = version["stamp"].get<std::string>();
    const std::string url = server.url() + "/api/v1/worlds/" + std::to_string(world) +
                            "/versions/" + stamp + "/archive?purpose=sync";
    const std::string curl_cmd =
        "curl -sS -o /dev/null -H 'Authorization: Bearer bench-token' '" + url + "'";

    brm::api::Api api(server.url(), "bench-token");
    const long rss_before = max_rss_kib();
    std::vector<double> curl_s, ours_null_s, ours_file_s;
    for (int r = 0; r < rounds; ++r) {
        auto t = Clock::now();
        if (std::system(curl_cmd.c_str()) != 0) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        curl_s.push_back(seconds_since(t));

        t = Clock::now();
        std::string sha = api.download(world, stamp, "/dev/null");
        ours_null_s.push_back(seconds_since(t));
        if (sha != version["archive_sha256"]) {
            std::fprintf(stderr, "digest mismatch\n");
            return 1;
        }

        t = Clock::now();
        api.download(world, stamp, dir / "out.zip");
        ours_file_s.push_back(seconds_since(t));
        fs::remove(dir / "out.zip");
    }
    const long rss_after = max_rss_kib();

    const double size = static_cast<double>(mib);
    const double curl_rate = size / median(curl_s);
    const double null_rate = size / median(ours_null_s);
    const double file_rate = size / median(ours_file_s);
    std::printf("archive: %zu MiB, %d rounds, medians\n", mib, rounds);
    std::printf("curl -o /dev/null              : %8.1f MiB/s\n", curl_rate);
    std::printf("download to /dev/null (SHA-256): %8.1f MiB/s  ratio %.2f\n", null_rate,
                null_rate / curl_rate);
    std::printf("download to a file    (SHA-256): %8.1f MiB/s  ratio %.2f\n", file_rate,
                file_rate / curl_rate);
    const double hash_rate = sha_rate(mib);
    std::printf("SHA-256 alone, in memory       : %8.1f MiB/s  ratio %.2f (ceiling)\n", hash_rate,
                hash_rate / curl_rate);
    std::printf("max RSS: %ld KiB before the downloads, %ld KiB after (growth %ld KiB)\n",
                rss_before, rss_after, rss_after - rss_before);

    server.stop();
    return 0;
}
