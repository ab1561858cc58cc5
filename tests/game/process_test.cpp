// Real processes: a stand-in program copied into a temporary folder under an image name of
// each test's own, so that the stand-ins of tests running at the same time (and a player's
// game) cannot disturb them. The game's real names are in game_names_test.cpp.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/errors.h"
#include "core/text.h"
#include "game/process.h"
#include "game/valheim.h"
#include "spawn.h"
#include "support/game_seen.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

extern char** environ;

namespace brm::valheim {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A name unique to this test process and call, at most 15 bytes like a kernel process name.
std::string unique_image() {
    static std::atomic<int> counter{0};
    return "v" + std::to_string(getpid() % 100000) + "_" + std::to_string(counter++) + ".exe";
}

// The stand-in program copied as `dir/name`.
std::string install_game(const test::TempDir& dir, const std::string& name) {
    const auto path = dir / name;
    std::filesystem::copy_file(BRM_FAKE_GAME, path);
    return path.string();
}

System quick_system(const std::string& image) {
    System sys = system();
    sys.images = {image};
    sys.timings.start_timeout = 5s;
    sys.timings.listing_timeout = 5s;
    sys.timings.quick_exit = 400ms;
    sys.timings.restart_wait = 700ms;
    return sys;
}

using test::spawn;
using test::wait_for;

void reap(pid_t pid) {
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

char state_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

TEST(ProcessList, FindsAGameRunUnderAWindowsCompatibilityLayer) {
    test::TempDir dir;
    const auto image = unique_image();
    // The file has another name; its first argument is a Windows path in other letter case.
    const auto host = install_game(dir, "loader");
    const std::string upper = ascii_upper(image);
    const pid_t pid = spawn(host, {"C:\\Games\\Valheim\\" + upper, "--stay", "20000"});
    System sys = quick_system(image);
    EXPECT_TRUE(wait_for([&] { return is_running(sys); }));
    reap(pid);
    EXPECT_FALSE(is_running(sys));
}

TEST(ProcessList, AZombieDoesNotCount) {
    test::TempDir dir;
    const auto image = unique_image();
    const pid_t pid = spawn(install_game(dir, image), {(dir / image).string()});
    ASSERT_TRUE(wait_for([&] { return state_of(pid) == 'Z'; }));
    EXPECT_FALSE(is_running(quick_system(image)));
    reap(pid);
}

TEST(ProcessList, ANameThatOnlyContainsTheImageDoesNotCount) {
    test::TempDir dir;
    const auto image = unique_image();
    const pid_t pid =
        spawn(install_game(dir, "x" + image), {(dir / ("x" + image)).string(), "--stay", "20000"});
    ASSERT_TRUE(wait_for([&] { return state_of(pid) == 'S'; }));
    EXPECT_FALSE(is_running(quick_system(image)));
    reap(pid);
}

// Whether the listing for `owner` names `pid`.
bool lists(unsigned owner, const std::string& image, pid_t pid) {
    const auto out = os::list_processes_of(owner, {image}, 5s);
    return out && out->find("\"" + std::to_string(pid) + "\"") != std::string::npos;
}

TEST(ProcessList, SeesOnlyTheProcessesOfTheCurrentUser) {
    test::TempDir dir;
    const auto image = unique_image();
    const pid_t mine = spawn(install_game(dir, image), {image, "--stay", "20000"});
    ASSERT_TRUE(wait_for([&] { return lists(getuid(), image, mine); }));
    EXPECT_TRUE(is_running(quick_system(image)));
    EXPECT_FALSE(lists(getuid() + 1, image, mine));
    reap(mine);

    if (geteuid() != 0)
        return;  // only root can start a process of another user
    // A process of another user under the name looked for: listed for that user, not for us.
    const uid_t nobody = 65534;
    const std::string game = install_game(dir, "other_" + image);
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    const pid_t theirs = fork();
    ASSERT_GE(theirs, 0);
    if (theirs == 0) {
        if (setgid(nobody) != 0 || setuid(nobody) != 0)
            _exit(126);
        char* args[] = {const_cast<char*>(image.c_str()), const_cast<char*>("--stay"),
                        const_cast<char*>("20000"), nullptr};
        execv(game.c_str(), args);
        _exit(127);
    }
    EXPECT_TRUE(wait_for([&] { return lists(nobody, image, theirs); }));
    EXPECT_FALSE(lists(getuid(), image, theirs));
    EXPECT_FALSE(is_running(quick_system(image)));
    reap(theirs);
}

std::map<std::string, std::string> read_report(const std::filesystem::path& file,
                                               std::vector<std::string>* args = nullptr) {
    std::map<std::string, std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const auto colon = line.find(':');
        const auto key = line.substr(0, colon);
        if (key == "arg" && args)
            args->push_back(line.substr(colon + 1));
        out[key] = line.substr(colon + 1);
    }
    return out;
}

TEST(StartDetached, StartsInTheGivenFolderWithNothingInherited) {
    test::TempDir dir;
    const auto game = install_game(dir, "prog");
    const auto report = dir / "report.txt";
    // A descriptor the client holds without close-on-exec must still not reach the program.
    const int leaked = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    os::start_detached({game, "--report", report.string(), "two words", "", "ñandú"}, dir.path());
    close(leaked);
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(report); }));
    std::vector<std::string> args;
    auto r = read_report(report, &args);
    EXPECT_EQ(args,
              (std::vector<std::string>{"--report", report.string(), "two words", "", "ñandú"}));
    EXPECT_EQ(r["cwd"], dir.path().string());
    EXPECT_EQ(r["own_session"], "yes");
    EXPECT_EQ(r["fds"], "");
}

