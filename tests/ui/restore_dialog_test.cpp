// The restore window: both lists with their placeholders, refusals, and restores that succeed,
// fail, or finish after the window was closed.

#include <gtest/gtest.h>

#include <QStandardItemModel>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include "devserver/devserver.h"
#include "store/backups.h"
#include "store/content.h"
#include "ui/restore_dialog.h"
#include "window_env.h"

namespace brm::ui {
namespace {

using namespace std::chrono_literals;
using test::Files;
using test::ModalScript;

using test::MINE;
using test::V1;
using test::V2;

QStringList first_column(QTreeView* tree) {
    QStringList out;
    for (int r = 0; r < tree->model()->rowCount(); ++r)
        out << tree->model()->index(r, 0).data().toString();
    return out;
}

void select_row(QTreeView* tree, int row) { tree->setCurrentIndex(tree->model()->index(row, 0)); }

class RestoreTest : public ::testing::Test {
protected:
    RestoreTest() {
        id = env.flows.add_world("Alfa", V1, "20240501_181500");
        env.flows.add_version(id, V2, "20240601_090000", "Carla");
    }

    RestoreDialog* open_for(MainWindow& w) {
        w.restore();
        auto dialogs = w.findChildren<RestoreDialog*>();
        return dialogs.isEmpty() ? nullptr : dialogs.back();
    }

