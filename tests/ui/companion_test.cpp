// The friends' and client notifications: the companion's poll on a manual clock against the
// reference server, the pure difference of two sessions lists, the tray menu and the taskbar
// attention of a waiting question.

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

#include "devserver/devserver.h"
#include "sync/friends.h"
#include "support/manual_scheduler.h"
#include "ui/attention.h"
#include "ui/companion.h"
#include "ui/qt_dialogs.h"
#include "ui/notifier.h"
#include "window_env.h"

namespace brm::ui {
namespace {

using Sessions = std::vector<api::Session>;

struct Recorder final : Notifier {
    std::vector<std::string> shown;
    std::vector<bool> trays;
    void notify(const std::string& title, const std::string& message) override {
        EXPECT_EQ(title, "Brasmere");
        shown.push_back(message);
    }
    void set_tray(bool on) override { trays.push_back(on); }
};

Sessions sessions_of(std::initializer_list<const char*> names) {
    Sessions out;
    for (const char* n : names)
        out.push_back(api::Record{{"name", n}, {"started_at", "2024-05-01T18:30:00"}});
    return out;
}

TEST(SessionChanges, Cases) {
    struct Case {
        const char* what;
        Sessions before;
        Sessions after;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"nobody", {}, {}, {}},
        {"one starts", {}, sessions_of({"Bruno"}), {"Bruno empezó a jugar"}},
        {"one stops", sessions_of({"Bruno"}), {}, {"Bruno dejó de jugar"}},
        {"same players, other order",
         sessions_of({"Bruno", "Carla"}),
         sessions_of({"Carla", "Bruno"}),
         {}},
        {"stops first, then starts, each in its list's order",
         sessions_of({"Bruno", "Dana", "Carla"}),
         sessions_of({"Carla", "Eva", "Fede"}),
         {"Bruno dejó de jugar", "Dana dejó de jugar", "Eva empezó a jugar",
          "Fede empezó a jugar"}},
        {"my own session is never news", sessions_of({"Bruno"}), sessions_of({"Ana", "Bruno"}), {}},
        {"a name twice counts once", {}, sessions_of({"Bruno", "Bruno"}), {"Bruno empezó a jugar"}},
        {"sessions without a usable name are skipped",
         {},
         {api::Record{{"started_at", "x"}}, api::Record{{"name", 5}}, api::Record{{"name", ""}}},
         {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& change : flows::session_changes(c.before, c.after, "Ana"))
            got.push_back(flows::session_change_text(change));
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

class CompanionTest : public ::testing::Test {
protected:
    CompanionTest() {
        env.flows.server.add_user("tok-bruno", "Bruno");
        env.flows.server.add_user("tok-carla", "Carla");
        companion.set_me(test::USER);
    }

    // Moves the manual clock to the next poll and waits for its answer.
    void next_poll() {
        const int before = companion.answered();
        clock.advance(FRIENDS_POLL_MS - clock.now() % FRIENDS_POLL_MS);
        ASSERT_TRUE(clock.run_until([&] { return companion.answered() > before; }));
    }
    int session_requests() {
        return static_cast<int>(env.flows.requests_to("/sessions", "GET").size());
    }

    test::WindowEnv env;
    flows::ManualScheduler clock;
    Recorder notes;
    Companion companion{env.cfg,
                        [](const config::Config& cfg) {
                            return std::make_unique<api::Api>(cfg.server_url(), cfg.token());
                        },
                        clock, notes};
};

TEST_F(CompanionTest, PollsEveryMinuteAndTellsWhoStartedAndStopped) {
    env.flows.server.start_session("Bruno");
    env.flows.server.start_session(test::USER);
    companion.start();
    ASSERT_TRUE(clock.run_until([&] { return companion.answered() == 1; }));
    EXPECT_TRUE(notes.shown.empty()) << "who already plays at the start is no news";
    EXPECT_EQ(session_requests(), 1);

    env.flows.server.start_session("Carla");
    env.flows.server.end_session("Bruno");
    clock.advance(FRIENDS_POLL_MS - clock.now() - 1000);
    EXPECT_EQ(session_requests(), 1) << "not before the minute is up";
    next_poll();
    EXPECT_EQ(notes.shown,
              (std::vector<std::string>{"Bruno dejó de jugar", "Carla empezó a jugar"}));
    EXPECT_EQ(session_requests(), 2);

    // Switched off: still polled for the client, but nobody is announced, and what happened
    // meanwhile is not told later either.
    env.cfg.set_notify_sessions(false);
    env.flows.server.start_session("Bruno");
    next_poll();
    env.cfg.set_notify_sessions(true);
    next_poll();
    EXPECT_EQ(notes.shown.size(), 2u);

    // A failed poll is no news: nobody "stopped" because the list could not be read.
    env.flows.server.faults().add("GET", "/api/v1/sessions",
                                  devserver::Fault::answer_json(503, {{"detail", "x"}}));
    next_poll();
    next_poll();
    EXPECT_EQ(notes.shown.size(), 2u);

    // Both switches off: no request at all.
    env.cfg.set_notify_sessions(false);
    env.cfg.set_notify_client_update(false);
    const int asked = session_requests();
    clock.advance(3 * FRIENDS_POLL_MS);
    EXPECT_EQ(session_requests(), asked);
}

TEST_F(CompanionTest, ANewerClientIsToldOncePerVersion) {
    companion.start();
    ASSERT_TRUE(clock.run_until([&] { return companion.answered() == 1; }));
    env.announce_newer_client("9.9.9");
    next_poll();
    next_poll();
    EXPECT_EQ(notes.shown, (std::vector<std::string>{
                               "Hay una versión nueva del cliente (9.9.9). Abrí la ventana para "
                               "actualizar."}));
    env.announce_newer_client("10.0.0");
    env.cfg.set_notify_client_update(false);
    next_poll();
    EXPECT_EQ(notes.shown.size(), 1u);
    env.cfg.set_notify_client_update(true);
    companion.client_seen(std::string("0.0.1"));  // older than this client: nothing
    companion.client_seen(std::string("10.0.0"));
    EXPECT_EQ(notes.shown.size(), 2u);
}

TEST_F(CompanionTest, IncompleteSettingsPollNothing) {
    env.cfg.set_token("");
    companion.start();
    clock.advance(2 * FRIENDS_POLL_MS);
    EXPECT_EQ(companion.answered(), 0);
    EXPECT_EQ(session_requests(), 0);
}

// The window's tray menu acts on the window; the notifier it builds gets the tray switch.
TEST(TrayMenu, ShowsRefreshesAndQuits) {
    test::WindowEnv env;
    Recorder* notes = nullptr;
    std::optional<TrayActions> actions;
    auto window_env = env.environment();
    window_env.make_notifier = [&](bool tray, TrayActions a) {
        auto r = std::make_unique<Recorder>();
        r->trays.push_back(tray);
        notes = r.get();
        actions = std::move(a);
        return r;
    };
    env.cfg.set_tray_icon(false);
    auto w = std::make_unique<MainWindow>(env.cfg, env.flows.state, window_env);
    w->show();
    ASSERT_TRUE(test::WindowEnv::idle(*w, 60));
    ASSERT_TRUE(notes && actions);
    EXPECT_EQ(notes->trays, std::vector<bool>{false});

    const auto before = env.flows.requests_to("/worlds", "GET").size();
    actions->refresh();
    ASSERT_TRUE(test::WindowEnv::idle(*w, 60));
    EXPECT_EQ(env.flows.requests_to("/worlds", "GET").size(), before + 1);

    w->showMinimized();
    actions->show_window();
    EXPECT_FALSE(w->isMinimized());
    actions->quit();
    EXPECT_FALSE(w->isVisible());
}

// The real notifier on a desktop without a tray: the popup says it, a click on it brings the
// window forward, the menu exists and says "Refrescar" as the window's button does
// ("Actualizar" is the client's update).
TEST(TrayMenu, WithoutASystemTrayThePopupTellsItAndAClickShowsTheWindow) {
    // Qt's windows platform has the system's tray (Wine's too); the offscreen one has none.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        GTEST_SKIP() << "este escritorio tiene bandeja del sistema";
    int shown = 0;
    DesktopNotifier notifier(true, {[&] { ++shown; }, {}, {}});
    QStringList labels;
    for (auto* a : notifier.menu()->actions())
        if (!a->isSeparator())
            labels << a->text();
    EXPECT_EQ(labels, (QStringList{QStringLiteral("Mostrar ventana"), QStringLiteral("Refrescar"),
                                   QStringLiteral("Salir")}));
    EXPECT_FALSE(notifier.has_tray()) << "the offscreen platform has no tray";
    notifier.notify("Brasmere", "Carla empezó a jugar");
    ASSERT_TRUE(notifier.popup()->isVisible());
    EXPECT_EQ(notifier.popup()->message_text(), QStringLiteral("Carla empezó a jugar"));
    EXPECT_EQ(shown, 0);
    QTest::mouseClick(notifier.popup(), Qt::LeftButton);
    EXPECT_FALSE(notifier.popup()->isVisible());
    EXPECT_EQ(shown, 1);
}

// A question over a minimised window asks the taskbar for attention; over the active one not.
TEST(Attention, AQuestionOverAMinimisedWindowAsksForIt) {
    QWidget window;
    window.resize(300, 200);
    std::vector<QWidget*> alerted;
    set_attention_hook([&](QWidget* w) { alerted.push_back(w); });
    window.showMinimized();
    {
        test::ModalScript script;
        script.then(QStringLiteral("¿Seguimos?"), QStringLiteral("Cancelar"));
        confirm(&window, "¿Seguimos?", "Algo espera.");
    }
    EXPECT_EQ(alerted, std::vector<QWidget*>{&window});
    window.showNormal();
    window.activateWindow();
    ASSERT_TRUE(test::spin_until([&] { return window.isActiveWindow(); }, 2000));
    {
        test::ModalScript script;
        script.then(QStringLiteral("¿Seguimos?"), QStringLiteral("Cancelar"));
        confirm(&window, "¿Seguimos?", "Algo espera.");
    }
    EXPECT_EQ(alerted.size(), 1u);
    set_attention_hook({});
}

}  // namespace
}  // namespace brm::ui