TEST(StartDetached, ARelativeProgramIsReadFromTheCallersFolder) {
    test::TempDir dir;
    const auto game = install_game(dir, "prog");
    const auto folder = dir / "elsewhere";
    std::filesystem::create_directories(folder);
    const auto report = dir / "report.txt";
    // Relative to this process's folder; read from `folder` it would name nothing.
    const auto relative = std::filesystem::relative(game, std::filesystem::current_path());
    ASSERT_TRUE(relative.is_relative());
    os::start_detached({relative.string(), "--report", report.string()}, folder);
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(report); }));
    EXPECT_EQ(read_report(report)["cwd"], folder.string());
}

TEST(StartDetached, AnExitedProgramIsReapedAndLeavesNoZombie) {
    test::TempDir dir;
    const auto image = unique_image();
    const auto report = dir / "report.txt";
    os::start_detached({install_game(dir, image), "--report", report.string()}, dir.path());
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(report); }));
    // Once it has exited nothing of that name is left, not even a zombie.
    EXPECT_TRUE(wait_for([&] {
        auto out = os::list_processes({image}, 5s);
        return out && out->empty();
    }));
}

TEST(RunCapture, CapturesOutputAndEndsCommandsPastTheirLimit) {
    auto ok = os::run_capture({"sh", "-c", "echo out; echo err >&2; exit 4"}, 5s);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->out, "out\n");
    EXPECT_EQ(ok->exit_code, 4);
    EXPECT_FALSE(os::run_capture({"no-such-command-here"}, 5s));
    // A command whose child keeps the output open is ended with that child at the limit.
    EXPECT_FALSE(os::run_capture({"sh", "-c", "sleep 30 & sleep 30"}, 200ms));
}

class LaunchReal : public ::testing::Test {
protected:
    test::TempDir dir_;
    std::string image_ = unique_image();
    std::string game_ = install_game(dir_, image_);
    System sys_ = watched_system();
    test::LogCapture log_;

    // A game's stay begins once the listing has seen it ("--after" seen()), and the quick-exit
    // limit lies far from every stay: a busy machine's slow listings shift no watch across it.
    std::string seen() const { return (dir_ / "seen").string(); }
    System watched_system() {
        System sys = quick_system(image_);
        sys.timings.quick_exit = 3s;
        sys.listing = test::marking_seen(sys.listing, seen());
        return sys;
    }

    milliseconds run(const Command& cmd) {
        const auto start = Clock::now();
        launch_and_wait(cmd, 25ms, sys_);
        return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    }
    bool quick_exit_logged() const {
        return log_.contains(std::string("INFO brm.valheim: ") + QUICK_EXIT_LOG);
    }
};

TEST_F(LaunchReal, WaitsForAGameThatRunsAWhile) {
    EXPECT_GE(run({game_, "--after", seen(), "--stay", "3500"}), 3500ms);
    EXPECT_FALSE(quick_exit_logged());
    EXPECT_TRUE(log_.contains("INFO brm.valheim: Valheim cerrado"));
}

TEST_F(LaunchReal, AQuickExitIsAwaitedForARestart) {
    EXPECT_GE(run({game_, "--after", seen(), "--stay", "100"}), 100ms + sys_.timings.restart_wait);
    EXPECT_TRUE(quick_exit_logged());
    EXPECT_TRUE(log_.contains("INFO brm.valheim: Valheim cerrado"));
}

