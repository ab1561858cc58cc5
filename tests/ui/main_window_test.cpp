// The main window against the reference server: the table, the identity and sessions lines,
// busy state, the update lock, refusals of the actions in their order, and closing mid-flow.

#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include "devserver/devserver.h"
#include "store/content.h"
#include "ui/theme.h"
#include "window_env.h"

namespace brm::ui {
namespace {

using namespace std::chrono_literals;
using test::Files;
using test::ModalScript;

using test::MINE;
using test::V1;
using test::V2;

QString cell(MainWindow& w, int row, int col) {
    return w.tree()->model()->index(row, col).data().toString();
}

QColor row_colour(MainWindow& w, int row) {
    return w.tree()->model()->index(row, 0).data(Qt::ForegroundRole).value<QBrush>().color();
}

int selected_row(MainWindow& w) {
    const auto rows = w.tree()->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

flows::WorldStatus status_of(flows::StatusCode code, const std::string& name,
                             const std::string& group = "", bool local = false,
                             bool versions = true) {
    static int next_id = 1;
    flows::WorldStatus s;
    api::Record world = {{"id", next_id++}, {"name", name}};
    if (!group.empty())
        world["group"] = group;
    if (versions)
        world["latest"] = {{"stamp", "20240501_181500"}, {"uploaded_by", "Bruno"}};
    else
        world["latest"] = nullptr;
    s.world = std::move(world);
    if (local)
        s.local = local::LocalWorld{name, "folder", 2048, 1714580100.0, std::string(64, 'a')};
    s.code = code;
    return s;
}

// The update notice starts where the table starts, on one line while the window is wide.
void expect_notice_at_left_edge(MainWindow& w) {
    QLabel* notice = nullptr;
    for (auto* label : w.findChildren<QLabel*>())
        if (label->isVisibleTo(&w) && label->text() == w.update_text())
            notice = label;
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->mapTo(&w, QPoint()).x(), w.tree()->mapTo(&w, QPoint()).x());
    EXPECT_GE(notice->width(), std::min(notice->maximumWidth(), notice->sizeHint().width()));
}

// Where the table and the action row stand in the window.
std::vector<QRect> places(MainWindow& w) {
    std::vector<QRect> out{QRect(w.tree()->mapTo(&w, QPoint()), w.tree()->size())};
    for (const char* key : {"play", "steam"})
        out.emplace_back(w.button(key)->mapTo(&w, QPoint()), w.button(key)->size());
    return out;
}

class MainWindowTest : public ::testing::Test {
protected:
    test::WindowEnv env;
};

TEST_F(MainWindowTest, EveryStatusShowsItsLabelTagColourAndCells) {
    auto w = env.open_refreshed();
    std::vector<flows::WorldStatus> all;
    for (const auto& [code, label] : flows::STATUS_LABELS)
        all.push_back(
            status_of(code, "Mundo " + std::string(flows::code_name(code)),
                      code == flows::StatusCode::conflict ? "Amigos" : "",
                      code == flows::StatusCode::synced || code == flows::StatusCode::local_changes,
                      code != flows::StatusCode::server_empty));
    w->_populate(all);
    ASSERT_EQ(w->tree()->model()->rowCount(), static_cast<int>(all.size()));
    for (int r = 0; r < static_cast<int>(all.size()); ++r) {
        const auto& s = all[r];
        const auto& label = flows::STATUS_LABELS.at(s.code);
        SCOPED_TRACE(std::string(flows::code_name(s.code)));
        EXPECT_EQ(cell(*w, r, 3).toStdString(), label.label);
        EXPECT_EQ(row_colour(*w, r), theme::color(TAG_COLORS.at(label.tag)));
        const std::string name = s.world.name();
        EXPECT_EQ(cell(*w, r, 0).toStdString(),
                  s.code == flows::StatusCode::conflict ? name + "   ·  Amigos" : name);
        EXPECT_EQ(cell(*w, r, 1).toStdString(),
                  s.local ? s.local->modified_label() + " · 2.0 KB" : "—");
        EXPECT_EQ(cell(*w, r, 2).toStdString(), s.code == flows::StatusCode::server_empty
                                                    ? "sin versiones"
                                                    : "20240501_181500 · Bruno");
    }
    EXPECT_EQ(selected_row(*w), 0) << "sin selección previa se elige la primera fila";
}

TEST_F(MainWindowTest, TheSelectionSurvivesARefreshWhileItsWorldExists) {
    env.flows.add_world("Alfa", V1);
    env.flows.add_world("Beta", V1);
    const auto gamma = env.flows.add_world("Gamma", V1);
    auto w = env.open_refreshed();
    ASSERT_EQ(w->tree()->model()->rowCount(), 3);
    w->tree()->setCurrentIndex(w->tree()->model()->index(2, 0));
    w->refresh();
    ASSERT_TRUE(test::WindowEnv::idle(*w));
    EXPECT_EQ(cell(*w, selected_row(*w), 0), QStringLiteral("Gamma"));

    // A renamed world is the same world: it stays selected.
    env.flows.server.rename_world(static_cast<int>(gamma), "Delta");
    w->refresh();
    ASSERT_TRUE(test::WindowEnv::idle(*w));
    EXPECT_EQ(cell(*w, selected_row(*w), 0), QStringLiteral("Delta"));

    // A world that is no longer listed gives way to the first row.
    w->_populate(
        {status_of(flows::StatusCode::synced, "Uno"), status_of(flows::StatusCode::synced, "Dos")});
    EXPECT_EQ(selected_row(*w), 0);
}

TEST_F(MainWindowTest, IdentitySessionsAndAnEmptyServer) {
    auto w = env.open_refreshed();
    EXPECT_EQ(w->who_text().toStdString(), "Ana · " + env.cfg.server_url());
    EXPECT_EQ(w->status_text(), QStringLiteral("El servidor no tiene mundos visibles todavía."));
    EXPECT_TRUE(w->sessions_text().isEmpty());

    env.flows.server.add_user("tok-bruno", "Bruno");
    env.flows.server.add_user("tok-carla", "Carla");
    env.flows.server.start_session("Bruno");
    env.flows.server.start_session("Carla");
    w->refresh();
    ASSERT_TRUE(test::WindowEnv::idle(*w));
    EXPECT_EQ(w->sessions_text(), QStringLiteral("Jugando ahora: Bruno, Carla"));
}

TEST_F(MainWindowTest, TheLightPollUpdatesWhoIsPlayingBetweenRefreshes) {
    env.flows.server.add_user("tok-bruno", "Bruno");
    env.flows.server.add_user("tok-carla", "Carla");
    env.flows.server.start_session("Bruno");
    auto w = env.open_refreshed();
    ASSERT_TRUE(test::WindowEnv::idle(*w));
    ASSERT_TRUE(test::spin_until([&] { return w->companion().answered() > 0; }));
    EXPECT_EQ(w->sessions_text(), QStringLiteral("Jugando ahora: Bruno"));
    const auto refreshes = env.flows.requests_to("/worlds", "GET").size();

    env.flows.server.start_session("Carla");
    const int polls = w->companion().answered();
    w->companion().poll();
    ASSERT_TRUE(test::spin_until([&] { return w->companion().answered() > polls; }));
    EXPECT_EQ(w->sessions_text(), QStringLiteral("Jugando ahora: Bruno, Carla"));

    env.flows.server.end_session("Bruno");
    env.flows.server.end_session("Carla");
    w->companion().poll();
    ASSERT_TRUE(test::spin_until([&] { return w->companion().answered() > polls + 1; }));
    EXPECT_TRUE(w->sessions_text().isEmpty());
    EXPECT_EQ(env.flows.requests_to("/worlds", "GET").size(), refreshes) << "sin refrescar";
}

// The identity line says what happened: "Sin conexión" only when no answer came.
TEST_F(MainWindowTest, AFailedRefreshSaysWhatHappenedAndKeepsTheTable) {
    env.flows.add_world("Alfa", V1);
    auto w = env.open_refreshed();
    ASSERT_EQ(w->tree()->model()->rowCount(), 1);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* header;
    } cases[] = {
        {"token refused",
         [&] {
             env.flows.server.faults().add("GET", "/api/v1/me",
                                           devserver::Fault::answer_json(401, {{"detail", "x"}}));
         },
         "El servidor rechazó el token"},
        {"server error",
         [&] {
             env.flows.server.faults().add(
                 "GET", "/api/v1/me",
                 devserver::Fault::answer_json(500, {{"detail", "Se rompió.\nDetalle"}}));
         },
         "El servidor tuvo un error"},
        {"server away", [&] { env.flows.server.stop(); }, "Sin conexión"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        w->refresh();
        ASSERT_TRUE(test::WindowEnv::idle(*w));
        EXPECT_EQ(w->who_text(), QString::fromUtf8(c.header));
        EXPECT_FALSE(w->status_text().contains('\n'));
        EXPECT_FALSE(w->status_text().isEmpty());
        EXPECT_EQ(w->tree()->model()->rowCount(), 1);
    }
}

TEST_F(MainWindowTest, WhileAFlowRunsEveryActionButtonIsDisabledAndTheBarMoves) {
    auto w = env.open_refreshed();
    env.flows.server.faults().add("GET", "/api/v1/worlds", devserver::Fault::delayed(400ms));
    w->refresh();
    ASSERT_TRUE(w->runner().busy());
    for (const char* key : {"play", "upload", "download", "restore", "steam", "settings",
                            "refresh", "backups", "folder"})
        EXPECT_FALSE(w->button(key)->isEnabled()) << key;
    EXPECT_TRUE(w->progress_shown());
    ASSERT_TRUE(test::WindowEnv::idle(*w));
    for (const char* key : {"play", "upload", "download", "restore", "steam"})
        EXPECT_TRUE(w->button(key)->isEnabled()) << key;
    EXPECT_FALSE(w->progress_shown());
}

TEST_F(MainWindowTest, ActionButtonsStandInTheirOrder) {
    auto w = env.open_refreshed();
    const char* order[] = {"play", "upload", "download", "restore", "folder",
                           "backups", "refresh", "settings", "steam"};
    // In reading order, on one line or, in a narrow window, two.
    auto place = [&](const char* key) {
        return std::pair(w->button(key)->y(), w->button(key)->x());
    };
    for (size_t i = 1; i < std::size(order); ++i)
        EXPECT_LT(place(order[i - 1]), place(order[i])) << order[i];
    EXPECT_EQ(w->button("play")->text(), QStringLiteral("▶  Jugar"));
    EXPECT_EQ(w->button("play")->property("styleRole").toString(), QStringLiteral("Accent.TButton"));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Brasmere 1.5.0"));
}

// One refusal of upload or download: how the world stands, and the dialogs the player meets.
struct Refusal {
    const char* name;
    bool upload;
    std::function<void(test::WindowEnv&)> arrange;
    std::vector<std::pair<QString, QString>> dialogs;  // title, button pressed
};

TEST_F(MainWindowTest, EachActionRefusesInItsOrder) {
    const std::vector<Refusal> cases = {
        {"upload_locked_cannot_self_update", true,
         [](auto& e) { e.flows.add_world("Alfa", V1); e.announce_newer_client(); },
         {{"Actualizá el cliente", "Aceptar"}}},
        {"download_locked_cannot_self_update", false,
         [](auto& e) { e.flows.add_world("Alfa", V1); e.announce_newer_client(); },
         {{"Actualizá el cliente", "Aceptar"}}},
        {"upload_none_chosen_of_two", true,
         [](auto& e) { e.flows.add_world("Alfa", V1); e.flows.add_world("Beta", V1); },
         {{"Elegí un mundo", "Aceptar"}}},
        {"upload_without_versions", true, [](auto& e) { e.flows.add_world("Alfa"); },
         {{"Todavía no se puede subir", "Aceptar"}}},
        {"download_without_versions", false, [](auto& e) { e.flows.add_world("Alfa"); },
         {{"Sin versiones", "Aceptar"}}},
        {"download_in_step", false,
         [](auto& e) { e.flows.add_world("Alfa", V1); e.flows.write_world("Alfa", V1); },
         {{"Al día", "Aceptar"}}},
        {"download_local_changes_cancelled", false,
         [](auto& e) { e.flows.add_world("Alfa", V1); e.flows.write_world("Alfa", MINE); },
         {{"Tu copia tiene cambios", "Cancelar"}}},
        {"download_game_open", false,
         [](auto& e) { e.flows.add_world("Alfa", V1); e.game_open = true; },
         {{"⚠ Valheim está abierto", "Cerrar"}}},
        {"upload_game_open", true,
         [](auto& e) { e.flows.add_world("Alfa", V1); e.flows.write_world("Alfa", MINE); e.game_open = true; },
         {{"⚠ Valheim está abierto", "Cerrar"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::WindowEnv e;
        c.arrange(e);
        auto w = e.open_refreshed();
        // The newer client locks the window once the refresh has handed over; on a busy
        // machine that comes after the runner went idle.
        if (c.dialogs.front().first == "Actualizá el cliente") {
            ASSERT_TRUE(test::spin_until([&] { return w->sync_locked(); }));
        }
        w->tree()->selectionModel()->clearSelection();
        e.flows.server.clear_requests();
        ModalScript script;
        for (const auto& [title, button] : c.dialogs)
            script.then(title, button);
        if (c.upload)
            w->upload();
        else
            w->download();
        ASSERT_TRUE(test::WindowEnv::idle(*w, 60));
        EXPECT_EQ(script.pending(), 0);
        EXPECT_TRUE(e.flows.requests_to("/upload").empty());
        EXPECT_TRUE(e.flows.requests_to("/archive").empty());
    }
}

TEST_F(MainWindowTest, UploadOfAWorldWithoutVersionsNamesItsFolder) {
    env.flows.add_world("Alfa");
    auto w = env.open_refreshed();
    ModalScript script;
    QStringList labels;
    script.then("Todavía no se puede subir", QStringLiteral("Aceptar"),
                [&](QWidget* d) { labels = test::view_of(d).labels; });
    w->upload();
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[1].toStdString(),
              "La primera versión de «Alfa» la carga el admin desde el panel. Pasale la carpeta "
              "del mundo (" + (env.cfg.worlds_path() / "Alfa").string() + ").");
}

TEST_F(MainWindowTest, DownloadWithLocalChangesAsksThenInstallsAndRefreshes) {
    env.flows.add_world("Alfa", V1);
    env.flows.write_world("Alfa", MINE);
    auto w = env.open_refreshed();
    ModalScript script;
    script.then("Tu copia tiene cambios", QStringLiteral("Bajar igual"));
    w->download();
    ASSERT_TRUE(test::WindowEnv::idle(*w, 100));
    EXPECT_EQ(test::read_file(env.cfg.worlds_path() / "Alfa" / "db"), "version one");
    EXPECT_EQ(cell(*w, 0, 3).toStdString(),
              flows::STATUS_LABELS.at(flows::StatusCode::synced).label);
}

TEST_F(MainWindowTest, AnUploadTellsItArrivedAndRefreshes) {
    env.flows.add_world("Alfa", V1);
    env.flows.write_world("Alfa", V1);
    auto w = env.open_refreshed();
    env.flows.write_world("Alfa", MINE);
    w->refresh();
    ASSERT_TRUE(test::WindowEnv::idle(*w));
    ModalScript script;
    script.then("Subida", QStringLiteral("Aceptar"));
    w->upload();
    ASSERT_TRUE(test::spin_until([&] { return script.pending() == 0; }));
    ASSERT_TRUE(test::WindowEnv::idle(*w, 100));
    EXPECT_EQ(env.flows.requests_to("/upload", "POST").size(), 1u);
    EXPECT_EQ(cell(*w, 0, 3).toStdString(),
              flows::STATUS_LABELS.at(flows::StatusCode::synced).label);
}

TEST_F(MainWindowTest, TheUpdateLockWhenTheClientCannotUpdateItself) {
    env.flows.add_world("Alfa", V1);
    env.announce_newer_client("2.0.0");
    auto w = env.open_refreshed();
    ASSERT_TRUE(test::WindowEnv::idle(*w, 60));
    EXPECT_TRUE(w->sync_locked());
    EXPECT_EQ(w->update_text().toStdString(),
              "⚠ Hay una versión nueva del cliente (2.0.0): bajala de " + env.cfg.server_url() +
                  "/descargar");
    EXPECT_FALSE(w->update_button_shown());
    expect_notice_at_left_edge(*w);

    env.flows.server.clear_client_release();
    w->refresh();
    ASSERT_TRUE(test::WindowEnv::idle(*w));
    EXPECT_TRUE(w->sync_locked()) << "el aviso queda aunque el servidor deje de anunciarla";
    EXPECT_FALSE(w->update_text().isEmpty());
}

TEST_F(MainWindowTest, APostponedUpdateLocksAndIsNotOfferedAgainAfterFlows) {
    env.can_update = true;
    env.flows.add_world("Alfa", V1);
    env.announce_newer_client("2.0.0");
    auto script = std::make_unique<ModalScript>();
    script->then("Actualización del cliente", QStringLiteral("Recordarme luego"));
    auto w = env.open_refreshed();
    ASSERT_TRUE(test::WindowEnv::idle(*w, 60));
    EXPECT_EQ(script->pending(), 0);
    script.reset();
    EXPECT_TRUE(w->sync_locked());
    EXPECT_TRUE(w->update_button_shown());
    EXPECT_EQ(w->update_text().toStdString(),
              "⚠ Hay una versión nueva del cliente (2.0.0). Hasta que actualices no podés subir "
              "ni bajar partidas.");
    expect_notice_at_left_edge(*w);
    EXPECT_EQ(w->tree()->model()->rowCount(), 1) << "la tabla se llenó igual";
    // Another flow ends: the same version is not offered again by itself.
    w->refresh();
    ASSERT_TRUE(test::WindowEnv::idle(*w, 60));
    // Upload under the lock offers it again, and does nothing else.
    ModalScript again;
    again.then("Actualización del cliente", QStringLiteral("Recordarme luego"));
    w->upload();
    ASSERT_TRUE(test::WindowEnv::idle(*w, 60));
    EXPECT_TRUE(env.flows.requests_to("/precheck").empty());
}

TEST_F(MainWindowTest, AnUpdateAnnouncedDuringAnUploadIsOfferedOnceItsDialogIsDismissed) {
    env.can_update = true;
    env.flows.add_world("Alfa", V1);
    env.flows.write_world("Alfa", V1);
    auto w = env.open_refreshed();
    env.flows.write_world("Alfa", MINE);
    w->refresh();
    ASSERT_TRUE(test::WindowEnv::idle(*w));
    // A version no other test offered: what was offered once is not offered again by itself.
    env.announce_newer_client("2.1.0");
    ModalScript script;
    // The offer waits until the completion's own dialog is gone.
    script.then("Subida", QStringList{ModalScript::NOTHING, ModalScript::NOTHING, QStringLiteral("Aceptar")})
        .then("Actualización del cliente", QStringLiteral("Recordarme luego"));
    w->upload();
    ASSERT_TRUE(test::spin_until([&] { return script.pending() == 0; }));
    ASSERT_TRUE(test::WindowEnv::idle(*w, 100));
    EXPECT_TRUE(w->sync_locked());
}

TEST_F(MainWindowTest, ADownloadShowsItsFiguresAndCancelLeavesTheWorldAsItWas) {
    std::string big(3 << 20, '\0');
    std::uint32_t x = 12345;
    for (auto& c : big)  // incompressible, so the archive keeps its size
        c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
    env.flows.add_world("Alfa", {{"db", big}});
    env.flows.write_world("Alfa", MINE);
    auto w = env.open_refreshed();
    const auto still = places(*w);
    const std::string state_before = test::read_file(env.flows.state.path());
    env.flows.server.faults().add("GET", "/api/v1/worlds/*/versions/*/archive",
                                  devserver::Fault::throttled(64 * 1024, 25ms));
    ModalScript script;
    script.then("Tu copia tiene cambios", QStringLiteral("Bajar igual"));
    w->download();
    ASSERT_TRUE(test::spin_until([&] {
        return w->progress_fraction().value_or(0) > 0.05 && w->cancel_shown() &&
               w->status_text().contains(QStringLiteral("/s"));
    }));
    EXPECT_LT(*w->progress_fraction(), 1.0);
    EXPECT_TRUE(w->status_text().contains(QStringLiteral(" % · "))) << w->status_text().toStdString();
    EXPECT_TRUE(w->status_text().contains(QStringLiteral(" de 3.0 MB")))
        << w->status_text().toStdString();
    // The status text's size and the figures write their decimals alike: "(3.0 MB)… 2.1 MB/s".
    EXPECT_FALSE(w->status_text().contains(QRegularExpression(QStringLiteral("[0-9],[0-9]"))))
        << w->status_text().toStdString();
    QApplication::processEvents();
    EXPECT_EQ(places(*w), still) << "la barra y «Cancelar» no mueven la tabla ni los botones";
    test::button_labelled(w.get(), QStringLiteral("Cancelar"))->click();
    ASSERT_TRUE(test::WindowEnv::idle(*w, 100));
    EXPECT_FALSE(w->cancel_shown());
    EXPECT_FALSE(w->progress_shown());
    EXPECT_EQ(test::read_file(env.cfg.worlds_path() / "Alfa" / "db"), "played here");
    EXPECT_EQ(test::read_file(env.flows.state.path()), state_before);
    EXPECT_EQ(script.seen().size(), 1u) << "un pedido de cancelar no es un error que mostrar";
}

TEST_F(MainWindowTest, ClosingDuringAFlowAsksFirst) {
    auto w = env.open_refreshed();
    env.flows.server.faults().add("GET", "/api/v1/worlds", devserver::Fault::delayed(600ms));
    w->refresh();
    ASSERT_TRUE(w->runner().busy());
    {
        ModalScript script;
        script.then("Hay algo en curso", QStringLiteral("Esperar"));
        w->close();
        EXPECT_TRUE(w->isVisible());
    }
    ModalScript script;
    script.then("Hay algo en curso", QStringLiteral("Cerrar igual"));
    w->close();
    EXPECT_FALSE(w->isVisible());
    ASSERT_TRUE(test::WindowEnv::idle(*w));
}

TEST_F(MainWindowTest, AStartUpWhoseSettingsStayIncompleteStartsNothing) {
    env.cfg.set_token("");
    auto w = env.open();
    ASSERT_TRUE(test::spin_until([&] { return !w->who_text().isEmpty(); }));
    EXPECT_EQ(w->who_text(), QStringLiteral("Sin configurar — tocá «Configurar»"));
    EXPECT_EQ(env.calls, (std::vector<std::string>{"settings:first"}));
    QTest::qWait(50);
    EXPECT_TRUE(env.flows.server.requests().empty());
}

TEST_F(MainWindowTest, FirstRunSettingsThatSaveGoOnToTheRefreshWithTheNewClient) {
    env.cfg.set_token("");
    env.on_settings = [](config::Config& c, bool) {
        c.set_token(test::TOKEN);
        c.save();
        return true;
    };
    auto w = env.open_refreshed();
    EXPECT_EQ(w->who_text().toStdString(), "Ana · " + env.cfg.server_url());
}

TEST_F(MainWindowTest, SavingSettingsWhileAPeriodicRefreshRunsRetiresTheOldClientSafely) {
    env.periodic_ms = 40;
    env.flows.add_world("Alfa", V1);
    auto w = env.open_refreshed();
    env.flows.server.faults().add("GET", "/api/v1/worlds", devserver::Fault::delayed(300ms).always());
    ASSERT_TRUE(test::spin_until([&] { return w->runner().busy(); }));
    env.on_settings = [](config::Config& c, bool) {
        c.set_keep_local_backups(3);
        return true;
    };
    w->settings();  // the old client is still in the running refresh
    EXPECT_TRUE(w->runner().busy());
    env.flows.server.faults().clear();
    ASSERT_TRUE(test::WindowEnv::idle(*w, 400));
    EXPECT_EQ(w->who_text().toStdString(), "Ana · " + env.cfg.server_url());
}

TEST_F(MainWindowTest, ATimerRefreshNeverTakesTheRunnerFromAConfirmedAction) {
    env.periodic_ms = 20;
    env.flows.add_world("Alfa", V1);
    env.flows.write_world("Alfa", MINE);
    auto w = env.open_refreshed();
    ModalScript script;
    // The question stays open across several periods before the player confirms.
    script.then("Tu copia tiene cambios", QStringList{ModalScript::NOTHING, ModalScript::NOTHING,
                                                      ModalScript::NOTHING, QStringLiteral("Bajar igual")});
    w->download();
    ASSERT_TRUE(test::spin_until([&] { return !env.flows.requests_to("/archive").empty(); }));
    ASSERT_TRUE(test::WindowEnv::idle(*w, 100));
    EXPECT_EQ(test::read_file(env.cfg.worlds_path() / "Alfa" / "db"), "version one");
}

TEST_F(MainWindowTest, FolderButtonsCreateTheFolderAndOpenIt) {
    auto w = env.open_refreshed();
    std::filesystem::remove_all(env.cfg.worlds_path());
    w->open_worlds();
    w->open_backups();
    EXPECT_TRUE(std::filesystem::is_directory(env.cfg.worlds_path()));
    EXPECT_TRUE(std::filesystem::is_directory(env.cfg.backup_path()));
    EXPECT_EQ(env.opened_folders,
              (std::vector<std::string>{env.cfg.worlds_path().string(), env.cfg.backup_path().string()}));
}

TEST_F(MainWindowTest, PlayWithAMissingGamePathAsksForItAndACancelStartsNothing) {
    env.cfg.set_valheim_path((env.flows.root / "no-esta" / "valheim.exe").string());
    auto w = env.open_refreshed();
    env.flows.server.clear_requests();
    w->play();
    EXPECT_EQ(env.calls, (std::vector<std::string>{"picker"}));
    QTest::qWait(30);
    EXPECT_TRUE(env.flows.requests_to("/sessions/start").empty());
    EXPECT_FALSE(w->runner().busy());
}

}  // namespace
}  // namespace brm::ui
