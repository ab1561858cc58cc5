// Shortcut mode from start to end against the reference server, with a stand-in game process
// under an image name of this test process alone and short game timings.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../sync/background_process.h"
#include "core/config.h"
#include "core/errors.h"
#include "devserver/devserver.h"
#include "file_identity.h"
#include "game/valheim.h"
#include "modal_script.h"
#include "support/game_seen.h"
#include "support/temp_dir.h"
#include "ui/launcher.h"

namespace brm::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ModalScript;
using Args = std::vector<std::string>;

const char* const TOKEN = "tok-ana";

// What the stand-in game wrote about itself: its arguments and its working folder.
struct Report {
    Args args;
    std::string cwd;
};

std::optional<Report> read_report(const fs::path& file) {
    if (!fs::exists(file))
        return std::nullopt;
    Report r;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("arg:", 0) == 0)
            r.args.push_back(line.substr(4));
        else if (line.rfind("cwd:", 0) == 0)
            r.cwd = line.substr(4);
    }
    return r;
}

class LauncherTest : public ::testing::Test {
protected:
    static inline int cases_so_far = 0;
    test::TempDir root;
    fs::path app = root / "app";
    devserver::Server server{devserver::Options{root / "srv"}};
    std::shared_ptr<config::FileCredentialStore> store =
        std::make_shared<config::FileCredentialStore>(app / "token");
    // Of this case alone too: where one process runs every case (under Wine), a game that a
    // case leaves running must not count as the next one's.
    std::string image = "ln" + std::to_string(test::own_process_id()) + "_" +
                        std::to_string(++cases_so_far) + ".exe";
    // A folder with a blank, as Steam's own: an unquoted path arrives split in two.
    fs::path game_dir = root / "Mis Juegos";
    fs::path game_exe = game_dir / image;
    fs::path report = root / "report.txt";

    LauncherTest() {
        fs::create_directories(app);
        fs::create_directories(game_dir);
        fs::copy_file(BRM_FAKE_GAME, game_exe);
        server.add_user(TOKEN, "Ana");
    }

    // Settings as a configured player has them.
    void configure(const std::string& valheim_path = "") {
        config::Config c(store, app / "config.json");
        c.set_server_url(server.url());
        c.set_token(TOKEN);
        c.set_valheim_path(valheim_path);
        c.set_worlds_dir(path_text(root / "worlds"));
        c.set_backup_dir(path_text(root / "bkp"));
        c.save();
    }
    nlohmann::json config_file() const {
        return nlohmann::json::parse(test::read_file(app / "config.json"));
    }

    LauncherOptions options(std::chrono::milliseconds start_timeout = 5s) {
        LauncherOptions o;
        o.config_path = app / "config.json";
        o.state_path = app / "state.json";
        o.store = store;
        o.game.sys.images = {image};
        o.game.sys.timings.start_timeout = start_timeout;
        o.game.sys.timings.quick_exit = 0ms;  // never wait for a Steam hand-over
        o.game.sys.timings.restart_wait = 0ms;
        o.game.poll = 30ms;
        o.game.sys.listing = test::marking_seen(o.game.sys.listing, seen_marker());
        o.self.can_update = false;
        o.settings.picker = [](const PickRequest&) { return std::nullopt; };
        return o;
    }
    // This run may replace "its" executable (a file of the test's own).
    LauncherOptions updatable() {
        LauncherOptions o = options();
        o.self.can_update = true;
        o.self.exe = root / "bin" / "brasmereclient.exe";
        test::write_file(o.self.exe, "el cliente de antes");
        return o;
    }
    // The server publishes `version`; its executable is `exe`, or a file that is none.
    void publish_client(const std::string& version, std::optional<fs::path> exe = {}) {
        if (!exe) {
            exe = root / "new-client.exe";
            test::write_file(*exe, "el cliente nuevo");
        }
        devserver::ClientRelease r;
        r.version = version;
        r.exe = *exe;
        server.set_client_release(r);
    }

    // The command line as Steam passes it for the game, split at the folder's blank.
    std::string valheim_arg() const { return path_text(root / "Mis"); }
    Args extra(const Args& game_args) const {
        Args a{path_text(fs::path("Juegos") / image)};  // with the system's separator
        a.insert(a.end(), game_args.begin(), game_args.end());
        return a;
    }
    fs::path seen_marker() const { return root / "game-seen"; }
    // Steam's arguments for the stand-in; it stays `stay_ms` once the game control has seen
    // this start (`watched`) or from its start (a program nothing watches).
    Args game_args(int stay_ms = 300, bool watched = true) const {
        Args a = {"-console", "-style", "fusion", "--report", path_text(report)};
        if (watched) {
            fs::remove(seen_marker());
            a.insert(a.end(), {"--after", path_text(seen_marker())});
        }
        a.insert(a.end(), {"--stay", std::to_string(stay_ms)});
        return a;
    }
    int run(LauncherOptions o, const Args& args) {
        return run_shortcut(valheim_arg(), extra(args), std::move(o));
    }
    int count(const std::string& suffix, const std::string& method) const {
        int n = 0;
        for (const auto& r : server.requests())
            if (r.method == method && r.path.size() >= suffix.size() &&
                r.path.compare(r.path.size() - suffix.size(), suffix.size(), suffix) == 0)
                ++n;
        return n;
    }
};

