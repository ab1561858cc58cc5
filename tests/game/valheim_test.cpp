// The game control's rules with the clock, the sleep and the listing under the test's control.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/errors.h"
#include "game/valheim.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace brm::valheim {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

System with_listing(Command listing_cmd, milliseconds limit = 15s) {
    System sys = system();
    sys.listing = listing_by_command(std::move(listing_cmd));
    sys.timings.listing_timeout = limit;
    return sys;
}

TEST(IsRunning, DecidesFromTheListingOutput) {
    struct Case {
        const char* name;
        Command cmd;
        bool running;
    } cases[] = {
        {"name in capitals",
         {"sh", "-c", R"(echo '"VALHEIM.EXE","4242","Console","1","812.000 K"')"},
         true},
        {"name in lower case", {"sh", "-c", "echo valheim.exe"}, true},
        {"exit status ignored", {"sh", "-c", "echo valheim.exe; exit 3"}, true},
        {"empty output", {"true"}, false},
        {"nothing matches",
         {"sh", "-c", "echo 'INFO: No tasks are running which match the specified criteria.'"},
         false},
        {"other program only", {"sh", "-c", "echo '\"steam.exe\",\"77\"'"}, false},
        {"failing command", {"false"}, false},
        {"command missing", {"/nonexistent/tasklist", "/FI", "IMAGENAME eq valheim.exe"}, false},
        {"name only on the error output", {"sh", "-c", "echo valheim.exe >&2"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_running(with_listing(c.cmd)), c.running) << c.name;
    }
}

TEST(IsRunning, AListingPastItsLimitCountsAsNotRunning) {
    // The name is printed at once, but the command does not finish within its limit.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(is_running(with_listing({"sh", "-c", "echo valheim.exe; sleep 30"}, 300ms)));
    EXPECT_FALSE(is_running(with_listing({"sleep", "30"}, 300ms)));
    // Ended at its limit, not waited for: far less than the 30 s the commands would take.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

TEST(IsRunning, AThrowingListingCountsAsNotRunning) {
    System sys = system();
    sys.listing = [](const std::vector<std::string>&, milliseconds) -> std::optional<std::string> {
        throw std::runtime_error("boom");
    };
    EXPECT_FALSE(is_running(sys));
}

TEST(IsRunning, AnyOfTheGamesNamesCounts) {
    System sys = system();
#ifdef _WIN32
    EXPECT_EQ(sys.images, (std::vector<std::string>{"valheim.exe"}));
#else
    EXPECT_EQ(sys.images, (std::vector<std::string>{"valheim.x86_64", "valheim.exe"}));
#endif
    sys.images = {"valheim.x86_64", "valheim.exe"};
    for (const char* out : {"\"VALHEIM.X86_64\",\"7\"", "\"valheim.exe\",\"8\""}) {
        sys.listing = [out](const std::vector<std::string>&, milliseconds) {
            return std::optional<std::string>(out);
        };
        EXPECT_TRUE(is_running(sys)) << out;
    }
    sys.listing = [](const std::vector<std::string>&, milliseconds) {
        return std::optional<std::string>("\"valheim.sh\",\"9\"");
    };
    EXPECT_FALSE(is_running(sys));
}

TEST(IsRunning, TheWindowsListingAsksForTheImageByName) {
    EXPECT_EQ(tasklist_command(),
              (Command{"tasklist", "/FI", "IMAGENAME eq valheim.exe", "/NH", "/FO", "CSV"}));
}

class ResolveCommand : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_ / "Program Files (x86)" / "Valheim");
        game_ = (dir_ / "Program Files (x86)" / "Valheim" / "valheim.exe").string();
        test::write_file(game_, "game");
    }
    test::TempDir dir_;
    std::string game_;
};

TEST_F(ResolveCommand, RejoinsAPathSplitAtItsBlanks) {
    const std::string root = dir_.path().string();
    // root + "/Program" | "Files" | "(x86)/Valheim/valheim.exe" | "-console"
    EXPECT_EQ(
        resolve_command(root + "/Program", {"Files", "(x86)/Valheim/valheim.exe", "-console"}),
        (Command{game_, "-console"}));
}

TEST_F(ResolveCommand, AQuotedPathQualifiesAtOnceAndArgumentsPassUnchanged) {
    EXPECT_EQ(resolve_command(game_, {"-console", "two words", "valheim.exe"}),
              (Command{game_, "-console", "two words", "valheim.exe"}));
    EXPECT_EQ(resolve_command(game_, {}), (Command{game_}));
}

TEST_F(ResolveCommand, TheShortestExistingExeWinsWhateverItsName) {
    const auto other = (dir_ / "steam.EXE").string();
    test::write_file(other, "x");
    // "steam.EXE" already qualifies, even though a longer prefix could be taken too.
    EXPECT_EQ(resolve_command(other, {"x.exe"}), (Command{other, "x.exe"}));
}

