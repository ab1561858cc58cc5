// brasmere-server as an operator runs it: commands on the data folder with and without the
// server running, and the server those commands shape, seen by a client.

#include <regex>

#include "fixture.h"
#include "server_child.h"
#include "support/temp_dir.h"

namespace brm::devserver::test {
namespace {

namespace fs = std::filesystem;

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
    const Ran no_group = run({"mundo", "crear", "Brasmere", "--grupo", "Vikingos", d});
    EXPECT_EQ(no_group.status, 1) << "a mistyped group would leave the world open to all";
    EXPECT_NE(no_group.out.find("grupo crear Vikingos"), std::string::npos) << no_group.out;
    ASSERT_EQ(run({"grupo", "crear", "Vikingos", d}).status, 0);
    ASSERT_EQ(run({"mundo", "crear", "Brasmere", "--grupo", "Vikingos", "--para", "Ana", d}).status,
              0);
    brm::test::write_file(dir.path() / "mundos" / "Brasmere" / "db" / "world.db", "datos");
    const Ran loaded = run({"mundo", "cargar", "1", (dir.path() / "mundos" / "Brasmere").string(), d});
    EXPECT_EQ(loaded.status, 0) << loaded.out;
    const Ran listed = run({"mundo", "lista", d});
    EXPECT_NE(listed.out.find("1\tBrasmere\tVikingos\tAna\t"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("sin versiones"), std::string::npos) << listed.out;

    // Running: commands reach the server, and a client sees their effect at once.
    Serving serving(data);
    ASSERT_NE(serving.first_line.find("Escuchando en"), std::string::npos) << serving.first_line;
    const int port = serving.port;
    ASSERT_GT(port, 0) << serving.first_line;
    EXPECT_EQ(status_of(port, "/api/v1/worlds/1/versions", ana_token), 200);
    const Ran bruno = run({"usuario", "agregar", "Bruno", d});
    ASSERT_EQ(bruno.status, 0) << bruno.out;
    std::string bruno_token = token_in(bruno.out);
    EXPECT_EQ(status_of(port, "/api/v1/me", bruno_token), 200);
    EXPECT_EQ(status_of(port, "/api/v1/worlds/1/versions", bruno_token), 404);
    EXPECT_EQ(run({"grupo", "agregar", "Vikingos", "Bruno", d}).status, 0);
    EXPECT_EQ(run({"grupo", "lista", d}).out, "Vikingos\tBruno\n");
    EXPECT_EQ(status_of(port, "/api/v1/worlds/1/versions", bruno_token), 200);
    EXPECT_EQ(run({"grupo", "quitar", "Vikingos", "Bruno", d}).status, 0);
    EXPECT_EQ(status_of(port, "/api/v1/worlds/1/versions", bruno_token), 404);
    EXPECT_EQ(run({"grupo", "agregar", "Vikingos", "Nadie", d}).status, 1);
    EXPECT_EQ(run({"mundo", "compartir", "1", "--para", "Ana,Bruno", d}).status, 0);
    EXPECT_EQ(status_of(port, "/api/v1/worlds/1/versions", bruno_token), 200);
    // A lost PC: the user stays and gets a new token.
    EXPECT_EQ(run({"token", "revocar", "Bruno", d}).status, 0);
    EXPECT_EQ(status_of(port, "/api/v1/me", bruno_token), 401);
    const Ran again = run({"token", "emitir", "Bruno", d});
    ASSERT_EQ(again.status, 0) << again.out;
    bruno_token = token_in(again.out);
    EXPECT_EQ(status_of(port, "/api/v1/me", bruno_token), 200);
    EXPECT_EQ(run({"usuario", "desactivar", "Bruno", d}).status, 0);
    EXPECT_EQ(status_of(port, "/api/v1/me", bruno_token), 401);
    EXPECT_EQ(run({"token", "emitir", "Bruno", d}).status, 1) << "a disabled user gets none";
    EXPECT_EQ(run({"usuario", "lista", d}).out, "Ana\n");
    EXPECT_EQ(run({"verificar", d}).status, 0);
    // A second server on the same folder is refused, whatever port it asks for.
    const Ran second = run({"servir", d, "--puerto", "0"});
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
        {{"--help"}, 0, "grupo agregar GRUPO USUARIO"},
        {{"--version"}, 0, "brasmere-server 1."},
        {{"usuario", "lista"}, 2, "falta --datos"},
        {{"servir", d}, 2, "--puerto N"},
        {{"servir", d, "--puerto", "-1"}, 2, "«-1»"},
        {{"servir", d, "--puerto", "8a"}, 2, "«8a»"},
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
