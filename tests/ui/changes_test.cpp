// "Ver cambios…" in the questions that replace a world, and pinned backups in the restore
// window, against the reference server and real folders.

#include <gtest/gtest.h>

#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTreeView>

#include "store/backups.h"
#include "store/content.h"
#include "ui/changes_view.h"
#include "ui/restore_dialog.h"
#include "window_env.h"

namespace brm::ui {
namespace {

using test::Files;
using test::ModalScript;

const Files V1 = {{"db", "version one"}, {"sub/fwl", "meta"}};
const Files V2 = {{"db", "version two"}, {"sub/fwl", "meta"}, {"extra", "x"}};
const Files MINE = {{"db", "played here"}, {"sub/fwl", "meta"}, {"mine", "m"}};

QStringList rows(QTreeView* tree) {
    QStringList out;
    auto* m = tree->model();
    for (int r = 0; r < m->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < m->columnCount(); ++c)
            cells << m->index(r, c).data().toString();
        out << cells.join(QStringLiteral(" | ")).trimmed();
    }
    return out;
}

// What the changes view showed once it had finished, closing it afterwards.
struct Seen {
    QStringList rows;
    QString sides;
    QString summary;
};
void read_view(QWidget* dialog, Seen& seen) {
    auto* view = qobject_cast<ChangesView*>(dialog);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(test::spin_until([&] { return view->ready(); }));
    seen = {rows(view->tree()), view->sides_text(), view->summary_text()};
    test::button_labelled(dialog, QStringLiteral("Cerrar"))->click();
}

class ChangesTest : public ::testing::Test {
protected:
    ChangesTest() {
        id = env.flows.add_world("Alfa", V1, "20240501_181500");
        env.flows.add_version(id, V2, "20240601_090000", "Carla");
    }

    RestoreDialog* open_restore(MainWindow& w) {
        w.restore();
        auto* d = w.findChildren<RestoreDialog*>().value(0);
        EXPECT_TRUE(test::WindowEnv::idle(w));
        return d;
    }

    // Answers `question` after pressing its "Ver cambios…" and reading the view it opens.
    Seen look_then_answer(const QString& question, const QString& answer,
                          const std::function<void()>& start, const QString& after = {}) {
        Seen seen;
        ModalScript script;
        script
            .then_do(question,
                     [answer](QWidget* q) {
                         test::button_labelled(q, QStringLiteral("Ver cambios…"))->click();
                         // The question is still there once the view has closed.
                         test::button_labelled(q, answer)->click();
                     })
            .then_do(QStringLiteral("Cambios en Alfa"), [&](QWidget* v) { read_view(v, seen); });
        if (!after.isEmpty())
            script.then(after, QStringLiteral("Aceptar"));
        start();
        EXPECT_TRUE(test::spin_until([&] { return script.pending() == 0; }));
        return seen;
    }

