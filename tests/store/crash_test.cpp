// Kills a process that backs up, installs and restores worlds at moments it reports itself: a
// random time within a phase it names on a pipe, every phase in turn (some installs fail on
// purpose and roll back) and checks after every kill that the world's content from
// before the interrupted step survived byte for byte, in the worlds folder or the backup
// folder, and that no other world was touched. Then it settles the interrupted install as the
// next start does: the world must then be exactly what it was before the step, or what the
// step made of it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "store/backups.h"
#include "store/content.h"
#include "store/install.h"
#include "support/temp_dir.h"

#include "child_steps.h"

#ifndef BRM_CRASH_CHILD
#error "BRM_CRASH_CHILD names the helper executable"
#endif

namespace brm::local {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;
using child::world_digests;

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

// A journal line "keep {name} {digest}... [| {digest}...]" taken apart.
struct Kept {
    std::string name;
    std::vector<std::string> before;
    std::optional<std::vector<std::string>> after;  // for installs and restores
};

Kept parse_keep(const std::string& line) {
    Kept k;
    std::istringstream words(line.substr(5));
    std::string word;
    bool past_name = false;
    while (words >> word) {
        if (word == "|") {
            k.after.emplace();
            past_name = true;
        } else if (word.size() == 64) {
            (k.after ? *k.after : k.before).push_back(word);
            past_name = true;
        } else if (!past_name) {
            k.name += (k.name.empty() ? "" : " ") + word;
        }
    }
    std::sort(k.before.begin(), k.before.end());
    if (k.after)
        std::sort(k.after->begin(), k.after->end());
    return k;
}

// The crash child, its phase lines on a pipe.
struct Child {
    pid_t pid = -1;
    std::FILE* phases = nullptr;
};

Child start_child(const fs::path& scratch, unsigned long seed) {
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        const std::string tmp = (scratch / "tmp").string();
        ::setenv("TMPDIR", tmp.c_str(), 1);
        const std::string log = (scratch / "child.err").string();
        std::freopen(log.c_str(), "a", stderr);
        const std::string s = std::to_string(seed);
        ::execl(BRM_CRASH_CHILD, BRM_CRASH_CHILD, scratch.c_str(), s.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(fds[1]);
    return {pid, ::fdopen(fds[0], "r")};
}

// The phase lines the child writes (see crash_child.cpp), in the order the rounds aim at them:
// every other round at an install's move phase, which the repair at the next start is for.
const char* const kPhases[] = {"unpacked", "step install", "unpacked", "step blocked",
                               "unpacked", "step restore", "unpacked", "step backup",
                               "unpacked", "step play",    "unpacked", "installed",
                               "unpacked", "done"};

// How long each phase lasted when last seen (from its line to the next one): a kill aimed at a
// phase lands a random part of that after its line, so it falls inside the phase on a fast
// machine as on a slow one.
class PhaseClock {
public:
    std::chrono::microseconds span(const std::string& phase) const {
        const auto it = spans_.find(phase);
        return it == spans_.end() ? std::chrono::microseconds(1000) : it->second;
    }
    // `line` was read now; the phase before it ended here.
    void saw(const std::string& line) {
        const auto now = std::chrono::steady_clock::now();
        if (!last_.empty())
            spans_[last_] =
                std::clamp(std::chrono::duration_cast<std::chrono::microseconds>(now - since_),
                           std::chrono::microseconds(20), std::chrono::microseconds(200'000));
        last_ = line;
        since_ = now;
    }
    void restart() { last_.clear(); }

private:
    std::map<std::string, std::chrono::microseconds> spans_;
    std::string last_;
    std::chrono::steady_clock::time_point since_;
};

// Reads phase lines until the `skip`+1-th `target`; false when the child's output ended first.
bool await_phase(std::FILE* phases, const std::string& target, int skip, PhaseClock& clock) {
    char buf[128];
    while (std::fgets(buf, sizeof buf, phases)) {
        std::string line(buf);
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        clock.saw(line);
        if (line == target && skip-- == 0)
            return true;
    }
    return false;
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

    config::Config cfg;
    cfg.set_worlds_dir(worlds.string());
    cfg.set_backup_dir(bkp.string());

    std::mt19937_64 rng(std::random_device{}());
    // A bound in time as well as in count; the rounds aim at every phase in turn, so even a
    // slow machine reaches each of them many times before it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    int kills = 0, checked = 0, settled = 0, rolled_back = 0;
    std::map<std::string, int> aimed;
    PhaseClock clock;
    constexpr int kRounds = 150;
    for (int round = 0; round < kRounds && std::chrono::steady_clock::now() < deadline; ++round) {
        const Child child = start_child(scratch.path(), rng());
        ASSERT_GT(child.pid, 0);
        ASSERT_NE(child.phases, nullptr);
        const std::string target = kPhases[round % std::size(kPhases)];
        clock.restart();
        const bool reached = await_phase(child.phases, target, static_cast<int>(rng() % 2), clock);
        const auto span = clock.span(target).count();
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % (span + 1)));
        ::kill(child.pid, SIGKILL);
        std::fclose(child.phases);
        int status = 0;
        ::waitpid(child.pid, &status, 0);
        ASSERT_TRUE(reached && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the child ended by itself: " << read_file(scratch / "child.err");
        ++kills;
        ++aimed[target];

        const std::string line = last_line(scratch / "journal");
        ASSERT_EQ(bystanders(), bystanders_before) << "another world was touched";
        if (line.rfind("keep ", 0) != 0) {
            ASSERT_FALSE(repair_interrupted_install(cfg)) << "no install was running";
            continue;
        }
        const Kept kept = parse_keep(line);
        // Every file the world had before the interrupted step is somewhere, byte for byte.
        std::multiset<std::string> present;
        for (const auto& [path, digest] : digests_below(worlds))
            present.insert(digest);
        for (const auto& [path, digest] : digests_below(bkp))
            present.insert(digest);
        for (const auto& d : kept.before) {
            ASSERT_TRUE(present.count(d)) << "lost after kill " << kills << ": " << line;
        }
        ++checked;

        // The next start settles an interrupted install or restore.
        const bool repaired = repair_interrupted_install(cfg);
        settled += repaired;
        if (!kept.after) {
            ASSERT_FALSE(repaired) << "no install was running: " << line;
            continue;
        }
        const auto now = world_digests(worlds, kept.name);
        ASSERT_TRUE(now == kept.before || now == *kept.after)
            << "after kill " << kills
            << " the world is neither what it was nor what it became: " << line;
        if (repaired && kept.before == *kept.after)
            ++rolled_back;
    }
    std::ifstream journal(scratch / "journal");
    const auto steps =
        std::count(std::istreambuf_iterator<char>(journal), std::istreambuf_iterator<char>(), '\n');
    std::printf(
        "[ crash ] %d kills survived, %d checked against the step they interrupted, %d installs "
        "settled at the next start (%d of them failing ones), %d aimed at an install's move, "
        "%ld steps in all\n",
        kills, checked, settled, rolled_back, aimed["unpacked"], static_cast<long>(steps));
    for (const char* p : kPhases)
        EXPECT_GT(aimed[p], 0) << "no kill aimed at " << p;
    EXPECT_GT(checked, 0);
    EXPECT_GT(settled, 0);
}

}  // namespace
}  // namespace brm::local