#ifndef _WIN32
// An executable file of `dir` named `name`.
std::string executable(const test::TempDir& dir, const std::string& name) {
    const auto path = dir / name;
    test::write_file(path, "#!/bin/sh\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
}

TEST_F(ResolveCommand, SteamsWrapperCommandLineForProtonReachesTheGameUntouched) {
    // %command% as Steam's Linux client expands it for a game under Proton.
    const std::string reaper = executable(dir_, "reaper");
    const std::vector<std::string> rest = {
        "SteamLaunch",
        "AppId=892970",
        "--",
        (dir_ / "steam-launch-wrapper").string(),
        "--",
        (dir_ / "SteamLinuxRuntime_sniper/_v2-entry-point").string(),
        "--verb=waitforexitandrun",
        "--",
        (dir_ / "Proton - Experimental/proton").string(),
        "waitforexitandrun",
        game_,
        "-console",
        "dos palabras"};
    Command expected{reaper};
    expected.insert(expected.end(), rest.begin(), rest.end());
    const Command cmd = resolve_command(reaper, rest);
    EXPECT_EQ(cmd, expected);
    // The game, not Steam's launcher, is what the settings remember and where it starts.
    EXPECT_EQ(game_executable(cmd), game_);
    EXPECT_EQ(game_folder(cmd), dir_ / "Program Files (x86)" / "Valheim");
}

TEST_F(ResolveCommand, TheNativeGameQualifiesByBeingExecutable) {
    std::filesystem::create_directories(dir_ / "My Games" / "Valheim");
    const std::string game = executable(dir_, "My Games/Valheim/valheim.x86_64");
    const auto blank = game.rfind(' ');
    // Split at its blank, as an unquoted path arrives.
    EXPECT_EQ(resolve_command(game.substr(0, blank), {game.substr(blank + 1), "-console"}),
              (Command{game, "-console"}));
    EXPECT_EQ(game_executable({game, "-console"}), game);
    // A Steam launcher in front, the game named in other letter case.
    const std::string upper = executable(dir_, "My Games/Valheim/VALHEIM.X86_64");
    EXPECT_EQ(game_executable({executable(dir_, "reaper"), "--", upper}), upper);
    // A part named like the game that is no file does not count: the launcher's folder is used.
    const std::string launcher = executable(dir_, "launcher");
    EXPECT_EQ(game_executable({launcher, "/nowhere/valheim.exe"}), launcher);
}
#endif

TEST_F(ResolveCommand, RefusesWhatIsNoExistingExeFile) {
    const std::string root = dir_.path().string();
    std::filesystem::create_directories(dir_ / "folder.exe");
    test::write_file(dir_ / "notes.txt", "x");
    struct Case {
        const char* name;
        std::string path;
        std::vector<std::string> extra;
    } cases[] = {
        {"two blanks in a row are not restored",
         root + "/Program",
         {"", "Files", "(x86)/Valheim/valheim.exe"}},
        {"missing file", root + "/missing/valheim.exe", {"-console"}},
        {"a folder named .exe", (dir_ / "folder.exe").string(), {}},
        {"an existing file that is no .exe", (dir_ / "notes.txt").string(), {}},
    };
    for (const auto& c : cases) {
        std::string joined = c.path;
        for (const auto& e : c.extra)
            joined += " " + e;
        try {
            resolve_command(c.path, c.extra);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const FsError& e) {
            EXPECT_EQ(std::string(e.what()), std::string(NOT_FOUND_MESSAGE) + "\n" + joined)
                << c.name;
        }
    }
}

// A clock that only moves when the code sleeps, and a game visible during given intervals
// (seconds since the start), so that hours of play run in an instant.
struct FakeWorld {
    milliseconds now{0};
    std::vector<std::pair<milliseconds, milliseconds>> visible;
    int listings = 0;

    System system() {
        System sys = valheim::system();
        sys.now = [this] { return std::chrono::steady_clock::time_point(now); };
        sys.sleep = [this](milliseconds d) { now += d; };
        sys.listing = [this](const std::vector<std::string>& images,
                             milliseconds) -> std::optional<std::string> {
            ++listings;
            for (auto [from, to] : visible) {
                if (now >= from && now < to)
                    return "\"" + images.back() + "\",\"1234\"";
            }
            return "INFO: No tasks are running which match the specified criteria.";
        };
        return sys;
    }
};

TEST(WaitUntil, EvaluatesBeforeSleepingAndStopsAfterTheTimeout) {
    FakeWorld w;
    auto sys = w.system();
    int calls = 0;
    EXPECT_TRUE(_wait_until([&] { return ++calls > 0; }, 10s, 3s, sys));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(w.now, 0s);

    calls = 0;
    EXPECT_FALSE(_wait_until([&] { return ++calls < 0; }, 9s, 3s, sys));
    // Evaluated at 0, 3, 6, 9 (not yet more than 9 s) and 12 s.
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(w.now, 12s);
}

TEST(WaitUntil, ReturnsAsSoonAsThePredicateHolds) {
    FakeWorld w;
    auto sys = w.system();
    EXPECT_TRUE(_wait_until([&] { return w.now >= 7s; }, 180s, 3s, sys));
    EXPECT_EQ(w.now, 9s);
}

int count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
        ++n;
    return n;
}