    test::WindowEnv env;
    std::int64_t id = 0;
};

TEST_F(ChangesTest, DownloadOverLocalChangesShowsWhatTheServerVersionChanges) {
    env.flows.write_world("Alfa", V1);
    env.flows.state.set(id, "Alfa", "20240501_181500", "otra");  // local changes
    env.flows.write_world("Alfa", MINE);
    auto w = env.open_refreshed();
    w->tree()->setCurrentIndex(w->tree()->model()->index(0, 0));
    const Seen seen = look_then_answer(QStringLiteral("Tu copia tiene cambios"),
                                       QStringLiteral("Cancelar"), [&] { w->download(); });
    EXPECT_EQ(seen.rows, (QStringList{QStringLiteral("db | cambia | 11 B | 11 B"),
                                      QStringLiteral("extra | nuevo | — | 1 B"),
                                      QStringLiteral("mine | se borra | 1 B | —")}));
    EXPECT_TRUE(seen.sides.contains(QStringLiteral("Tu copia: guardada el ")));
    EXPECT_TRUE(
        seen.sides.contains(QStringLiteral("Servidor: 01/06/2024 09:00:00, subida por Carla")));
    EXPECT_EQ(seen.summary, QStringLiteral("Tamaño: 16 B → 16 B   ·   3 con cambios, 1 iguales"));
    ASSERT_TRUE(test::WindowEnv::idle(*w));
    // Cancelled after looking: the world is untouched.
    EXPECT_EQ(test::read_file(env.cfg.worlds_path() / "Alfa" / "db"), "played here");
    EXPECT_TRUE(local::list_backups(env.cfg, "Alfa").empty());
}

TEST_F(ChangesTest, RestoreQuestionsShowTheVersionOrBackupAndStillRestore) {
    env.flows.write_world("Alfa", V1);
    local::backup(env.cfg, "Alfa");
    env.flows.write_world("Alfa", MINE);
    auto w = env.open_refreshed();
    auto* d = open_restore(*w);
    d->local_tree()->setCurrentIndex(d->local_tree()->model()->index(0, 0));
    Seen seen = look_then_answer(QStringLiteral("¿Restaurar?"), QStringLiteral("Cancelar"),
                                 [&] { d->_restore(); });
    EXPECT_EQ(seen.rows, (QStringList{QStringLiteral("db | cambia | 11 B | 11 B"),
                                      QStringLiteral("mine | se borra | 1 B | —")}));
    EXPECT_TRUE(seen.sides.contains(QStringLiteral("Backup de esta PC: ")));
    ASSERT_TRUE(test::WindowEnv::idle(*w));

    d->tabs()->setCurrentIndex(1);
    d->server_tree()->setCurrentIndex(d->server_tree()->model()->index(1, 0));
    seen = look_then_answer(
        QStringLiteral("¿Restaurar?"), QStringLiteral("Sí, restaurar"), [&] { d->_restore(); },
        QStringLiteral("Restaurado"));
    EXPECT_TRUE(seen.sides.contains(QStringLiteral("Servidor: 01/05/2024 18:15:00")));
    EXPECT_EQ(seen.rows, (QStringList{QStringLiteral("db | cambia | 11 B | 11 B"),
                                      QStringLiteral("mine | se borra | 1 B | —")}));
    ASSERT_TRUE(test::WindowEnv::idle(*w, 60));
    EXPECT_EQ(test::read_file(env.cfg.worlds_path() / "Alfa" / "db"), "version one");
    // The preview fetched the archive with the restore's purpose; the restore installed it.
    const auto archive = env.flows.requests_to("/archive");
    ASSERT_EQ(archive.size(), 1u);
    EXPECT_EQ(archive[0].param("purpose"), "restore");
}

TEST_F(ChangesTest, AViewThatCannotFetchSaysWhy) {
    env.flows.write_world("Alfa", MINE);
    auto w = env.open_refreshed();
    auto* d = open_restore(*w);
    env.flows.server.stop();
    d->tabs()->setCurrentIndex(1);
    d->server_tree()->setCurrentIndex(d->server_tree()->model()->index(0, 0));
    const Seen seen = look_then_answer(QStringLiteral("¿Restaurar?"), QStringLiteral("Cancelar"),
                                       [&] { d->_restore(); });
    EXPECT_TRUE(seen.sides.startsWith(QStringLiteral("No se pudo ver qué cambia: ")))
        << seen.sides.toStdString();
    EXPECT_TRUE(seen.rows.isEmpty());
    ASSERT_TRUE(test::WindowEnv::idle(*w));
    d->close();
}

TEST_F(ChangesTest, PinningInTheBackupTabSurvivesPruning) {
    double when = 1717000000;
    for (const char* content : {"a", "bb", "ccc"}) {
        env.flows.write_world("Alfa", {{"db", content}});
        env.flows.touch_world("Alfa", when += 86400);
        local::backup(env.cfg, "Alfa");
    }
    auto w = env.open_refreshed();
    auto* d = open_restore(*w);
    QPushButton* pin = d->pin_button();
    EXPECT_FALSE(pin->isEnabled()) << "nothing selected yet";
    d->local_tree()->setCurrentIndex(d->local_tree()->model()->index(2, 0));  // the oldest
    ASSERT_TRUE(pin->isEnabled());
    EXPECT_EQ(pin->text(), QStringLiteral("Conservar siempre"));
    pin->click();
    EXPECT_EQ(pin->text(), QStringLiteral("Ya no conservar"));
    const auto oldest = local::list_backups(env.cfg, "Alfa").back();
    EXPECT_TRUE(oldest.pinned);
    EXPECT_EQ(d->local_tree()->model()->index(2, 0).data().toString(),
              qs(local::fmt_stamp(oldest.label)));
    EXPECT_EQ(d->local_tree()->model()->index(2, 2).data().toString(),
              qs(local::backup_display_name(oldest) + "   · se conserva siempre"));

    d->tabs()->setCurrentIndex(1);
    EXPECT_FALSE(pin->isVisible()) << "server versions are never pinned";
    d->tabs()->setCurrentIndex(0);

    // Keeping one: the pinned oldest stays besides the newest.
    env.cfg.set_keep_local_backups(1);
    local::prune_backups(env.cfg, "Alfa");
    auto left = local::list_backups(env.cfg, "Alfa");
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left.back().label, oldest.label);

    pin->click();  // still selected: unpins
    EXPECT_EQ(pin->text(), QStringLiteral("Conservar siempre"));
    local::prune_backups(env.cfg, "Alfa");
    EXPECT_EQ(local::list_backups(env.cfg, "Alfa").size(), 1u);
    d->close();
}

}  // namespace
}  // namespace brm::ui
