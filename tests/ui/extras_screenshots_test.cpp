// The preview of a replacement, pinned backups, a notification and the tray menu, pictured as
// PNG files beside the other windows' (see screenshot.h). One line of SHOTS per picture.

#include <gtest/gtest.h>

#include <QMenu>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include <functional>

#include "screenshot.h"
#include "store/backups.h"
#include "sync/preview.h"
#include "ui/changes_view.h"
#include "ui/qt_dialogs.h"
#include "ui/notifier.h"
#include "ui/restore_dialog.h"
#include "window_env.h"

namespace brm::ui {
namespace {

using test::Files;

const Files SERVER = {{"Midgard.db", std::string(48000, 'd')},
                      {"Midgard.fwl", "fwl"},
                      {"Midgard.db.old", std::string(30000, 'o')},
                      {"extra/notas.txt", "runas"}};
const Files HERE = {{"Midgard.db", std::string(52000, 'e')},
                    {"Midgard.fwl", "fwl"},
                    {"Midgard.db.old", std::string(30000, 'o')},
                    {"mapas/vieja.map", "mapa"}};

// The view of what the server's latest version would change in the copy on this PC.
QImage changes_view() {
    test::WindowEnv env;
    const auto id = env.flows.add_world("Midgard", SERVER, "20240610_223000");
    env.flows.write_world("Midgard", HERE);
    env.flows.touch_world("Midgard", 1717600000);
    const auto world = env.flows.listed(id);
    config::Config cfg = env.cfg;
    ChangesView view(nullptr, "Midgard", [cfg, world](const http::TransferHooks&) {
        api::Api api(cfg.server_url(), cfg.token());
        return flows::preview_version(cfg, api, world, world.at("latest"));
    });
    view.show();
    EXPECT_TRUE(test::spin_until([&] { return view.ready(); }));
    return test::picture(&view);
}

// The restore window with the two older of three backups pinned, the oldest selected.
QImage pinned_backups() {
    test::WindowEnv env;
    env.flows.add_world("Midgard", {{"db", "uno"}}, "20240501_181500");
    double when = 1717000000;
    for (const char* content : {"a", "bb", "ccc"}) {
        env.flows.write_world("Midgard", {{"db", content}});
        env.flows.touch_world("Midgard", when += 86400);
        local::backup(env.cfg, "Midgard");
    }
    for (const auto& b : local::list_backups(env.cfg, "Midgard"))
        if (b.size < 3)
            local::set_pinned(env.cfg, b, true);
    auto w = env.open_refreshed();
    w->restore();
    auto* d = w->findChildren<RestoreDialog*>().value(0);
    EXPECT_NE(d, nullptr);
    EXPECT_TRUE(test::WindowEnv::idle(*w));
    d->local_tree()->setCurrentIndex(d->local_tree()->model()->index(2, 0));
    return test::compose({w.get(), d});
}

// A question that replaces the world, with its "Ver cambios…" button.
QImage question_with_changes() {
    return test::modal_picture(QStringLiteral("Tu copia tiene cambios"), [] {
        confirm(nullptr, flows::SideView{flows::SEE_CHANGES, {}}, "Tu copia tiene cambios",
                "Tu «Midgard» tiene cambios que no están en el servidor (guardado el 05/06/2024 "
                "15:06).\n\nSi bajás la del servidor, tu copia se mueve a worlds_local_bkp.",
                "Bajar igual", "Cancelar");
    });
}

QImage notification() {
    NotificationPopup popup;
    popup.show_message("Brasmere", "Carla empezó a jugar");
    return test::picture(&popup);
}

QImage tray_menu() {
    DesktopNotifier notifier(true, {});
    notifier.menu()->popup(QPoint(40, 40));
    QTest::qWait(50);
    const QImage image = test::picture(notifier.menu());
    notifier.menu()->hide();
    return image;
}

using test::Shot;

const Shot SHOTS[] = {
    {"changes-view", changes_view},     {"changes-question", question_with_changes},
    {"restore-pinned", pinned_backups}, {"notification", notification},
    {"tray-menu", tray_menu},
};

BRM_SCREENSHOT_SUITE(ExtrasScreenshots, SHOTS);

}  // namespace
}  // namespace brm::ui