// The launch itself is real (a program that exits at once); what the listing sees is scripted.
TEST(LaunchAndWait, FollowsTheGameThroughItsLife) {
    struct Case {
        const char* name;
        std::vector<std::pair<seconds, seconds>> visible;
        seconds closed;         // when the last game went away
        seconds end_after_min;  // the wait ends at least this after `closed`...
        seconds end_after_max;  // ...and at most this
        int quick_exits;        // "se cerró enseguida" lines
    } cases[] = {
        {"shows up after 20 s, played an hour", {{20s, 3620s}}, 3620s, 3s, 6s, 0},
        {"shows up just before the start limit", {{179s, 900s}}, 900s, 3s, 6s, 0},
        {"one missed listing is forgiven", {{0s, 500s}, {502s, 3600s}}, 3600s, 0s, 6s, 0},
        {"exits after 30 s, Steam restarts it 20 s later",
         {{5s, 35s}, {55s, 655s}},
         655s,
         3s,
         6s,
         1},
        {"closed 30 s after it showed up", {{0s, 30s}}, 30s, 60s, 72s, 1},
        {"a restarted game that exits quickly is awaited again",
         {{0s, 20s}, {40s, 50s}, {70s, 200s}},
         200s,
         3s,
         6s,
         2},
    };
    for (const auto& c : cases) {
        FakeWorld w;
        for (auto [from, to] : c.visible)
            w.visible.emplace_back(from, to);
        test::LogCapture log;
        launch_and_wait({"/bin/true", "-console"}, 3s, w.system());
        EXPECT_GE(w.now, c.closed + c.end_after_min) << c.name;
        EXPECT_LE(w.now, c.closed + c.end_after_max) << c.name;
        EXPECT_EQ(count(log.text(), std::string("INFO brm.valheim: ") + QUICK_EXIT_LOG),
                  c.quick_exits)
            << c.name;
        EXPECT_TRUE(log.contains(R"(INFO brm.valheim: lanzando ["/bin/true", "-console"])"))
            << c.name;
        EXPECT_TRUE(log.contains("INFO brm.valheim: Valheim cerrado")) << c.name;
    }
}

TEST(LaunchAndWait, AGameNeverSeenEndsTheWaitAfterThreeMinutes) {
    FakeWorld w;
    test::LogCapture log;
    try {
        launch_and_wait({"/bin/true"}, 3s, w.system());
        FAIL() << "no error";
    } catch (const GameNotStartedError& e) {
        EXPECT_EQ(std::string(e.what()), NOT_STARTED_MESSAGE);
    }
    EXPECT_GT(w.now, 180s);
    EXPECT_LE(w.now, 183s);
    EXPECT_FALSE(log.contains("Valheim cerrado"));
}

TEST(LaunchAndWait, LooksOnlyEveryPollInterval) {
    FakeWorld w;
    w.visible = {{0s, 600s}};
    launch_and_wait({"/bin/true"}, 3s, w.system());
    // Seen at once, then one listing per 3 s until two misses after 600 s.
    EXPECT_EQ(w.listings, 1 + 600 / 3 + 1);
}

TEST(LaunchAndWait, AProgramThatCannotStartRaisesTheSystemError) {
    test::TempDir dir;
    test::write_file(dir / "valheim.exe", "not a program");  // no execute permission
    struct Case {
        const char* name;
        std::string program;
    } cases[] = {
        {"missing", (dir / "missing.exe").string()},
        {"not executable", (dir / "valheim.exe").string()},
    };
    for (const auto& c : cases) {
        FakeWorld w;
        try {
            launch_and_wait({c.program}, 3s, w.system());
            ADD_FAILURE() << c.name << ": no error";
        } catch (const FsError& e) {
            EXPECT_NE(std::string(e.what()).find(c.program), std::string::npos)
                << c.name << ": " << e.what();
        }
        EXPECT_EQ(w.listings, 0) << c.name;
    }
}

}  // namespace
}  // namespace brm::valheim
