// Kills plain backups, failing installs and the start-up repair itself, each a random number of
// microseconds after the child reported that the phase began, on three volume set-ups: all on
// one volume, the temporary folder on another one, the backup folder on another one (then
// every move is a copy followed by a deletion). After every kill no file of the world may be
// lost; once the repair has run to its end (after being killed itself up to three times), the
// world must be exactly what it was before the step or exactly what the step makes of it.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "store/backups.h"
#include "store/content.h"
#include "store/install.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include "child_steps.h"
#include "store_fixture.h"

#ifndef BRM_KILL_CHILD
#error "BRM_KILL_CHILD names the helper executable"
#endif

namespace brm::local {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using test::ChildProcess;
using child::world_digests;

const std::string kName = "Mundo Ñ";

// Every regular file's digest below `dir`, any depth.
std::multiset<std::string> digests_below(const fs::path& dir) {
    std::multiset<std::string> out;
    if (!fs::exists(dir))
        return out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file())
            out.insert(sha256_file(e.path(), false));
    }
    return out;
}

// "keep {digest}... | {digest}..." taken apart: the world before and after the step.
struct Kept {
    std::vector<std::string> before, after;
};

Kept parse_keep(const std::string& line) {
    Kept k;
    std::istringstream words(line.substr(4));
    std::string word;
    bool past_bar = false;
    while (words >> word) {
        if (word == "|")
            past_bar = true;
        else
            (past_bar ? k.after : k.before).push_back(word);
    }
    std::sort(k.before.begin(), k.before.end());
    std::sort(k.after.begin(), k.after.end());
    return k;
}

enum class Setup { one_volume, temp_elsewhere, backups_elsewhere };

std::string setup_name(const ::testing::TestParamInfo<Setup>& info) {
    switch (info.param) {
        case Setup::one_volume: return "OneVolume";
        case Setup::temp_elsewhere: return "TempOnAnotherVolume";
        case Setup::backups_elsewhere: return "BackupsOnAnotherVolume";
    }
    return "";
}

// How long a phase takes, learnt from the runs that ended by themselves: kills are spread over
// that time and a little beyond, whatever the machine's speed.
class Span {
public:
    explicit Span(std::chrono::microseconds start) : longest_(start) {}
    void saw(std::chrono::microseconds took) { longest_ = std::max(longest_, took); }
    std::chrono::microseconds pick(std::mt19937_64& rng) const {
        const auto range = static_cast<std::uint64_t>(longest_.count() * 5 / 4);
        return std::chrono::microseconds(rng() % (range + 1));
    }

private:
    std::chrono::microseconds longest_;
};

struct Counts {
    int steps = 0, killed = 0, split = 0, repairs_killed = 0, settled = 0;
};

// One run of the child: waits for `phase`, then kills it `delay` after that line came unless it
// printed "done" first. Returns true when it was killed before "done" and learns the phase's
// length from a run that finished. The lines before `phase` go to `before`.
bool run_and_kill(ChildProcess& child, const std::string& phase, Span& span, std::mt19937_64& rng,
                  std::vector<std::string>& before) {
    for (;;) {
        const auto line = child.read_line(60s);
        if (!line) {
            ADD_FAILURE() << "the child never reported " << phase;
            return false;
        }
        if (*line == phase)
            break;
        before.push_back(*line);
    }
    const auto began = Clock::now();
    const auto kill_at = began + span.pick(rng);
    bool done = false;
    while (!done) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(kill_at - Clock::now());
        if (left.count() < 1)
            break;
        const auto line = child.read_line(left);
        if (line && *line == "done") {
            done = true;
            span.saw(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began));
        } else if (!line && Clock::now() < kill_at) {
            break;  // the output ended: the child is gone
        }
    }
    if (!done)
        std::this_thread::sleep_until(kill_at);
    child.kill(SIGKILL);
    const auto rest = child.read_all(60s);
    const auto status = child.wait(60s);
    EXPECT_TRUE(status.has_value()) << "the child did not end";
    if (!done && rest.find("done\n") != std::string::npos)
        done = true;
    if (done && status && *status != 0 && *status != 128 + SIGKILL)
        ADD_FAILURE() << "the child failed with status " << *status;
    return !done;
}

class KillSettle : public ::testing::TestWithParam<Setup> {};

