// The executable's own command line: the help, the version and a usage error, before any file
// is touched.

#include <gtest/gtest.h>

#include "e2e/client_home.h"

namespace brm::e2e {
namespace {

using namespace std::chrono_literals;

TEST(Executable, HelpAndUsageErrorsEndAtOnceWithoutTouchingTheFolder) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* shows;
    } cases[] = {
        {{"--help"}, 0, "--valheim-path VALHEIM_PATH"},
        {{"-h", "--valheim-path", "x"}, 0, "uso: brasmereclient"},
        {{"--valheim-path"}, 2, "brasmereclient: error: "},
        {{"--valheim-path", "--help"},
         2,
         "uso: brasmereclient [-h] [--version] [--valheim-path VALHEIM_PATH]"},
        {{"--version"}, 0, "brasmereclient 1.5.0\n"},
    };
    for (const auto& c : cases) {
        const test::TempDir dir;
        const auto home = dir / "sin crear";
        std::vector<std::string> argv = {BRM_CLIENT_EXE};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        test::ChildProcess client(argv, {{"BRM_CLIENT_HOME", home.string()}}, {}, true);
        const std::string out = client.read_all(30s);
        EXPECT_EQ(client.wait(30s), std::optional<int>(c.status)) << c.args.front();
        EXPECT_NE(out.find(c.shows), std::string::npos) << c.args.front() << ":\n" << out;
        EXPECT_FALSE(std::filesystem::exists(home)) << c.args.front();
    }
}

TEST(Executable, AnApplicationFolderThatCannotBeMadeEndsWithStatus1AndTheReason) {
    const test::TempDir dir;
    test::write_file(dir / "archivo", "");
    test::ChildProcess client({BRM_CLIENT_EXE},
                              {{"BRM_CLIENT_HOME", (dir / "archivo" / "x").string()}}, {}, true);
    const std::string out = client.read_all(30s);
    EXPECT_EQ(client.wait(30s), std::optional<int>(1));
    EXPECT_NE(out.find("BrasmereClient no pudo iniciarse"), std::string::npos) << out;
}

}  // namespace
}  // namespace brm::e2e
