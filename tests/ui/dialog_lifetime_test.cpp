// A window deleted while one of its modal dialogs waits (a restore window that goes, a flow's
// window torn down): the dialog goes with it and the call that opened it comes back as if the
// dialog had been closed. The suite runs under AddressSanitizer, which would report a dialog
// freed twice.

#include <gtest/gtest.h>

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include "core/memory_store.h"
#include "modal_script.h"
#include "store/backups.h"
#include "ui/changes_view.h"
#include "ui/qt_dialogs.h"
#include "ui/settings_dialog.h"
#include "ui/steam_command.h"
#include "window_env.h"

namespace brm::ui {
namespace {

struct LifetimeCase {
    const char* name;
    QString title;
    // Opens the dialog over `parent` and checks what the call returned.
    std::function<void(QWidget* parent, test::WindowEnv& env)> open;
};

TEST(DialogLifetime, AParentDeletedWhileTheDialogWaitsTakesTheDialogAlong) {
    const LifetimeCase cases[] = {
        {"confirm", QStringLiteral("¿Cerrar igual?"),
         [](QWidget* p, auto&) { EXPECT_FALSE(confirm(p, "¿Cerrar igual?", "Algo corre.")); }},
        {"choose", QStringLiteral("Midgard"),
         [](QWidget* p, auto&) {
             EXPECT_EQ(choose(p, "Midgard", "¿Qué hago?", {{"a", "Uno"}, {"b", "Otro"}}, "a", "a"),
                       std::nullopt);
         }},
        {"info", QStringLiteral("Subida"), [](QWidget* p, auto&) { info(p, "Subida", "Listo."); }},
        {"Steam command", QStringLiteral("Comando para Steam"),
         [](QWidget* p, auto&) {
             show_steam_command(
                 p, std::nullopt,
                 QStringLiteral("\"C:\\\\Brasmere\\\\b.exe\" --valheim-path %command%"));
         }},
        {"settings", QStringLiteral("Configurar Brasmere"),
         [](QWidget* p, test::WindowEnv& env) {
             SettingsDialog dialog(p, env.cfg);
             EXPECT_FALSE(dialog.show().saved());
             EXPECT_EQ(dialog.top(), nullptr);
         }},
        {"changes of a backup", QStringLiteral("Cambios en Midgard"),
         [](QWidget* p, test::WindowEnv& env) {
             env.flows.write_world("Midgard", test::V1);
             const auto label = local::backup(env.cfg, "Midgard");
             ASSERT_TRUE(label);
             const auto saved = local::list_backups(env.cfg, "Midgard");
             ASSERT_FALSE(saved.empty());
             show_backup_changes(env.cfg, p, "Midgard", saved.front());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::WindowEnv env;
        QPointer<QWidget> parent = new QWidget;
        parent->resize(500, 300);
        parent->show();
        test::ModalScript script;
        script.then_do(c.title, [&](QWidget* dialog) {
            EXPECT_EQ(dialog->window()->parentWidget(), parent.data());
            delete parent.data();
        });
        c.open(parent, env);
        EXPECT_EQ(script.pending(), 0);
        EXPECT_TRUE(parent.isNull());
    }
}

}  // namespace
}  // namespace brm::ui
