// The tests' own child processes on Windows (tests/support): what the child prints arrives
// through the pipe however much it is, in the folder and environment given; a child that runs
// on is waited for with a limit, and killed.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "support.h"
#include "support/child_process.h"

namespace brm::wintest {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

std::string path_text(const fs::path& p) {
    return utf8(p.wstring());
}

TEST(WindowsChildProcess, TheChildGetsItsArgumentsFolderAndEnvironmentAndAllItsOutputArrives) {
    Scratch folder;
    // More than the pipe holds: the child blocks until it is read.
    ChildProcess child({path_text(stand_in()), "dos palabras", "ñandú \"citado\"", ""},
                       {{"BRM_STAND_IN_PAD_BYTES", "300000"}},
                       path_text(folder.path()));
    ASSERT_GT(child.pid(), 0);
    const std::string out = child.read_all(120s);
    const auto report = parse_report(out.substr(0, out.find("end\n") + 4));
    ASSERT_TRUE(report) << out.substr(0, 2000);
    EXPECT_EQ(report->values.at("cwd"), path_text(folder.path()));
    EXPECT_EQ(report->args, (std::vector<std::string>{"dos palabras", "ñandú \"citado\"", ""}));
    EXPECT_EQ(out.size() - out.find("end\n") - 4, 300000u);
    EXPECT_EQ(child.wait(60s), 7);
}

TEST(WindowsChildProcess, AnEnvironmentChangeReachesTheChildWhateverTheLetterCase) {
    Scratch folder;
    EnvVar own(L"BRM_STAND_IN_SLEEP_MS", L"600000");
    // The change's name in another case replaces the variable: the child does not wait.
    ChildProcess child({path_text(stand_in())}, {{"brm_stand_in_sleep_ms", "0"}},
                       path_text(folder.path()));
    EXPECT_EQ(child.wait(120s), 7);
}

TEST(WindowsChildProcess, AChildThatRunsOnIsWaitedForWithALimitAndKilled) {
    Scratch folder;
    ChildProcess child({path_text(stand_in())}, {{"BRM_STAND_IN_SLEEP_MS", "600000"}},
                       path_text(folder.path()));
    const auto first = child.read_line(120s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->rfind("exe=", 0), 0u) << *first;
    EXPECT_EQ(child.wait(0ms), std::nullopt);
    child.kill(9);
    EXPECT_EQ(child.wait(60s), 128 + 9);
    // Its output ends with it: what it wrote before is still read, then the end.
    EXPECT_NE(child.read_all(60s).find("end\n"), std::string::npos);
    EXPECT_EQ(child.read_line(60s), std::nullopt);
}

TEST(WindowsChildProcess, AProgramThatCannotStartFailsTheTest) {
    Scratch folder;
    bool started = true;
    EXPECT_NONFATAL_FAILURE(
        {
            ChildProcess child({path_text(folder.path() / "no_existe.exe")});
            started = child.pid() > 0;
        },
        "no arranca");
    EXPECT_FALSE(started);
}

}  // namespace
}  // namespace brm::wintest