TEST_F(LaunchReal, WatchesTheGameAgainAfterAHandOver) {
    // This process leaves 150 ms after it was seen; another one with the image name shows up
    // 300 ms later and stays 1.2 s. The wait ends only once that one has closed.
    EXPECT_GE(run({game_, "--after", seen(), "--stay", "150", "--handover", "300", "1200"}),
              1650ms);
    EXPECT_TRUE(quick_exit_logged());
}

TEST_F(LaunchReal, AGameThatNeverShowsUpIsReported) {
    sys_.timings.start_timeout = 500ms;
    const auto other = install_game(dir_, "launcher.exe");
    EXPECT_THROW(run({other, "--stay", "700"}), GameNotStartedError);
}

}  // namespace
}  // namespace brm::valheim

namespace brm::valheim {
namespace {

// The Windows build outside Windows: Steam is asked for the game (here a stand-in `steam` or
// `xdg-open` on PATH that, like a running Steam, starts the game and returns at once), and the
// wait is the usual one. Whoever waits on a start from Steam is told when it begins and ends.
TEST(LaunchThroughSteam, AsksSteamForTheWindowsBuildAndWaitsForTheGame) {
    enum class Outcome { played, no_steam, not_seen };
    const struct {
        const char* what;
        std::vector<std::string> on_path;  // the stand-ins PATH holds
        bool windows_build;                // the program is a Windows one; else the stand-in
        Outcome outcome;
        const char* asked;  // the stand-in expected to be asked, or null
    } cases[] = {
        {"Steam's own command", {"steam", "xdg-open"}, true, Outcome::played, "steam"},
        {"only the desktop's link handler", {"xdg-open"}, true, Outcome::played, "xdg-open"},
        {"no way to reach Steam", {}, true, Outcome::no_steam, nullptr},
        {"Steam never starts the game", {"steam"}, true, Outcome::not_seen, "steam"},
        {"the native build starts itself", {"steam"}, false, Outcome::played, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const auto image = unique_image();
        const auto game = install_game(dir, image);
        const auto seen = dir / "seen";
        const auto bin = dir / "bin";
        std::filesystem::create_directories(bin);
        for (const auto& name : c.on_path) {
            // Only shell builtins: PATH holds nothing but the stand-ins.
            const std::string starts =
                c.outcome == Outcome::not_seen
                    ? ""
                    : "\"" + game + "\" --after \"" + seen.string() + "\" --stay 300 &\n";
            const auto script = bin / name;
            test::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" +
                                         (dir / ("asked-" + name)).string() + "\"\n" + starts);
            std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        }
        test::ScopedEnv path("PATH", bin.string());
        const auto windows_build = dir / "Valheim" / "valheim.exe";
        test::write_file(windows_build, std::string("MZ\x90\0\x03\0\0\0", 8));

        System sys = quick_system(image);
        sys.timings.start_timeout = c.outcome == Outcome::not_seen ? 500ms : 60s;
        sys.timings.quick_exit = 0ms;
        sys.listing = test::marking_seen(sys.listing, seen);
        std::vector<std::string> told;
        sys.on_steam_start = [&](bool asked) {
            told.push_back(!asked ? (std::filesystem::exists(seen) ? "over, seen" : "over")
                                  : "asked");
        };
        const Command cmd = c.windows_build
                                ? Command{windows_build.string()}
                                : Command{game, "--after", seen.string(), "--stay", "300"};
        EXPECT_EQ(starts_through_steam(cmd), c.windows_build);
        switch (c.outcome) {
            case Outcome::played: EXPECT_NO_THROW(launch_and_wait(cmd, 25ms, sys)); break;
            case Outcome::no_steam: EXPECT_THROW(launch_and_wait(cmd, 25ms, sys), FsError); break;
            case Outcome::not_seen:
                EXPECT_THROW(launch_and_wait(cmd, 25ms, sys), GameNotStartedError);
                break;
        }
        for (const auto& name : c.on_path) {
            const auto asked = test::read_file(dir / ("asked-" + name));
            if (c.asked && name == c.asked)
                EXPECT_EQ(asked, "steam://rungameid/892970\n") << name;
            else
                EXPECT_EQ(asked, "") << name << " was asked too";
        }
        std::vector<std::string> expected_told;
        if (c.windows_build)
            expected_told = {"asked", c.outcome == Outcome::played ? "over, seen" : "over"};
        EXPECT_EQ(told, expected_told);
    }
}

}  // namespace
}  // namespace brm::valheim
