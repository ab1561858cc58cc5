// The main window and the restore window, pictured as PNG files beside the dialogs' (see
// screenshot.h). One line of SHOTS per picture.

#include <gtest/gtest.h>

#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include <functional>

#include "devserver/devserver.h"
#include "screenshot.h"
#include "store/backups.h"
#include "ui/restore_dialog.h"
#include "window_env.h"

namespace brm::ui {
namespace {

using namespace std::chrono_literals;
using test::Files;

// A server with worlds in every state a player meets, two friends in session.
void stock(test::WindowEnv& env) {
    auto& f = env.flows;
    f.add_world("Midgard", {{"db", "uno"}}, "20240501_181500");
    const auto jotun = f.add_world("Jotunheim", {{"db", "dos"}}, "20240502_101500");
    f.add_version(jotun, {{"db", "tres"}}, "20240610_223000", "Carla");
    f.write_world("Jotunheim", {{"db", "dos"}});
    f.add_world("Vanaheim", {{"db", "cuatro"}}, "20240503_120000");
    f.write_world("Vanaheim", {{"db", "cuatro"}});
    f.add_world("Niflheim");
    f.server.add_world("Alfheim", std::string("Los del jueves"));
    f.write_world("Muspelheim", {{"db", "mío"}});
    f.add_world("Muspelheim", {{"db", "suyo"}}, "20240505_200000");
    f.server.add_user("tok-bruno", "Bruno");
    f.server.add_user("tok-carla", "Carla");
    f.server.start_session("Bruno");
    f.server.start_session("Carla");
}

QImage main_window(const std::function<void(test::WindowEnv&)>& arrange,
                   const std::function<void(test::WindowEnv&, MainWindow&)>& act = {},
                   const QString& postpone = {}) {
    test::WindowEnv env;
    arrange(env);
    test::ModalScript script;
    if (!postpone.isEmpty())
        script.then(postpone, QStringLiteral("Recordarme luego"));
    auto w = env.open_refreshed();
    EXPECT_TRUE(test::WindowEnv::idle(*w, 60));
    if (act)
        act(env, *w);
    return test::picture(w.get());
}

QImage restore_window(bool entries, int tab) {
    test::WindowEnv env;
    const auto id = env.flows.add_world("Midgard", entries ? Files{{"db", "uno"}} : Files{});
    if (entries) {
        env.flows.add_version(id, {{"db", "dos"}}, "20240610_223000", "Carla");
        double when = 1717000000;  // backups are named after their newest file's time
        for (const char* content : {"a", "bb", "ccc"}) {
            env.flows.write_world("Midgard", {{"db", content}});
            env.flows.touch_world("Midgard", when += 86400);
            local::backup(env.cfg, "Midgard");
        }
    }
    auto w = env.open_refreshed();
    w->restore();
    auto* d = w->findChildren<RestoreDialog*>().value(0);
    EXPECT_NE(d, nullptr);
    EXPECT_TRUE(test::WindowEnv::idle(*w));
    d->tabs()->setCurrentIndex(tab);
    QTreeView* tree = tab == 0 ? d->local_tree() : d->server_tree();
    if (entries)
        tree->setCurrentIndex(tree->model()->index(0, 0));
    return test::compose({w.get(), d});
}

using test::Shot;

const Shot SHOTS[] = {
    {"main-unconfigured", [] { return main_window([](auto& e) { e.cfg.set_token(""); }); }},
    {"main-populated", [] { return main_window(stock, [](auto&, MainWindow& w) {
         w.tree()->setCurrentIndex(w.tree()->model()->index(1, 0)); }); }},
    {"main-busy", [] { return main_window(stock, [](auto& e, MainWindow& w) {
         e.flows.server.faults().add("GET", "/api/v1/worlds", devserver::Fault::delayed(800ms));
         w.refresh();
         QTest::qWait(150);
         QTest::qWait(0); }); }},
    {"main-download-progress", [] { return main_window([](auto& e) {
         std::string big(4 << 20, '\0');
         std::uint32_t x = 7;
         for (auto& c : big)
             c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
         e.flows.add_world("Midgard", {{"db", big}});
         e.flows.add_world("Jotunheim", {{"db", "dos"}});
         }, [](auto& e, MainWindow& w) {
         e.flows.server.faults().add("GET", "/api/v1/worlds/*/versions/*/archive",
                                     devserver::Fault::throttled(64 * 1024, 25ms));
         w.download();
         test::spin_until([&] { return w.progress_fraction().value_or(0) > 0.3; });
         QTest::qWait(0); }); }},
    {"main-locked-can-update", [] { return main_window([](auto& e) {
         stock(e);
         e.can_update = true;
         e.announce_newer_client("1.6.0");
         }, {}, QStringLiteral("Actualización del cliente")); }},
    {"main-locked-download-page", [] { return main_window([](auto& e) {
         stock(e);
         e.announce_newer_client("1.6.0"); }); }},
    {"main-offline", [] { return main_window(stock, [](auto& e, MainWindow& w) {
         e.flows.server.stop();
         w.refresh();
         test::WindowEnv::idle(w, 60); }); }},
    {"main-token-refused", [] { return main_window(stock, [](auto& e, MainWindow& w) {
         e.flows.server.faults().add("GET", "/api/v1/me",
                                     devserver::Fault::answer_json(401, {{"detail", "x"}}));
         w.refresh();
         test::WindowEnv::idle(w, 60); }); }},
    {"main-server-error", [] { return main_window(stock, [](auto& e, MainWindow& w) {
         e.flows.server.faults().add(
             "GET", "/api/v1/worlds",
             devserver::Fault::answer_json(500, {{"detail", "La base de datos no responde."}}));
         w.refresh();
         test::WindowEnv::idle(w, 60); }); }},
    {"restore-local", [] { return restore_window(true, 0); }},
    {"restore-server", [] { return restore_window(true, 1); }},
    {"restore-local-empty", [] { return restore_window(false, 0); }},
    {"restore-server-empty", [] { return restore_window(false, 1); }},
};

BRM_SCREENSHOT_SUITE(WindowScreenshots, SHOTS);

}  // namespace
}  // namespace brm::ui
