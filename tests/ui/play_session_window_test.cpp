// The main window while another process of its folder holds the worlds turn (a play session
// started from Steam, here a real second process holding the lock): what only reads works,
// what changes the worlds is refused with the reason, and start-up work that needed the turn
// runs once it is free.

#include <gtest/gtest.h>

#include <csignal>

#include <QPushButton>
#include <QTreeView>

#include "core/state.h"
#include "store/backups.h"
#include "support/child_process.h"
#include "sync/play_journal.h"
#include "ui/restore_dialog.h"
#include "screenshot.h"
#include "window_env.h"

namespace brm::ui {
namespace {

using namespace std::chrono_literals;
using test::MINE;
using test::ModalScript;
using test::V1;

constexpr const char* SESSION_TITLE = "Hay una partida en curso";

QStringList first_column(QTreeView* tree) {
    QStringList out;
    for (int r = 0; r < tree->model()->rowCount(); ++r)
        out << tree->model()->index(r, 0).data().toString();
    return out;
}

class PlaySessionWindowTest : public ::testing::Test {
protected:
    // The turn, held by another process until the test lets it go.
    void hold_turn() {
        session_ = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{BRM_LOCK_HOLDER, env.flows.app.string(), "600000"});
        ASSERT_EQ(session_->read_line(20s), std::optional<std::string>("held"));
    }
    void end_session() {
        session_->kill(SIGKILL);
        ASSERT_TRUE(session_->wait(10s));
    }
    // The sync-state entry of `id` as the file holds it now.
    std::optional<config::StateEntry> entry_on_disk(std::int64_t id) {
        return config::State::load(env.flows.state.path()).get(id);
    }

    test::WindowEnv env;
    std::unique_ptr<test::ChildProcess> session_;
};

TEST_F(PlaySessionWindowTest, ListsDuringTheSessionAndRecordsIdenticalCopiesOnceItEnds) {
    const auto alfa = env.flows.add_world("Alfa", V1);
    env.flows.write_world("Alfa", V1);  // identical to the server, not recorded yet
    hold_turn();
    auto w = env.open_refreshed();
    EXPECT_EQ(w->who_text().toStdString(), "Ana · " + env.cfg.server_url());
    ASSERT_EQ(w->statuses().size(), 1u);
    EXPECT_EQ(w->statuses().begin()->second.code, flows::StatusCode::synced);
    EXPECT_FALSE(env.flows.requests_to("/sessions", "GET").empty());
    EXPECT_FALSE(entry_on_disk(alfa)) << "the state was written while the session held it";

    end_session();
    ASSERT_TRUE(test::spin_until([&] { return entry_on_disk(alfa).has_value(); }, 20000))
        << "the refresh that records the copy never ran once the turn was free";
    EXPECT_EQ(entry_on_disk(alfa)->stamp, "20240501_181500");
}

TEST_F(PlaySessionWindowTest, ChangesAreRefusedWithTheReasonAndTheRestoreWindowStillLists) {
    env.flows.add_world("Alfa", V1);
    env.flows.write_world("Alfa", MINE);
    local::backup(env.cfg, "Alfa");
    env.flows.write_world("Alfa", MINE);
    hold_turn();
    auto w = env.open_refreshed();
    const std::string state_before = test::read_file(env.flows.state.path());
    {
        ModalScript script;
        script.then("Tu copia tiene cambios", QStringLiteral("Bajar igual"))
            .then(SESSION_TITLE, QStringLiteral("Aceptar"));
        w->download();
    }
    EXPECT_FALSE(w->runner().busy());
    EXPECT_TRUE(env.flows.requests_to("/archive").empty());
    {
        ModalScript script;
        script.then(SESSION_TITLE, QStringLiteral("Aceptar"));
        w->upload();
    }
    EXPECT_TRUE(env.flows.requests_to("/precheck").empty());

    w->restore();
    auto* d = w->findChildren<RestoreDialog*>().value(0);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(test::WindowEnv::idle(*w));
    EXPECT_EQ(first_column(d->server_tree()),
              QStringList{QStringLiteral("01/05/2024 18:15:00   (la última)")});
    d->local_tree()->setCurrentIndex(d->local_tree()->model()->index(0, 0));
    QWidget* shown_over = nullptr;
    {
        ModalScript script;
        script.then(SESSION_TITLE, QStringLiteral("Aceptar"),
                    [&](QWidget* dialog) { shown_over = dialog->parentWidget(); });
        test::button_labelled(d, QStringLiteral("Restaurar la seleccionada"))->click();
    }
    EXPECT_EQ(shown_over, d) << "the refusal belongs over the restore window";
    EXPECT_EQ(test::read_file(env.cfg.worlds_path() / "Alfa" / "db"), "played here");
    EXPECT_EQ(test::read_file(env.flows.state.path()), state_before);
    d->close();

    // Once the session is over the same action goes ahead.
    end_session();
    ModalScript script;
    script.then("Tu copia tiene cambios", QStringLiteral("Bajar igual"));
    w->download();
    ASSERT_TRUE(test::WindowEnv::idle(*w));
    EXPECT_EQ(test::read_file(env.cfg.worlds_path() / "Alfa" / "db"), "version one");
}

TEST_F(PlaySessionWindowTest, TheStartUpCatchUpWaitsForTheTurnAndRunsOnceItIsFree) {
    const auto id = env.flows.add_world("Alfa", V1);
    env.flows.write_world("Alfa", V1);
    const double launched =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
        60;
    env.flows.touch_world("Alfa", launched - 60);  // nothing played since the launch
    const auto journal = env.flows.app / "play.json";
    flows::write_journal(
        journal, {env.flows.api.base(), true, launched, {{id, "Alfa", "20240501_181500", ""}}});
    hold_turn();
    auto e = env.environment();
    // A game name of this test's own, so no other process's game counts.
    e.game.sys.images = {"turn" + std::to_string(::getpid()) + ".exe"};
    auto w = std::make_unique<MainWindow>(env.cfg, env.flows.state, e);
    w->show();
    ASSERT_TRUE(test::spin_until([&] { return !w->who_text().isEmpty() && !w->runner().busy(); }));
    EXPECT_EQ(w->statuses().size(), 1u) << "the table waits for nothing";
    EXPECT_TRUE(std::filesystem::exists(journal));
    EXPECT_TRUE(env.flows.requests_to("/sessions/end", "POST").empty());

    end_session();
    ASSERT_TRUE(test::spin_until([&] { return !std::filesystem::exists(journal); }, 20000))
        << "the catch-up never ran once the turn was free";
    EXPECT_EQ(env.flows.requests_to("/sessions/end", "POST").size(), 1u);
    ASSERT_TRUE(test::WindowEnv::idle(*w));
}

// For looking at: the window filled during a session, with the refusal of an upload over it.
TEST_F(PlaySessionWindowTest, PictureOfTheWindowDuringASession) {
    env.flows.add_world("Alfa", V1);
    env.flows.write_world("Alfa", MINE);
    hold_turn();
    auto w = env.open_refreshed();
    const QImage shot = test::modal_picture(
        SESSION_TITLE, [&] { w->upload(); },
        [&](QWidget* dialog) { return test::compose({w.get(), dialog}); });
    EXPECT_FALSE(shot.isNull());
    test::save_shot(QStringLiteral("main_during_session"), shot);
}

}  // namespace
}  // namespace brm::ui