    test::WindowEnv env;
    std::int64_t id = 0;
};

TEST_F(RestoreTest, ListsBackupsAndVersionsWithTheLatestMarked) {
    env.flows.write_world("Alfa", MINE);
    local::backup(env.cfg, "Alfa");
    auto w = env.open_refreshed();
    auto* d = open_for(*w);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Restaurar Alfa"));
    EXPECT_EQ(d->tabs()->tabText(0), QStringLiteral("  En esta PC  "));
    EXPECT_EQ(d->tabs()->tabText(1), QStringLiteral("  En el servidor  "));
    EXPECT_EQ(d->tabs()->currentIndex(), 0);
    ASSERT_EQ(d->local_tree()->model()->rowCount(), 1);
    EXPECT_EQ(d->local_tree()->model()->index(0, 2).data().toString(), QStringLiteral("Alfa_") +
                  QString::fromStdString(local::list_backups(env.cfg, "Alfa").front().label) + "\\");
    EXPECT_EQ(first_column(d->server_tree()), QStringList{QStringLiteral("Cargando…")});
    ASSERT_TRUE(test::WindowEnv::idle(*w));
    EXPECT_EQ(first_column(d->server_tree()),
              (QStringList{QStringLiteral("01/06/2024 09:00:00   (la última)"),
                           QStringLiteral("01/05/2024 18:15:00")}));
    EXPECT_EQ(d->server_tree()->model()->index(0, 1).data().toString(), QStringLiteral("Carla"));
    d->close();
}

TEST_F(RestoreTest, PlaceholdersCanNeverBeRestored) {
    env.flows.server.faults().add("GET", "/api/v1/worlds/*/versions", devserver::Fault::delayed(400ms));
    auto w = env.open_refreshed();
    auto* d = open_for(*w);
    EXPECT_EQ(first_column(d->local_tree()), QStringList{QStringLiteral("No hay backups todavía")});
    for (int tab : {0, 1}) {
        d->tabs()->setCurrentIndex(tab);
        select_row(tab == 0 ? d->local_tree() : d->server_tree(), 0);
        ModalScript script;
        script.then("Elegí una versión", QStringLiteral("Aceptar"));
        d->_restore();
    }
    ASSERT_TRUE(test::WindowEnv::idle(*w));
    d->close();
}

TEST_F(RestoreTest, WithoutConnectionTheServerTabSaysSoAndABackupStillRestores) {
    env.flows.write_world("Alfa", MINE);
    local::backup(env.cfg, "Alfa");
    env.flows.write_world("Alfa", V2);
    auto w = env.open_refreshed();
    env.flows.server.faults().add("GET", "/api/v1/worlds/*/versions",
                                  devserver::Fault::answer_json(503, {{"detail", "mantenimiento"}}));
    auto* d = open_for(*w);
    ASSERT_TRUE(test::WindowEnv::idle(*w));
    ASSERT_EQ(d->server_tree()->model()->rowCount(), 1);
    EXPECT_TRUE(first_column(d->server_tree()).front().startsWith(QStringLiteral("Sin conexión: ")));

    select_row(d->local_tree(), 0);
    QPointer<RestoreDialog> alive(d);
    ModalScript script;
    QStringList question;
    script.then("¿Restaurar?", QStringLiteral("Sí, restaurar"),
                [&](QWidget* q) { question = test::view_of(q).labels; })
        .then("Restaurado", QStringLiteral("Aceptar"));
    d->_restore();
    ASSERT_TRUE(test::spin_until([&] { return script.pending() == 0; }));
    ASSERT_TRUE(test::WindowEnv::idle(*w, 60));
    ASSERT_EQ(question.size(), 2);
    EXPECT_TRUE(question[1].contains(QStringLiteral("(backup de esta PC)")));
    EXPECT_EQ(test::read_file(env.cfg.worlds_path() / "Alfa" / "db"), "played here");
    EXPECT_FALSE(alive) << "una restauración lograda cierra la ventana";
}

TEST_F(RestoreTest, UnderTheUpdateLockAServerVersionIsRefusedAndTheGameCheckComesFirst) {
    env.flows.write_world("Alfa", MINE);
    local::backup(env.cfg, "Alfa");
    env.announce_newer_client();
    auto w = env.open_refreshed();
    ASSERT_TRUE(test::WindowEnv::idle(*w, 60));
    ASSERT_TRUE(w->sync_locked());
    auto* d = open_for(*w);
    ASSERT_TRUE(test::WindowEnv::idle(*w));
    d->tabs()->setCurrentIndex(1);
    select_row(d->server_tree(), 0);
    {
        ModalScript script;
        script.then("Primero actualizá el cliente", QStringLiteral("Aceptar"));
        d->_restore();
    }
    d->tabs()->setCurrentIndex(0);
    select_row(d->local_tree(), 0);
    env.game_open = true;
    {
        ModalScript script;
        script.then("⚠ Valheim está abierto", QStringLiteral("Cerrar"));
        d->_restore();
        ASSERT_TRUE(test::WindowEnv::idle(*w, 60));
    }
    env.game_open = false;
    ModalScript script;
    script.then("¿Restaurar?", QStringLiteral("Cancelar"));
    d->_restore();
    ASSERT_TRUE(test::WindowEnv::idle(*w, 60));
    EXPECT_TRUE(env.flows.requests_to("/archive").empty());
    d->close();
}

TEST_F(RestoreTest, AFailedRestoreKeepsTheWindowOpen) {
    auto w = env.open_refreshed();
    auto* d = open_for(*w);
    ASSERT_TRUE(test::WindowEnv::idle(*w));
    env.flows.server.faults().add("GET", "/api/v1/worlds/*/versions/*/archive", devserver::Fault::corrupted());
    d->tabs()->setCurrentIndex(1);
    select_row(d->server_tree(), 1);
    QPointer<RestoreDialog> alive(d);
    ModalScript script;
    QStringList question;
    script.then("¿Restaurar?", QStringLiteral("Sí, restaurar"),
                [&](QWidget* q) { question = test::view_of(q).labels; })
        .then("⚠ No se pudo restaurar", QStringLiteral("Cerrar"));
    d->_restore();
    ASSERT_TRUE(test::spin_until([&] { return script.pending() == 0; }));
    ASSERT_TRUE(test::WindowEnv::idle(*w, 60));
    EXPECT_TRUE(question.value(1).contains(QStringLiteral("del servidor, subida por")));
    EXPECT_TRUE(alive);
    const auto archive = env.flows.requests_to("/archive");
    ASSERT_EQ(archive.size(), 1u);
    EXPECT_NE(std::find(archive[0].query.begin(), archive[0].query.end(),
                        std::pair<std::string, std::string>{"purpose", "restore"}),
              archive[0].query.end());
    d->close();
}

TEST_F(RestoreTest, ClosingBeforeTheVersionsArriveAndWhileARestoreRuns) {
    env.flows.server.faults().add("GET", "/api/v1/worlds/*/versions", devserver::Fault::delayed(200ms));
    auto w = env.open_refreshed();
    auto* d = open_for(*w);
    d->close();  // the list arrives for a window that is gone
    ASSERT_TRUE(test::WindowEnv::idle(*w, 300));

    d = open_for(*w);
    ASSERT_TRUE(test::WindowEnv::idle(*w));
    env.flows.server.faults().add("GET", "/api/v1/worlds/*/versions/*/archive",
                                  devserver::Fault::delayed(300ms));
    d->tabs()->setCurrentIndex(1);
    select_row(d->server_tree(), 0);
    ModalScript script;
    script.then("¿Restaurar?", QStringLiteral("Sí, restaurar"), [&](QWidget*) {
        QTimer::singleShot(100, [d] { d->close(); });
    });
    script.then("Restaurado", QStringLiteral("Aceptar"), [&](QWidget* info) {
        EXPECT_EQ(info->parentWidget(), w.get()) << "se avisa sobre la ventana principal";
    });
    d->_restore();
    ASSERT_TRUE(test::spin_until([&] { return script.pending() == 0; }));
    ASSERT_TRUE(test::WindowEnv::idle(*w, 100));
    EXPECT_EQ(test::read_file(env.cfg.worlds_path() / "Alfa" / "db"), "version two");
}

TEST_F(RestoreTest, AWorldWhoseNameThisPcRefusesIsToldByTheNamingRule) {
    env.flows.add_world("Mal:nombre", V1);
    auto w = env.open_refreshed();
    for (int r = 0; r < w->tree()->model()->rowCount(); ++r)
        if (w->tree()->model()->index(r, 0).data().toString().startsWith("Mal:nombre"))
            w->tree()->setCurrentIndex(w->tree()->model()->index(r, 0));
    ModalScript script;
    script.then("⚠ No se pudo restaurar", QStringLiteral("Cerrar"), [](QWidget* d) {
        EXPECT_TRUE(test::view_of(d).labels.join(" ").contains(QStringLiteral("no es válido")))
            << test::view_of(d).labels.join(" | ").toStdString();
    });
    w->restore();
    EXPECT_TRUE(w->findChildren<RestoreDialog*>().isEmpty());
}

}  // namespace
}  // namespace brm::ui
