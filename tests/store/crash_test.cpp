// Kills a process that backs up, installs and restores worlds at random moments and checks
// after every kill that the world's content from before the interrupted step survived byte
// for byte, in the worlds folder or the backup folder, and that no other world was touched.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "store/content.h"
#include "support/temp_dir.h"

#ifndef BRM_CRASH_CHILD
#error "BRM_CRASH_CHILD names the helper executable"
#endif

namespace brm::local {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Digest of every regular file below `dir` (any depth), by path.
std::map<fs::path, std::string> digests_below(const fs::path& dir) {
    std::map<fs::path, std::string> out;
    if (!fs::exists(dir))
        return out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file())
            out[e.path()] = sha256_file(e.path(), false);
    }
    return out;
}

std::string last_line(const fs::path& journal) {
    std::ifstream in(journal);
    std::string line, last;
    while (std::getline(in, line))
        last = line;
    return last;
}

pid_t start_child(const fs::path& scratch, unsigned long seed) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string tmp = (scratch / "tmp").string();
        ::setenv("TMPDIR", tmp.c_str(), 1);
        const std::string log = (scratch / "child.err").string();
        std::freopen(log.c_str(), "a", stderr);
        const std::string s = std::to_string(seed);
        ::execl(BRM_CRASH_CHILD, BRM_CRASH_CHILD, scratch.c_str(), s.c_str(), nullptr);
        ::_exit(127);
    }
    return pid;
}

TEST(CrashTest, KilledMidwayNothingIsLost) {
    test::TempDir scratch;
    const fs::path worlds = scratch / "worlds";
    const fs::path bkp = scratch / "bkp";
    fs::create_directories(scratch / "tmp");
    // Bystanders: another world and its backup, which no step may touch.
    write_file(worlds / "Otro" / "a.bin", "otro mundo");
    write_file(worlds / "Otro.db", "otro db");
    write_file(worlds / "Otro.fwl", "otro fwl");
    write_file(bkp / "Otro_20200101_000000" / "a.bin", "otro backup");
    auto bystanders = [&] {
        auto all = digests_below(worlds / "Otro");
        for (const char* f : {"Otro.db", "Otro.fwl"})
            all[worlds / f] = sha256_file(worlds / f, false);
        all.merge(digests_below(bkp / "Otro_20200101_000000"));
        return all;
    };
    const auto bystanders_before = bystanders();

    std::mt19937_64 rng(std::random_device{}());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    int kills = 0, checked = 0;
    constexpr int kRounds = 150;
    for (int round = 0; round < kRounds && std::chrono::steady_clock::now() < deadline; ++round) {
        const pid_t pid = start_child(scratch.path(), rng());
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(2'000 + rng() % 60'000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the child ended by itself: " << read_file(scratch / "child.err");
        ++kills;

        const std::string line = last_line(scratch / "journal");
        ASSERT_EQ(bystanders(), bystanders_before) << "another world was touched";
        if (line.rfind("keep ", 0) != 0)
            continue;
        // Every file the world had before the interrupted step is somewhere, byte for byte.
        std::multiset<std::string> present;
        for (const auto& [path, digest] : digests_below(worlds))
            present.insert(digest);
        for (const auto& [path, digest] : digests_below(bkp))
            present.insert(digest);
        std::istringstream words(line.substr(5));
        std::string word;
        std::vector<std::string> digests;
        while (words >> word) {
            if (word.size() == 64)
                digests.push_back(word);
        }
        for (const auto& d : digests) {
            ASSERT_TRUE(present.count(d)) << "lost after kill " << kills << ": " << line;
        }
        ++checked;
    }
    std::ifstream journal(scratch / "journal");
    const auto steps =
        std::count(std::istreambuf_iterator<char>(journal), std::istreambuf_iterator<char>(), '\n');
    std::printf(
        "[ crash ] %d kills survived, %d checked against the step they interrupted, "
        "%ld steps in all\n",
        kills, checked, static_cast<long>(steps));
    EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace brm::local
