// The play session against the reference server, real world folders and a real stand-in game
// process, with short injected timings.

#include <gtest/gtest.h>

#include <chrono>

#include "background_process.h"
#include "flow_env.h"
#include "support/game_seen.h"
#include "sync/flows.h"
#include "sync/play_journal.h"
#include "sync/runner.h"

namespace brm::flows {
namespace {

using namespace std::chrono_literals;
using test::Files;
using Json = nlohmann::json;

const Files V1 = {{"db", "version one"}, {"sub/fwl", "meta"}};
const Files V2 = {{"db", "version two"}, {"sub/fwl", "meta"}};
const Files MINE = {{"db", "played here"}, {"sub/fwl", "meta"}};

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class PlayTest : public ::testing::Test {
protected:
    test::FlowEnv env;
    // An image name of this test process alone, so games of tests running in parallel never
    // count as ours.
    std::string image = "vh" + std::to_string(test::own_process_id()) + ".exe";
    std::filesystem::path game_exe = env.root / "game" / image;
    std::vector<bool> game_events;
    std::function<void()> during_game = [] {};

    PlayTest() {
        std::filesystem::create_directories(game_exe.parent_path());
        std::filesystem::copy_file(BRM_FAKE_GAME, game_exe);
    }

    GameControl game() {
        GameControl g;
        g.sys.images = {image};
        // The game does show up: the bound only ends a failure, and under Wine on a busy machine
        // each listing of the processes is a program start of its own.
        g.sys.timings.start_timeout = 60s;
        g.sys.timings.quick_exit = 0ms;  // never wait for a Steam hand-over
        g.sys.timings.restart_wait = 0ms;
        g.poll = 30ms;
        g.sys.listing = test::marking_seen(g.sys.listing, seen_marker());
        return g;
    }
    std::filesystem::path seen_marker() const { return game_exe.string() + ".seen"; }
    // The game stays `stay_ms` once the game control has seen it (this start, not an earlier).
    std::vector<std::string> cmd(int stay_ms = 200) {
        std::filesystem::remove(seen_marker());
        return {game_exe.string(), "--after", seen_marker().string(), "--stay",
                std::to_string(stay_ms)};
    }
    Ctx ctx() {
        Ctx c = env.ctx();
        c.on_game = [this](bool on) {
            game_events.push_back(on);
            if (on)
                during_game();
        };
        return c;
    }
    std::optional<std::string> play(bool sync = true, std::vector<std::string> command = {}) {
        if (command.empty())
            command = cmd();
        return run_sync(flow_launcher(ctx(), command, sync, game()));
    }
    int count(const std::string& suffix, const std::string& method = "POST") {
        return static_cast<int>(env.requests_to(suffix, method).size());
    }
    // The first dialog titled `title`.
    ScriptedUi::Call call(const std::string& title) {
        for (const auto& c : env.ui.calls())
            if (c.title == title)
                return c;
        ADD_FAILURE() << "no dialog titled " << title;
        return {};
    }
    // A world the server has at V1 and this PC holds as synced at V1.
    std::int64_t synced_world(const std::string& name) {
        auto id = env.add_world(name, V1);
        env.write_world(name, V1);
        env.state.set(id, name, "20240501_181500", env.listed(id)["latest"]["content_sha256"]);
        return id;
    }
    // What the game does to a world: new content saved `ago` seconds before now.
    void save_in_game(const std::string& name, double ago) {
        env.write_world(name, {{"db", "saved in game " + name}, {"sub/fwl", "meta"}});
        env.touch_world(name, now_seconds() - ago);
    }
};

TEST(Hhmm, HourAndMinuteAsWritten) {
    struct Case {
        const char* iso;
        const char* out;
    };
    const Case cases[] = {
        {"2024-05-01T18:30:00+00:00", "18:30"},
        {"2024-05-01T18:30:00-03:00", "18:30"},  // the offset is not applied
        {"2024-05-01T07:05:09.123456Z", "07:05"},
        {"2024-05-01T23:59", "23:59"},
        {"2024-05-01 08:15:00", "08:15"},
        {"2024-05-01", "00:00"},
        {"20240501T1830", "18:30"},
        {"no es fecha", "no es fecha"},
        {"", ""},
        {"2024-13-01T10:00:00", "2024-13-01T10:00:00"},
        {"2024-02-30T10:00:00", "2024-02-30T10:00:00"},
        {"2024-05-01T25:00:00", "2024-05-01T25:00:00"},
        {"2024-05-01T18:30:00 y algo", "2024-05-01T18:30:00 y algo"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_hhmm(c.iso), c.out) << c.iso;
}

TEST_F(PlayTest, GameAlreadyRunningOnlyShowsTheError) {
    test::BackgroundProcess running({game_exe.string(), "--stay", "20000"});
    ASSERT_TRUE(running.started());
    ASSERT_TRUE(valheim::_wait_until([&] { return valheim::is_running(game().sys); }, 5s, 20ms));
    env.server.clear_requests();

    auto result = play();

    running.kill();
    EXPECT_FALSE(result.has_value());
    ASSERT_EQ(env.ui.calls().size(), 1u);
    EXPECT_EQ(env.ui.calls()[0].kind, "error");
    EXPECT_EQ(env.ui.calls()[0].title, "Valheim ya está abierto");
    EXPECT_EQ(env.ui.calls()[0].message,
              "Cerralo y volvé a abrirlo desde el acceso directo, así sincronizo antes de jugar.");
    EXPECT_TRUE(env.server.requests().empty());
    EXPECT_TRUE(game_events.empty());
}

TEST_F(PlayTest, WithoutSyncAskFirstAndTouchNoServer) {
    env.server.clear_requests();
    env.ui.answer("Sin sincronizar", false);
    EXPECT_EQ(play(/*sync=*/false), "cancelled");
    EXPECT_TRUE(game_events.empty());

    env.ui.answer("Sin sincronizar", true);
    EXPECT_EQ(play(/*sync=*/false), "offline");
    EXPECT_EQ(game_events, (std::vector<bool>{true, false}));
    EXPECT_TRUE(env.server.requests().empty());
    const auto c = call("Sin sincronizar");
    EXPECT_EQ(c.message,
              "Sin actualizar el cliente no se suben ni bajan partidas: vas a jugar con lo que "
              "tengas en tu PC y al cerrar no se sube nada.\n\n¿Abrir Valheim igual?");
    EXPECT_EQ(c.options[0].label, "Abrir Valheim");
    EXPECT_EQ(c.default_value, "cancel");
}

TEST_F(PlayTest, UnreachableServerPlaysWithoutSync) {
    struct Case {
        const char* what;
        const char* method;
        const char* path;
    };
    const Case cases[] = {{"worlds fail", "GET", "/api/v1/worlds"},
                          {"session start fails", "POST", "/api/v1/sessions/start"}};
    synced_world("Local");
    // Saved during play: an upload offer (a dialog nobody scripted) would fail the test.
    during_game = [&] { save_in_game("Local", 0); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        env.server.faults().clear();
        env.server.clear_requests();
        game_events.clear();
        env.add_world(std::string("W") + c.method, V1);  // missing here: would be downloaded
        env.server.faults().add(c.method, c.path,
                                devserver::Fault::answer_json(503, {{"detail", "caído"}}));
        env.ui.answer("Sin conexión con el servidor", true);

        EXPECT_FALSE(play().has_value());

        EXPECT_EQ(call("Sin conexión con el servidor").message,
                  "El servidor respondió 503: caído\n\n¿Abrir Valheim igual, sin sincronizar?");
        EXPECT_EQ(game_events, (std::vector<bool>{true, false}));
        EXPECT_EQ(count("/sessions/end"), 0);
        EXPECT_EQ(count("/archive", "GET"), 0);
        EXPECT_FALSE(std::filesystem::exists(env.worlds() / (std::string("W") + c.method)));
        if (std::string(c.method) == "GET") {
            EXPECT_EQ(count("/sessions/start"), 0) << "not tried once the worlds failed";
        }
    }
}

TEST_F(PlayTest, DecliningTheNoConnectionQuestionStartsNothing) {
    env.server.faults().add("GET", "/api/v1/worlds",
                            devserver::Fault::answer(500, "x", "text/plain"));
    env.ui.answer("Sin conexión con el servidor", false);
    EXPECT_FALSE(play().has_value());
    EXPECT_TRUE(game_events.empty());
}

TEST_F(PlayTest, SomeoneElsePlayingListsThemAndCancellingEndsTheSession) {
    env.server.start_session("Bruno", "2024-05-01T18:30:00+00:00");
    env.server.start_session("Carla", "no es fecha");
    env.ui.answer("Ya hay alguien jugando", false);

    EXPECT_FALSE(play().has_value());

    EXPECT_EQ(call("Ya hay alguien jugando").message,
              "Ahora está jugando:\n  • Bruno (desde las 18:30)\n  • Carla (desde las no es "
              "fecha)\n\nSi te vas a unir a su partida, no hay problema. Si vas a hostear un "
              "mundo que también está usando otro, van a quedar dos partidas distintas.");
    EXPECT_EQ(count("/sessions/end"), 1);
    EXPECT_TRUE(game_events.empty());
}

TEST_F(PlayTest, SyncBeforePlayFollowsEachWorldsStatus) {
    auto missing = env.add_world("Falta", V1);
    auto newer = synced_world("Atrasado");
    env.add_version(newer, V2, "20240502_090000");
    synced_world("Cambiado");
    env.write_world("Cambiado", MINE);
    auto conflict = synced_world("Ambos");
    env.write_world("Ambos", MINE);
    env.add_version(conflict, V2, "20240502_090000", "Bruno");
    env.ui.answer("Cambiado", std::optional<std::string>("skip"));
    env.ui.answer("Ambos", std::optional<std::string>("download"));
    env.ui.answer("Valheim se cerró", false);  // "Cambiado" still holds unsent changes

    EXPECT_FALSE(play().has_value());

    EXPECT_EQ(test::read_file(env.worlds() / "Falta" / "db"), "version one");
    EXPECT_EQ(test::read_file(env.worlds() / "Atrasado" / "db"), "version two");
    EXPECT_EQ(test::read_file(env.worlds() / "Cambiado" / "db"), "played here");
    EXPECT_EQ(test::read_file(env.worlds() / "Ambos" / "db"), "version two");
    EXPECT_EQ(env.state.get(missing)->stamp, "20240501_181500");
    EXPECT_EQ(count("/upload"), 0);
    EXPECT_EQ(count("/sessions/end"), 1);
    EXPECT_EQ(game_events, (std::vector<bool>{true, false}));

    const auto local_q = call("Cambiado");
    EXPECT_EQ(local_q.kind, "choose");
    EXPECT_EQ(local_q.default_value, "upload");
    EXPECT_EQ(local_q.accent, "upload");
    ASSERT_EQ(local_q.options.size(), 3u);
    EXPECT_EQ(local_q.options[0].value, "skip");
    EXPECT_EQ(local_q.options[1].label, "Descartarlos y bajar la del servidor");
    EXPECT_EQ(local_q.options[2].label, "Subir mis cambios");
    const auto label = local::inspect(env.cfg, "Cambiado")->modified_label();
    EXPECT_EQ(local_q.message, "Tenés cambios en «Cambiado» que no subiste (guardado el " + label +
                                   ").\n\n¿Qué hago antes de abrir Valheim?");

    const auto both_q = call("Ambos");
    EXPECT_EQ(both_q.default_value, "download");
    EXPECT_EQ(both_q.options[1].label, "Subir la mía");
    EXPECT_NE(both_q.message.find("«Ambos»: La jugaste desde la última vez que sincronizaste, y "
                                  "además alguien subió una versión nueva.\n\n  • Tu copia: "
                                  "guardada el "),
              std::string::npos)
        << both_q.message;
    EXPECT_NE(both_q.message.find("\n  • Servidor: 02/05/2024 09:00:00, subida por Bruno\n\nLo "
                                  "más seguro es bajar la del servidor: la tuya queda en "
                                  "worlds_local_bkp."),
              std::string::npos)
        << both_q.message;
}

TEST_F(PlayTest, UntrackedCopyUploadedBeforePlay) {
    auto id = env.add_world("Ajeno", V1);
    env.write_world("Ajeno", MINE);
    env.ui.answer("Ajeno", std::optional<std::string>("upload"));
    env.ui.answer("Antes de subir Ajeno", true);  // the server warns: no base version
    EXPECT_FALSE(play().has_value());
    EXPECT_NE(call("Ajeno").message.find("«Ajeno»: Tu copia no vino de este servidor."),
              std::string::npos);
    EXPECT_EQ(count("/upload"), 1);
    EXPECT_EQ(env.state.get(id)->content_sha256, local::inspect(env.cfg, "Ajeno")->content_sha256);
}

TEST_F(PlayTest, DamagedFirstDownloadAsksAndLeavesTheOthers) {
    for (const char* n : {"Uno", "Dos", "Tres"})
        env.add_world(n, V1);
    env.server.faults().add("GET", "/api/v1/worlds/*/versions/*/archive",
                            devserver::Fault::corrupted());
    env.ui.answer("No se pudo sincronizar", true);

    EXPECT_FALSE(play().has_value());

    EXPECT_EQ(call("No se pudo sincronizar").message,
              "La descarga de «Uno» llegó dañada (no coincide el hash). No se tocó tu mundo; "
              "probá de nuevo.\n\n¿Abrir Valheim igual?");
    EXPECT_EQ(count("/archive", "GET"), 1);
    EXPECT_TRUE(std::filesystem::is_empty(env.worlds()));
    EXPECT_EQ(game_events, (std::vector<bool>{true, false}));
    EXPECT_EQ(count("/sessions/end"), 1);
    EXPECT_TRUE(env.leftovers().empty());
}

TEST_F(PlayTest, ARefusedWorldNameIsLeftAsideAndTheOthersAreOffered) {
    env.add_world("Mal:nombre", V1);
    synced_world("Bueno");
    during_game = [&] { save_in_game("Bueno", 0); };
    env.ui.answer("Valheim se cerró", false);
    EXPECT_FALSE(play().has_value());
    EXPECT_EQ(env.ui.titles(), (std::vector<std::string>{"Valheim se cerró"}));
    const auto c = call("Valheim se cerró");
    EXPECT_NE(c.message.find("  • Bueno (guardado a las "), std::string::npos) << c.message;
    EXPECT_EQ(c.message.find("Mal:nombre"), std::string::npos) << c.message;
    EXPECT_EQ(game_events, (std::vector<bool>{true, false}));
    EXPECT_EQ(count("/sessions/end"), 1);
}

TEST_F(PlayTest, AnIncompleteVersionLeavesTheWorldAndOffersTheGame) {
    auto id = env.add_world("Mundo");
    devserver::NewVersion v;
    v.format = "legacy";  // but only world.db inside
    v.stamp = "20240501_181500";
    env.server.add_version_files(static_cast<int>(id), {{"world.db", "sin fwl"}}, v);
    env.write_world("Mundo", MINE);
    env.state.set(id, "Mundo", "20240101_000000", std::string(64, 'a'));
    env.ui.answer("Mundo", std::optional<std::string>("download"));
    env.ui.answer("No se pudo sincronizar", true);
    env.ui.answer("Valheim se cerró", false);  // the copy was written just now
    EXPECT_FALSE(play().has_value());
    const auto c = call("No se pudo sincronizar");
    EXPECT_NE(c.message.find("no contiene «world.fwl»; el mundo local no se ha tocado."),
              std::string::npos)
        << c.message;
    EXPECT_EQ(test::read_file(env.worlds() / "Mundo" / "db"), "played here");
    EXPECT_EQ(game_events, (std::vector<bool>{true, false}));
}

TEST_F(PlayTest, AnUnexpectedErrorBeforeTheGameEndsTheSessionAndGoesOn) {
    // Each case in a setting of its own; `expect` runs the session and checks its error.
    struct Case {
        const char* what;
        std::function<void(test::FlowEnv&)> arrange;
        std::function<void(const std::function<void()>&)> expect;
    };
    const Case cases[] = {
        {"an archive that cannot be read",
         [](test::FlowEnv& e) {
             auto id = e.add_world("Roto");
             test::write_file(e.root / "garbage.zip", "no es un zip");
             devserver::NewVersion v;
             v.check_entries = false;
             v.format = "folder";
             e.server.add_version_zip(static_cast<int>(id), e.root / "garbage.zip", v);
         },
         [](const std::function<void()>& run) { EXPECT_THROW(run(), ArchiveError); }},
        {"a version stamp that is no date",
         [](test::FlowEnv& e) { e.add_version(e.add_world("Sello"), V1, "20249999_999999"); },
         [](const std::function<void()>& run) { EXPECT_THROW(run(), BadAnswerError); }},
        {"a malformed session answer",
         [](test::FlowEnv& e) {
             e.server.faults().add("POST", "/api/v1/sessions/start",
                                   devserver::Fault::answer_json(200, Json{{"otra", 1}}));
         },
         [](const std::function<void()>& run) { EXPECT_THROW(run(), BadAnswerError); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::FlowEnv e;
        c.arrange(e);
        bool played = false;
        Ctx cx = e.ctx();
        cx.on_game = [&](bool) { played = true; };
        c.expect([&] { run_sync(flow_launcher(cx, cmd(), true, game())); });
        EXPECT_FALSE(played);
        EXPECT_EQ(e.requests_to("/sessions/end", "POST").size(), 1u);
        EXPECT_FALSE(std::filesystem::exists(e.app / "play.json"));
    }
}

TEST_F(PlayTest, DecliningAfterASyncFailureEndsTheSession) {
    env.add_world("Uno", V1);
    env.server.faults().add("GET", "/api/v1/worlds/*/versions/*/archive", devserver::Fault::cut(5));
    env.ui.answer("No se pudo sincronizar", false);
    EXPECT_FALSE(play().has_value());
    EXPECT_EQ(count("/sessions/end"), 1);
    EXPECT_TRUE(game_events.empty());
}

TEST_F(PlayTest, OffersOnlyWorldsSavedDuringPlayAndSummarisesTheUploads) {
    auto recent = synced_world("Reciente");  // saved 4 s before the launch: counts
    synced_world("Anterior");                // saved 6 s before: does not
    auto newer = synced_world("Bajado");     // server_newer after play: never counts
    auto same = synced_world("Igual");       // the precheck finds it identical
    auto broken = synced_world("Roto");      // its upload fails
    during_game = [&] {
        save_in_game("Reciente", 4);
        save_in_game("Anterior", 6);
        env.add_version(newer, V2, "20240502_090000");
        env.touch_world("Bajado", now_seconds());
        save_in_game("Igual", 0);
        save_in_game("Roto", 0);
        env.server.faults().add(
            "POST", "/api/v1/worlds/" + std::to_string(same) + "/precheck",
            devserver::Fault::answer_json(200, {{"identical", true},
                                                {"latest", env.listed(same)["latest"]},
                                                {"warnings", Json::array()}}));
        env.server.faults().add("POST", "/api/v1/worlds/" + std::to_string(broken) + "/upload",
                                devserver::Fault::answer_json(500, {{"detail", "disco lleno"}}));
    };
    env.ui.answer("Valheim se cerró", true);

    EXPECT_FALSE(play().has_value());

    auto hhmm = [&](const std::string& n) {
        auto label = local::inspect(env.cfg, n)->modified_label();
        return label.substr(label.size() - 5);
    };
    const auto offer = call("Valheim se cerró");
    // Left to right "Ahora no", "Subir"; the focused "Ahora no" also wears the accent.
    ASSERT_EQ(offer.options.size(), 2u);
    EXPECT_EQ(offer.options[0].label, "Ahora no");
    EXPECT_EQ(offer.options[1].label, "Subir");
    EXPECT_EQ(offer.default_value, offer.options[0].value);
    EXPECT_EQ(offer.accent, offer.default_value);
    EXPECT_EQ(offer.message, "Se guardaron cambios en:\n  • Reciente (guardado a las " +
                                 hhmm("Reciente") + ")\n  • Igual (guardado a las " +
                                 hhmm("Igual") + ")\n  • Roto (guardado a las " + hhmm("Roto") +
                                 ")\n\n¿Los subo al servidor para que los tengan los demás?");
    EXPECT_EQ(call("Listo").message,
              "  • Reciente: subido ✔\n  • Igual: ya estaba igual\n  • Roto: error: El servidor "
              "respondió 500: disco lleno");
    EXPECT_EQ(call("Listo").kind, "info");
    EXPECT_EQ(env.state.get(recent)->content_sha256,
              local::inspect(env.cfg, "Reciente")->content_sha256);
    for (const auto& c : env.ui.calls())
        EXPECT_NE(c.title, "Nada para subir") << "quiet";
    EXPECT_TRUE(env.leftovers().empty());
}

TEST_F(PlayTest, NothingChangedOrUploadDeclinedEndsQuietly) {
    auto id = synced_world("Quieto");
    // The journal of the session is there while the game runs and gone once it has ended.
    std::optional<PlayJournal> during;
    during_game = [&] { during = read_journal(env.app / "play.json"); };
    EXPECT_FALSE(play().has_value());
    EXPECT_TRUE(env.ui.calls().empty());
    ASSERT_TRUE(during);
    EXPECT_EQ(during->server, env.api.base());
    EXPECT_TRUE(during->session_open);
    EXPECT_NEAR(during->launched_at, now_seconds(), 30);
    ASSERT_EQ(during->worlds.size(), 1u);
    EXPECT_EQ(during->worlds[0].id, id);
    EXPECT_EQ(during->worlds[0].stamp, "20240501_181500");
    EXPECT_FALSE(std::filesystem::exists(env.app / "play.json"));

    during_game = [&] { save_in_game("Quieto", 0); };
    env.ui.answer("Valheim se cerró", false);
    EXPECT_FALSE(play().has_value());
    EXPECT_EQ(count("/upload"), 0);
}

TEST_F(PlayTest, ANewerClientAnnouncedDuringPlayRequiresTheUpdate) {
    synced_world("Quieto");
    during_game = [&] {
        save_in_game("Quieto", 0);
        devserver::ClientRelease release;
        release.version = "9.9.9";
        release.exe = game_exe;
        env.server.set_client_release(release);  // only the session end's answer carries it
    };
    EXPECT_EQ(play(), "update_required");
    EXPECT_EQ(count("/upload"), 0);
    for (const auto& c : env.ui.calls())
        EXPECT_NE(c.title, "Valheim se cerró");
}

TEST_F(PlayTest, AGameThatNeverStartsEndsTheFlowAfterTheCleanUp) {
    auto other = env.root / "game" / "otro.exe";
    std::filesystem::copy_file(BRM_FAKE_GAME, other);
    auto g = game();
    g.sys.timings.start_timeout = 200ms;
    EXPECT_THROW(run_sync(flow_launcher(ctx(), {other.string(), "--stay", "0"}, true, g)),
                 GameNotStartedError);
    EXPECT_EQ(game_events, (std::vector<bool>{true, false}));
    EXPECT_EQ(count("/sessions/end"), 1);
}

TEST_F(PlayTest, AFailedSessionEndIsOnlyLogged) {
    env.server.faults().add("POST", "/api/v1/sessions/end",
                            devserver::Fault::answer(500, "x", "text/plain"));
    test::LogCapture log;
    EXPECT_FALSE(play().has_value());
    EXPECT_TRUE(log.contains("WARNING brm.flows: no se pudo avisar el cierre de sesión"))
        << log.text();
}

}  // namespace
}  // namespace brm::flows
