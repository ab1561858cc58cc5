// brasmere-server as an operator runs it: commands on the data folder with and without the
// server running, and the server those commands shape, seen by a client.

#include <signal.h>

#include <chrono>
#include <regex>

#include "fixture.h"
#include "store/zip_writer.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace brm::devserver::test {
namespace {

namespace fs = std::filesystem;

struct Ran {
    int status = -1;
    std::string out;  // stdout and stderr together
};

Ran run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{BRM_SERVER_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    brm::test::ChildProcess child(argv, {}, {}, /*with_stderr=*/true);
    Ran r;
    r.out = child.read_all(std::chrono::seconds(60));
    r.status = child.wait(std::chrono::seconds(60)).value_or(-1);
    return r;
}

std::string token_in(const std::string& out) {
    std::smatch m;
    return std::regex_search(out, m, std::regex("token: ([0-9a-f]{64})")) ? m[1].str() : "";
}

// `servir` in a child, until stop().
struct Serving {
    brm::test::ChildProcess child;
    std::string first_line;
    bool stopped = false;

    Serving(const fs::path& data, int port)
        : child({BRM_SERVER_EXE, "servir", "--datos", data.string(), "--puerto",
                 std::to_string(port)}) {
        first_line = child.read_line(std::chrono::seconds(60)).value_or("");
    }
    void stop() {
        if (!stopped) {
            child.kill(SIGTERM);
            child.wait(std::chrono::seconds(60));
            stopped = true;
        }
    }
    ~Serving() { stop(); }
};

int status_of(int port, const std::string& path, const std::string& token) {
    httplib::Client c("127.0.0.1", port);
    auto r = c.Get(path, {{"Authorization", "Bearer " + token}});
    return r ? r->status : 0;
}

TEST(OperatorTest, CommandsShapeTheDataWithTheServerStoppedAndRunning) {
    brm::test::TempDir dir;
    const fs::path data = dir.path() / "datos";
    const std::string d = "--datos=" + data.string();

    // Stopped: a user, a world shared with them and its first version from a world folder.
    const Ran ana = run({"usuario", "agregar", "Ana", d});
    ASSERT_EQ(ana.status, 0) << ana.out;
    const std::string ana_token = token_in(ana.out);
    ASSERT_FALSE(ana_token.empty()) << ana.out;
    EXPECT_EQ(run({"usuario", "agregar", "Ana", d}).status, 1);
    ASSERT_EQ(run({"mundo", "crear", "Brasmere", "--grupo", "Vikingos", "--para", "Ana", d}).status,
              0);
    brm::test::write_file(dir.path() / "mundos" / "Brasmere" / "db" / "world.db", "datos");
    const Ran loaded = run({"mundo", "cargar", "1", (dir.path() / "mundos" / "Brasmere").string(), d});
    EXPECT_EQ(loaded.status, 0) << loaded.out;
    const Ran listed = run({"mundo", "lista", d});
    EXPECT_NE(listed.out.find("1\tBrasmere\tVikingos\tAna\t"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("sin versiones"), std::string::npos) << listed.out;

    // Running: commands reach the server, and a client sees their effect at once.
    const int port = free_port();
    Serving serving(data, port);
    ASSERT_NE(serving.first_line.find("Escuchando en"), std::string::npos) << serving.first_line;
    EXPECT_EQ(status_of(port, "/api/v1/worlds/1/versions", ana_token), 200);
    const Ran bruno = run({"usuario", "agregar", "Bruno", d});
    ASSERT_EQ(bruno.status, 0) << bruno.out;
    const std::string bruno_token = token_in(bruno.out);
    EXPECT_EQ(status_of(port, "/api/v1/me", bruno_token), 200);
    EXPECT_EQ(status_of(port, "/api/v1/worlds/1/versions", bruno_token), 404);
    EXPECT_EQ(run({"mundo", "compartir", "1", "--para", "Ana,Bruno", d}).status, 0);
    EXPECT_EQ(status_of(port, "/api/v1/worlds/1/versions", bruno_token), 200);
    EXPECT_EQ(run({"usuario", "desactivar", "Bruno", d}).status, 0);
    EXPECT_EQ(status_of(port, "/api/v1/me", bruno_token), 401);
    EXPECT_EQ(run({"usuario", "lista", d}).out, "Ana\n");
    EXPECT_EQ(run({"verificar", d}).status, 0);
    // A second server on the same folder or port is refused.
    const Ran second = run({"servir", d, "--puerto", std::to_string(free_port())});
    EXPECT_EQ(second.status, 1) << second.out;
    serving.stop();

    // A damaged archive is what the check reports.
    for (const auto& e : fs::recursive_directory_iterator(data / "archives")) {
        if (e.is_regular_file())
            brm::test::write_file(e.path(), "dañado");
    }
    const Ran check = run({"verificar", d});
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find("Brasmere"), std::string::npos) << check.out;
}

TEST(OperatorTest, UsageErrorsNameWhatIsWrong) {
    brm::test::TempDir dir;
    const std::string d = "--datos=" + (dir.path() / "datos").string();
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"--help"}, 0, "mundo cargar"},
        {{"--version"}, 0, "brasmere-server 1."},
        {{"usuario", "lista"}, 2, "falta --datos"},
        {{"servir", d}, 2, "--puerto N"},
        {{"servir", d, "--puerto", "0"}, 2, "«0»"},
        {{"servir", d, "--puerto=70000"}, 2, "«70000»"},
        {{"mundo", "borrar", "1", d}, 2, "«mundo borrar 1»"},
        {{"mundo", "renombrar", "1", d}, 2, "Uso: brasmere-server mundo renombrar ID NOMBRE"},
        {{"mundo", "renombrar", "uno", "X", d}, 1, "«uno»"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        const Ran r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
}

}  // namespace
}  // namespace brm::devserver::test
