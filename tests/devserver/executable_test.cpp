// The server as scripts run it: a child process that prints where it listens and stops on
// SIGTERM.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>

#include "fixture.h"

extern char** environ;

namespace brm::devserver::test {
namespace {

struct Child {
    pid_t pid = -1;
    FILE* out = nullptr;  // the child's stdout
};

Child spawn_server(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> all = {BRM_DEVSERVER_EXE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    Child c;
    const int rc = posix_spawn(&c.pid, BRM_DEVSERVER_EXE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return {};
    }
    c.out = ::fdopen(fds[0], "r");
    return c;
}

std::string read_line(FILE* f) {
    char buf[512];
    return std::fgets(buf, sizeof buf, f) ? std::string(buf) : std::string();
}

TEST(ExecutableTest, DemoPrintsTokensAndAddressThenStopsOnSigterm) {
    brm::test::TempDir dir;
    Child c = spawn_server({"--data", (dir.path() / "data").string(), "--port", "0", "--demo"});
    ASSERT_GT(c.pid, 0);
    std::vector<std::string> tokens;
    int port = 0;
    const std::regex token_line(R"(Usuario (\S+), token: (\S+)\n)");
    const std::regex listen_line(R"(Escuchando en http://127\.0\.0\.1:(\d+)\n)");
    for (std::string line; port == 0 && !(line = read_line(c.out)).empty();) {
        std::smatch m;
        if (std::regex_match(line, m, token_line))
            tokens.push_back(m[2]);
        if (std::regex_match(line, m, listen_line))
            port = std::stoi(m[1]);
    }
    ASSERT_EQ(tokens.size(), 2u);
    ASSERT_GT(port, 0);

    httplib::Client http("127.0.0.1", port);
    auto worlds = http.Get("/api/v1/worlds", {{"Authorization", "Bearer " + tokens[1]}});
    ASSERT_TRUE(worlds);
    EXPECT_EQ(worlds->status, 200);
    const auto listed = nlohmann::json::parse(worlds->body)["worlds"];
    bool legacy = false, grouped = false, empty = false;
    for (const auto& w : listed) {
        legacy |= !w["latest"].is_null() && w["latest"]["format"] == "legacy";
        grouped |= w["group"].is_string();
        empty |= w["latest"].is_null();
    }
    EXPECT_TRUE(legacy && grouped && empty) << listed.dump();

    ::kill(c.pid, SIGTERM);
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    std::fclose(c.out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // A second start on the same folder keeps the data and adds no second demo; the folder
    // given as "--data=CARPETA" reads the same as "--data CARPETA".
    Child again = spawn_server({"--data=" + (dir.path() / "data").string(), "--demo"});
    ASSERT_GT(again.pid, 0);
    EXPECT_NE(read_line(again.out).find("ya tiene datos"), std::string::npos);
    ::kill(again.pid, SIGTERM);
    ::waitpid(again.pid, &status, 0);
    std::fclose(again.out);
}

TEST(ExecutableTest, VersionIsPrintedOnStdout) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, {"--data=x", "--version"}}) {
        Child child = spawn_server(args);
        ASSERT_GT(child.pid, 0);
        const std::string first = read_line(child.out);
        int status = 0;
        ::waitpid(child.pid, &status, 0);
        std::fclose(child.out);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(first, "brasmere-devserver 1.5.0\n");
    }
}

TEST(ExecutableTest, HelpIsNoErrorAndAUsageErrorIs) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        bool usage_on_stdout;
    } cases[] = {{{"--help"}, 0, true},
                 {{"-h"}, 0, true},
                 {{"--data", "x", "--help"}, 0, true},
                 {{"--port", "0"}, 2, false},
                 {{"--data", "x", "--bogus"}, 2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        Child child = spawn_server(c.args);
        ASSERT_GT(child.pid, 0);
        const std::string first = read_line(child.out);
        int status = 0;
        ::waitpid(child.pid, &status, 0);
        std::fclose(child.out);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exit_code) << status;
        EXPECT_EQ(first.rfind("Uso: brasmere-devserver", 0) == 0, c.usage_on_stdout) << first;
    }
}

}  // namespace
}  // namespace brm::devserver::test