TEST_F(LauncherTest, AGamePathThatLeadsNowhereOnlySaysSo) {
    configure("antes");
    const auto before = test::file_identity(app / "config.json");
    ModalScript script;
    QStringList message;
    script.then("⚠ No encuentro Valheim", QStringLiteral("Cerrar"),
                [&](QWidget* d) { message = test::view_of(d).labels; });
    const std::string missing = path_text(root / "nada" / "valheim.exe");
    EXPECT_EQ(run_shortcut(missing, {"-console"}, options()), 1);
    EXPECT_EQ(message.value(1).toStdString(), std::string(valheim::NOT_FOUND_MESSAGE) + "\n" +
                                                  missing + " -console\n\n" +
                                                  valheim::NOT_FOUND_HINT);
    EXPECT_EQ(test::file_identity(app / "config.json"), before) << "the settings are not written";
    EXPECT_EQ(config_file()["valheim_path"], "antes");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(LauncherTest, TheGamePathFromSteamIsSavedOnlyWhenItDiffers) {
    for (const bool same : {false, true}) {
        configure(same ? path_text(game_exe) : "C:\\viejo\\valheim.exe");
        const auto before = test::file_identity(app / "config.json");
        // The session then ends at once: the server refuses the world list.
        server.faults().add("GET", "/api/v1/worlds", devserver::Fault::answer(500, "{}"));
        ModalScript script;
        script.then("Sin conexión con el servidor", QStringLiteral("Cancelar"));
        EXPECT_EQ(run(options(), game_args()), 0);
        EXPECT_EQ(config_file()["valheim_path"], path_text(game_exe)) << same;
        EXPECT_EQ(test::file_identity(app / "config.json") == before, same)
            << "written only when it differs";
    }
}

TEST_F(LauncherTest, WithoutServerThePlayerMayStartTheGameUnsynced) {
    for (const bool open : {true, false}) {
        fs::remove(report);
        ModalScript script;
        QStringList settings;
        script.then("Configurar Brasmere", QStringLiteral("Cancelar"),
                    [&](QWidget* d) { settings = test::view_of(d).labels; });
        script.then("Sin servidor",
                    open ? QStringLiteral("Abrir Valheim") : QStringLiteral("Salir"));
        // Without a server the game is only started, never watched.
        EXPECT_EQ(run(options(), game_args(0, false)), 0);
        EXPECT_TRUE(
            settings.contains(QStringLiteral("Pegá los datos que te pasó el admin del servidor.")));
        if (open) {
            ASSERT_TRUE(test::spin_until([&] { return read_report(report).has_value(); }));
            const auto got = read_report(report);
            EXPECT_EQ(got->args, game_args(0, false));
            EXPECT_EQ(got->cwd, path_text(game_dir));
        } else {
            EXPECT_FALSE(fs::exists(report));
        }
        EXPECT_TRUE(server.requests().empty()) << "nothing is sent without a server";
    }
}

TEST_F(LauncherTest, APlaySessionSyncsPlaysTheCommandAsGivenAndEnds) {
    const int id = server.add_world("Mundo");
    server.add_version_files(id, {{"db", "version one"}, {"sub/fwl", "meta"}});
    configure();
    EXPECT_EQ(run(options(), game_args()), 0);

    const auto got = read_report(report);
    ASSERT_TRUE(got.has_value()) << "the game ran";
    EXPECT_EQ(got->args, game_args()) << "-console and -style reach the game untouched";
    EXPECT_EQ(got->cwd, path_text(game_dir));
    EXPECT_EQ(test::read_file(root / "worlds" / "Mundo" / "db"), "version one");
    EXPECT_EQ(count("/sessions/start", "POST"), 1);
    EXPECT_EQ(count("/sessions/end", "POST"), 1);
    EXPECT_TRUE(server.sessions().empty()) << "the session was ended on the server";
}

TEST_F(LauncherTest, AnUpdatePostponedBeforePlayTurnsSyncOff) {
    configure();
    publish_client("9.9.9");
    ModalScript script;
    script.then("Actualización del cliente", QStringLiteral("Recordarme luego"));
    script.then("Sin sincronizar", QStringLiteral("Cancelar"));
    EXPECT_EQ(run(updatable(), game_args()), 0);
    EXPECT_FALSE(fs::exists(report));
    EXPECT_TRUE(server.sessions().empty());
    for (const auto& r : server.requests())
        EXPECT_EQ(r.path.find("/session"), std::string::npos) << r.path;
}

TEST_F(LauncherTest, AnUpdateInstalledBeforePlayRestartsThisShortcutAndStartsNoGame) {
    configure();
    LauncherOptions o = updatable();
    // Both the old and the new client are the stand-in, so the restarted one reports the
    // arguments it got.
    fs::copy_file(BRM_FAKE_GAME, o.self.exe, fs::copy_options::overwrite_existing);
    publish_client("9.9.9", fs::path(BRM_FAKE_GAME));
    ModalScript script;
    script.then("Actualización del cliente", QStringLiteral("Aceptar"));
    // The restarted shortcut is the stand-in too, which nothing watches.
    EXPECT_EQ(run(o, game_args(300, false)), 0);

    ASSERT_TRUE(test::spin_until([&] { return read_report(report).has_value(); }));
    Args want{"--valheim-path=" + valheim_arg()};
    for (const auto& a : extra(game_args(300, false)))
        want.push_back(a);
    EXPECT_EQ(read_report(report)->args, want) << "the new version runs this same shortcut";
    EXPECT_EQ(test::read_file(o.self.exe), test::read_file(BRM_FAKE_GAME));
    EXPECT_EQ(count("/sessions/start", "POST"), 0) << "no game is played by this process";
}

TEST_F(LauncherTest, AClientPublishedDuringPlayIsOfferedAgainAfterIt) {
    configure();
    // As soon as the session has started, the server publishes a newer client.
    QTimer publish;
    QObject::connect(&publish, &QTimer::timeout, [&] {
        if (!server.sessions().empty()) {
            publish_client("9.9.9");
            publish.stop();
        }
    });
    publish.start(10);
    ModalScript script;
    QStringList offer;
    script.then("Actualización del cliente", QStringLiteral("Recordarme luego"),
                [&](QWidget* d) { offer = test::view_of(d).labels; });
    script.then("Tu partida quedó en tu PC", QStringLiteral("Aceptar"));
    EXPECT_EQ(run(updatable(), game_args(600)), 0);
    ASSERT_EQ(offer.size(), 2);
    EXPECT_TRUE(offer[1].startsWith(QString::fromUtf8(UPDATE_AFTER_PLAY_REASON) + "\n\n"));
    EXPECT_TRUE(read_report(report).has_value());
}

TEST_F(LauncherTest, ClosingTheWindowWhileTheGameRunsAsksThenEndsTheSessionAndTheMode) {
    configure();
    // The first close is taken back, the second confirmed.
    ModalScript script;
    script.then("Valheim sigue abierto", QStringLiteral("Seguir esperando"))
        .then("Valheim sigue abierto", QStringLiteral("Cerrar igual"));
    int closes = 0;
    std::optional<std::chrono::steady_clock::time_point> closed_at;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (closed_at || closes >= 2 || QApplication::activeModalWidget() || !read_report(report))
            return;  // the game is not running yet, or the question is open
        for (QWidget* w : QApplication::topLevelWidgets())
            if (dynamic_cast<LauncherWindow*>(w) && w->isVisible()) {
                if (++closes == 2)
                    closed_at = std::chrono::steady_clock::now();
                w->close();
            }
    });
    closer.start(10);
    EXPECT_EQ(run(options(), game_args(4000)), 0);
    ASSERT_TRUE(closed_at.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - *closed_at, 2s) << "it waited for the game";
    EXPECT_EQ(script.pending(), 0);
    EXPECT_TRUE(server.sessions().empty()) << "la sesión quedó abierta en el servidor";
}

TEST_F(LauncherTest, AFlowThatEndsWithAnErrorSaysAlgoFalloWithTheLog) {
    configure();
    // An executable that never shows up under the game's image name.
    fs::copy_file(BRM_FAKE_GAME, game_dir / "otro.exe");
    ModalScript script;
    QStringList message;
    script.then("⚠ Algo falló", QStringLiteral("Cerrar"),
                [&](QWidget* d) { message = test::view_of(d).labels; });
    EXPECT_EQ(run_shortcut(path_text(game_dir / "otro.exe"), {}, options(300ms)), 1);
    EXPECT_EQ(message.value(1).toStdString(), std::string(valheim::NOT_STARTED_MESSAGE) +
                                                  "\n\nDetalle en " +
                                                  path_text(config::LOG_PATH()));
    EXPECT_TRUE(server.sessions().empty()) << "the session was ended after the failed start";
}

}  // namespace
}  // namespace brm::ui
