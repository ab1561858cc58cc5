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

    // A second start on the same folder keeps the data and adds no second demo.
    Child again = spawn_server({"--data", (dir.path() / "data").string(), "--demo"});
    ASSERT_GT(again.pid, 0);
    EXPECT_NE(read_line(again.out).find("ya tiene datos"), std::string::npos);
    ::kill(again.pid, SIGTERM);
    ::waitpid(again.pid, &status, 0);
    std::fclose(again.out);
}

// What the child printed on both streams until it ended, and its exit status.
struct Ended {
    int status = -1;
    std::string out;
    std::string err;
};

Ended run_to_end(const std::vector<std::string>& args) {
    brm::test::TempDir dir;
    const auto err_file = dir.path() / "stderr";
    std::vector<std::string> all = {BRM_DEVSERVER_EXE};
    all.insert(all.end(), args.begin(), args.end());
    std::string command;
    for (const auto& a : all)
        command += "'" + a + "' ";
    command += "2>'" + err_file.string() + "'";
    Ended e;
    FILE* p = ::popen(command.c_str(), "r");
    for (std::string line; !(line = read_line(p)).empty();)
        e.out += line;
    const int status = ::pclose(p);
    e.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    e.err = brm::test::read_file(err_file);
    return e;
}

TEST(ExecutableTest, OptionsAreReadStrictlyAndAUsageErrorNamesTheOption) {
    brm::test::TempDir dir;
    const std::string data = (dir.path() / "data").string();
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        const char* says;  // on stdout for status 0, on stderr otherwise
    } cases[] = {
        {{"--help"}, 0, "Uso: brasmere-devserver"},
        {{"-h"}, 0, "Uso: brasmere-devserver"},
        {{"--data", "x", "--help"}, 0, "Uso: brasmere-devserver"},
        {{"--version"}, 0, "brasmere-devserver 1."},
        {{"--port", "0"}, 2, "falta --data"},
        {{"--data", data, "--bogus"}, 2, "«--bogus»"},
        {{"--data", data, "--port", "abc"}, 2, "--port necesita un número de 1 a 65535"},
        {{"--data", data, "--port", "12abc"}, 2, "«12abc»"},
        {{"--data", data, "--port", "70000"}, 2, "«70000»"},
        {{"--data", data, "--port", "-1"}, 2, "«-1»"},
        {{"--data", data, "--port=abc"}, 2, "«abc»"},
        {{"--data", data, "--port"}, 2, "--port necesita un valor"},
        {{"--data", data, "--fail", "GET", "/x", "diez"}, 2, "«diez»"},
        {{"--data", data, "--client-version", "2.0"}, 2, "van juntas"},
    };
    for (const auto& c : cases) {
        std::string all;
        for (const auto& a : c.args)
            all += a + " ";
        SCOPED_TRACE(all);
        const Ended e = run_to_end(c.args);
        EXPECT_EQ(e.status, c.exit_code) << e.err;
        EXPECT_NE((c.exit_code == 0 ? e.out : e.err).find(c.says), std::string::npos)
            << e.out << e.err;
    }
}

// Waits for "Escuchando en …" and returns the port, 0 when the child never said it.
int port_of(Child& c) {
    const std::regex listen_line(R"(Escuchando en http://127\.0\.0\.1:(\d+)\n)");
    for (std::string line; !(line = read_line(c.out)).empty();) {
        std::smatch m;
        if (std::regex_match(line, m, listen_line))
            return std::stoi(m[1]);
    }
    return 0;
}

void stop(Child& c) {
    ::kill(c.pid, SIGTERM);
    ::waitpid(c.pid, nullptr, 0);
    std::fclose(c.out);
}

TEST(ExecutableTest, DataIsForTheServersUserAloneAndTheLogHasALinePerRequest) {
    brm::test::TempDir dir;
    const auto data = dir.path() / "data";
    const auto log = dir.path() / "pedidos.log";
    Child c = spawn_server({"--data=" + data.string(), "--demo", "--log", log.string()});
    ASSERT_GT(c.pid, 0);
    const int port = port_of(c);
    ASSERT_GT(port, 0);
    httplib::Client http("127.0.0.1", port);
    ASSERT_EQ(http.Get("/api/v1/me", {{"Authorization", "Bearer desconocido"}})->status, 401);

    // A second server on the same folder is refused while this one runs.
    const Ended second = run_to_end({"--data", data.string()});
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("ya usa la carpeta de datos"), std::string::npos) << second.err;
    stop(c);

    for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
        SCOPED_TRACE(entry.path().string());
        const auto mode = brm::test::file_mode(entry.path()) & 0777;
        EXPECT_EQ(mode, entry.is_directory() ? 0700u : 0600u);
    }
    const std::string lines = brm::test::read_file(log);
    EXPECT_NE(lines.find("GET /api/v1/me → 401"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("desconocido"), std::string::npos) << lines;
}

}  // namespace
}  // namespace brm::devserver::test
