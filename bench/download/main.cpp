// Downloads one large archive from the reference server (a process of its own) on loopback,
// side by side with curl on the same address, and prints throughputs, ratios and peak memory:
//   curl -o /dev/null (what the server and the wire deliver), curl -o FILE,
//   curl | openssl dgst -sha256, the single-core SHA-256 ceiling (openssl speed),
//   and the same against a server that throttles the archive to 100 MB/s.
// Usage: bench_download [--mib 256] [--rounds 3] [--cores N] [--throttled yes|no]
//        bench_download --prepare DIR [--mib 256]   (a server data folder, to time from outside)
// Each download of ours runs in a child process, so its peak memory is its own.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "devserver/devserver.h"
#include "server/api.h"
#include "store/file_ops.h"
#include "support/bench_process.h"

namespace fs = std::filesystem;
using namespace brm::bench;

namespace {

constexpr const char* TOKEN = "bench-token";
constexpr const char* ARCHIVE_ROUTE = "/api/v1/worlds/*/versions/*/archive";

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

// The measured part: one download with the client's Api. On stdout the digest and the seconds
// the download call took, without the process's start (libraries, libcurl's set-up), which
// the SHA-256 ceiling does not pay either.
int child_download(char** argv) {
    brm::api::Api api(argv[2], TOKEN);
    const auto start = std::chrono::steady_clock::now();
    const std::string sha = api.download(std::stoi(argv[3]), argv[4], argv[5]);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%s %.6f", sha.c_str(), took.count());
    return 0;
}

struct Side {
    std::vector<double> seconds, call_seconds;
    long rss = 0;
    void add(const Run& r) {
        seconds.push_back(r.seconds);
        rss = std::max(rss, r.max_rss_kib);
    }
    // One of our downloads: its digest must be `sha`; the call's own time is kept beside.
    void add_ours(const Run& r, const std::string& sha) {
        const auto space = r.out.find(' ');
        if (r.out.substr(0, space) != sha)
            throw std::runtime_error("el hash de la descarga no coincide");
        add(r);
        call_seconds.push_back(std::stod(r.out.substr(space + 1)));
    }
    double rate(double mib) const { return mib / median(seconds); }
    double call_rate(double mib) const { return mib / median(call_seconds); }
};

struct Target {
    std::string base, url, stamp, sha;
    int world = 0;
};

void measure(const Target& t, const fs::path& dir, int rounds, Side& curl_null, Side& curl_file,
             Side& curl_sha, Side& ours, Side* ours_null = nullptr) {
    const std::string auth = std::string("Authorization: Bearer ") + TOKEN;
    // Each transfer that writes a file starts with no dirty pages of the one before, which the
    // kernel would otherwise make it wait for.
    const auto settled = [] { run({"sync"}); };
    for (int r = 0; r < rounds; ++r) {
        curl_null.add(run({"curl", "-sS", "-o", "/dev/null", "-H", auth, t.url}));
        settled();
        curl_file.add(run({"curl", "-sS", "-o", (dir / "curl.zip").string(), "-H", auth, t.url}));
        fs::remove(dir / "curl.zip");
        settled();
        curl_sha.add(shell("curl -sS -H '" + auth + "' '" + t.url + "' | openssl dgst -sha256"));
        ours.add_ours(run({self_exe(), "--child-download", t.base, std::to_string(t.world),
                           t.stamp, (dir / "ours.zip").string()}),
                      t.sha);
        fs::remove(dir / "ours.zip");
        settled();
        if (ours_null) {
            ours_null->add_ours(run({self_exe(), "--child-download", t.base,
                                     std::to_string(t.world), t.stamp, "/dev/null"}),
                                t.sha);
        }
    }
}

// The server's data folder with one world of `mib` MiB of noise; gives the world, its stamp and
// the archive's SHA-256.
Target prepare(const fs::path& dir, std::size_t mib) {
    Target t;
    write_noise(dir / "big.zip", mib);
    brm::devserver::Server setup({.data_dir = dir / "srv"});
    setup.add_user(TOKEN, "bench");
    t.world = setup.add_world("Bench");
    auto version = setup.add_version_zip(t.world, dir / "big.zip", {.check_entries = false});
    fs::remove(dir / "big.zip");
    t.stamp = version["stamp"].get<std::string>();
    t.sha = version["archive_sha256"].get<std::string>();
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--child-download")
        return child_download(argv);
    // For timing from outside: "--prepare DIR --mib N" leaves DIR/srv for brasmere-devserver
    // --data and prints the token and what --child-download needs after the server's address.
    if (argc >= 3 && std::string(argv[1]) == "--prepare") {
        const Target t = prepare(argv[2], std::stoul(option(argc, argv, "--mib", "256")));
        std::printf("%s %d %s %s\n", TOKEN, t.world, t.stamp.c_str(), t.sha.c_str());
        return 0;
    }
    const int cores = pin_to_cores(argc, argv);
    const std::size_t mib = std::stoul(option(argc, argv, "--mib", "256"));
    const int rounds = std::stoi(option(argc, argv, "--rounds", "3"));
    const bool throttled = option(argc, argv, "--throttled", "yes") == "yes";

    // Removed on every way out, early failures included: it holds the whole archive twice.
    const brm::local::TempFolder temp("brm_bench_");
    const fs::path& dir = temp.path();
    Target t = prepare(dir, mib);
    Side curl_null, curl_file, curl_sha, ours, ours_null;
    {
        ServerProcess server(dir / "srv");
        t.base = server.url();
        t.url = t.base + "/api/v1/worlds/" + std::to_string(t.world) + "/versions/" + t.stamp +
                "/archive?purpose=sync";
        measure(t, dir, rounds, curl_null, curl_file, curl_sha, ours, &ours_null);
    }
    const double ceiling = openssl_sha256_mib_s();

    // At 100 MB/s the wire, not the hashing, is the limit: we must keep up with curl.
    Side slow_null, slow_curl, slow_curl_sha, slow_ours;
    if (throttled) {
        ServerProcess server(dir / "srv", {"--throttle", "GET", ARCHIVE_ROUTE, "100000000"});
        Target s = t;
        s.base = server.url();
        s.url = s.base + "/api/v1/worlds/" + std::to_string(t.world) + "/versions/" + t.stamp +
                "/archive?purpose=sync";
        measure(s, dir, 1, slow_null, slow_curl, slow_curl_sha, slow_ours);
    }

    const double size = static_cast<double>(mib);
    std::printf("archive: %zu MiB, %d rounds (medians), cores: %s\n", mib, rounds,
                cores > 0 ? std::to_string(cores).c_str() : "all");
    std::printf("curl -o /dev/null (the wire)    : %8.1f MiB/s\n", curl_null.rate(size));
    std::printf("curl -o FILE                    : %8.1f MiB/s  peak %6ld KiB\n",
                curl_file.rate(size), curl_file.rss);
    std::printf("curl | openssl dgst -sha256     : %8.1f MiB/s\n", curl_sha.rate(size));
    std::printf("SHA-256 ceiling (openssl speed) : %8.1f MiB/s\n", ceiling);
    std::printf("ours to FILE, hashed            : %8.1f MiB/s  peak %6ld KiB\n", ours.rate(size),
                ours.rss);
    std::printf("  ratio to curl -o FILE         : %.2f\n", ours.rate(size) / curl_file.rate(size));
    std::printf("  ratio to curl | openssl dgst  : %.2f\n", ours.rate(size) / curl_sha.rate(size));
    std::printf("  ratio to the SHA-256 ceiling  : %.2f\n", ours.rate(size) / ceiling);
    std::printf("ours to /dev/null, hashed       : %8.1f MiB/s  ratio to the ceiling %.2f\n",
                ours_null.rate(size), ours_null.rate(size) / ceiling);
    std::printf("  the download call alone       : to FILE %.2f, to /dev/null %.2f of the ceiling\n",
                ours.call_rate(size) / ceiling, ours_null.call_rate(size) / ceiling);
    if (throttled) {
        std::printf("throttled to 100 MB/s: curl -o FILE %.1f MiB/s, ours %.1f MiB/s, ratio %.2f\n",
                    slow_curl.rate(size), slow_ours.rate(size),
                    slow_ours.rate(size) / slow_curl.rate(size));
    }
    return 0;
}