TEST_P(KillSettle, EveryInterruptedStepSettlesToBeforeOrAfter) {
    test::TempDir scratch;
    fs::path far_root;
    if (GetParam() != Setup::one_volume) {
        const auto far = test::other_volume(scratch.path());
        if (!far)
            GTEST_SKIP() << "no second volume";
        far_root = *far / ("brm_kill_" + std::to_string(::getpid()) + "_" +
                           std::to_string(static_cast<int>(GetParam())));
        fs::remove_all(far_root);
    }
    struct Cleanup {
        fs::path p;
        ~Cleanup() {
            std::error_code ec;
            if (!p.empty())
                fs::remove_all(p, ec);
        }
    } cleanup{far_root};
    const fs::path worlds = scratch / "worlds";
    const fs::path bkp =
        GetParam() == Setup::backups_elsewhere ? far_root / "bkp" : scratch.path() / "bkp";
    const fs::path tmp =
        GetParam() == Setup::temp_elsewhere ? far_root / "tmp" : scratch.path() / "tmp";
    fs::create_directories(tmp);
    fs::create_directories(worlds);
    // A bystander world and its backup, which no step may touch.
    test::write_file(worlds / "Otro" / "a.bin", "otro mundo");
    test::write_file(worlds / "Otro.db.old", "otro viejo");
    test::write_file(bkp / "Otro_20200101_000000" / "a.bin", "otro backup");
    const auto bystanders = [&] {
        auto all = digests_below(worlds / "Otro");
        all.insert(sha256_file(worlds / "Otro.db.old", false));
        all.merge(digests_below(bkp / "Otro_20200101_000000"));
        return all;
    };
    const auto bystanders_before = bystanders();

    config::Config cfg;
    cfg.set_worlds_dir(worlds.string());
    cfg.set_backup_dir(bkp.string());
    cfg.set_keep_local_backups(3);

    const char* env_seconds = std::getenv("BRM_KILL_SECONDS");
    const auto budget = std::chrono::seconds(env_seconds ? std::atoi(env_seconds) : 4);
    const auto deadline = Clock::now() + budget;
    std::mt19937_64 rng(std::random_device{}());
    const char* kinds[] = {"backup", "backup", "identical", "install_fail"};
    std::map<std::string, Span> spans;
    for (const char* k : kinds)
        spans.emplace(k, Span(20ms));
    Span repair_span(5ms);
    Counts n;
    const std::vector<ChildProcess::EnvChange> env = {{"TMPDIR", tmp.string()}};
    while (Clock::now() < deadline && n.steps < 2000) {
        const std::string kind = kinds[rng() % std::size(kinds)];
        const std::string seed = std::to_string(rng() >> 1);
        ChildProcess child({BRM_KILL_CHILD, "step", kind, worlds.string(), bkp.string(), seed},
                           env);
        ASSERT_GT(child.pid(), 0);
        std::vector<std::string> lines;
        const bool killed = run_and_kill(child, "step", spans.at(kind), rng, lines);
        ASSERT_EQ(lines.size(), 1u);
        ASSERT_EQ(lines[0].rfind("keep", 0), 0u) << lines[0];
        const Kept kept = parse_keep(lines[0]);
        ++n.steps;
        ASSERT_EQ(bystanders(), bystanders_before) << "another world was touched";
        // Every file the world had is somewhere, byte for byte, after any kill.
        auto nothing_lost = [&](const char* when) {
            auto present = digests_below(worlds);
            present.merge(digests_below(bkp));
            for (const auto& d : kept.before)
                ASSERT_TRUE(present.count(d)) << "a file of the world was lost " << when;
        };
        nothing_lost("after the step's kill");
        if (!killed) {
            ASSERT_EQ(world_digests(worlds, kName), kept.after) << kind << " did not do its step";
            ASSERT_FALSE(fs::exists(_install_record_path(cfg)))
                << "a finished step left its record";
            continue;
        }
        ++n.killed;
        const auto now = world_digests(worlds, kName);
        if (now != kept.before && now != kept.after)
            ++n.split;
        // The next start settles it; that start may be killed too, and the one after it.
        for (int again = static_cast<int>(rng() % 4); again > 0; --again) {
            ChildProcess repair({BRM_KILL_CHILD, "repair", worlds.string(), bkp.string()}, env);
            ASSERT_GT(repair.pid(), 0);
            std::vector<std::string> ignored;
            n.repairs_killed += run_and_kill(repair, "repair", repair_span, rng, ignored);
            nothing_lost("after the repair's kill");
        }
        n.settled += repair_interrupted_install(cfg);
        nothing_lost("after the repair");
        const auto settled = world_digests(worlds, kName);
        ASSERT_TRUE(settled == kept.before || settled == kept.after)
            << kind << ": after kill " << n.killed
            << " and the repair the world is neither what it was nor what the step makes of it";
        ASSERT_FALSE(fs::exists(_install_record_path(cfg)));
        ASSERT_FALSE(fs::exists(fs::path(_install_record_path(cfg)).replace_extension(".tmp")));
        ASSERT_EQ(bystanders(), bystanders_before) << "the repair touched another world";
    }
    std::printf(
        "[ kill ] %d steps, %d killed midway, %d of them leaving the world split before the "
        "repair, %d repairs killed, %d records settled\n",
        n.steps, n.killed, n.split, n.repairs_killed, n.settled);
    EXPECT_GT(n.killed, 0);
}

INSTANTIATE_TEST_SUITE_P(Setups, KillSettle,
                         ::testing::Values(Setup::one_volume, Setup::temp_elsewhere,
                                           Setup::backups_elsewhere),
                         setup_name);

}  // namespace
}  // namespace brm::local
