#include "ui/restore_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include <optional>

#include "core/errors.h"
#include "store/content.h"
#include "sync/flows.h"
#include "sync/runner.h"
#include "ui/changes_view.h"
#include "ui/qt_dialogs.h"
#include "ui/error_hook.h"
#include "ui/main_window.h"
#include "ui/screen_fit.h"
#include "ui/theme.h"

namespace brm::ui {
namespace {

constexpr int ID_ROLE = Qt::UserRole + 1;
constexpr int VISIBLE_ROWS = 9;
constexpr int MIN_ROWS = 2;
constexpr int MIN_WIDTH_PX = 640;
constexpr int ROW_PX = 30;
constexpr const char* PIN_LABEL = "Conservar siempre";
constexpr const char* UNPIN_LABEL = "Ya no conservar";
// After the file of a pinned backup (its row is in FROST too): pruning never deletes it.
constexpr const char* PINNED_MARK = "   · se conserva siempre";


// One row; a placeholder row has no identifier and so can never be restored.
void add_row(QStandardItemModel* model, const QStringList& cells, const QString& id = {}) {
    QList<QStandardItem*> row;
    for (const auto& text : cells) {
        auto* item = new QStandardItem(text);
        if (!id.isEmpty())
            item->setData(id, ID_ROLE);
        else
            item->setForeground(theme::tag_color(theme::tag::MUTED));
        row << item;
    }
    model->appendRow(row);
}

// The player confirms, then the chosen version or backup becomes the world on this PC. False
// when the player did not confirm.
flows::Flow<bool> flow_confirm_restore(flows::Ctx ctx, std::string question, api::World world,
                                       std::optional<api::Version> version,
                                       std::optional<local::Backup> saved,
                                       flows::SideView changes) {
    const bool ok = co_await flows::ask([&] {
        return ctx.ui.confirm_with(changes, "¿Restaurar?", question, "Sí, restaurar", "Cancelar");
    });
    if (!ok)
        co_return false;
    if (version)
        co_await flows::flow_download(ctx, world, *version, "restore");
    else
        co_await flows::flow_restore_backup(ctx, world, *saved);
    co_return true;
}

}  // namespace

RestoreDialog::RestoreDialog(MainWindow& app, const flows::WorldStatus& status)
    : QWidget(&app, Qt::Window), app_(app), world_(status.world), name_(status.world.shown().name) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(qs("Restaurar " + name_));

    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(22, 18, 22, 18);
    box->setSpacing(0);
    auto* heading = new QLabel(qs("Restaurar «" + name_ + "»"), this);
    heading->setTextFormat(Qt::PlainText);
    theme::set_role(heading, theme::role::SUBTITLE_LABEL);
    box->addWidget(heading);
    box->addSpacing(4);
    auto* note = new QLabel(QStringLiteral("Elegí una versión. Tu copia actual se guarda en "
                                           "worlds_local_bkp antes de reemplazarla. Esto solo "
                                           "cambia tu PC."),
                            this);
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    note->setMaximumWidth(620);
    theme::set_role(note, theme::role::MUTED_LABEL);
    box->addWidget(note);
    box->addSpacing(12);

    nb_ = new QTabWidget(this);
    local_tree_ = _tree({QStringLiteral("FECHA"), QStringLiteral("TAMAÑO"), QStringLiteral("ARCHIVO")},
                        {170, 100, 300}, &local_model_);
    server_tree_ = _tree({QStringLiteral("VERSIÓN"), QStringLiteral("SUBIDA POR"), QStringLiteral("TAMAÑO")},
                         {220, 200, 120}, &server_model_);
    nb_->addTab(local_tree_, QStringLiteral("  En esta PC  "));
    nb_->addTab(server_tree_, QStringLiteral("  En el servidor  "));
    box->addWidget(nb_, 1);
    box->addSpacing(14);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    pin_ = new QPushButton(qs(PIN_LABEL), this);
    pin_->setAutoDefault(false);
    row->addWidget(pin_);
    row->addStretch(1);
    auto* restore = new QPushButton(QStringLiteral("Restaurar la seleccionada"), this);
    restore->setAutoDefault(false);
    theme::set_role(restore, theme::role::ACCENT_BUTTON);
    auto* close_button = new QPushButton(QStringLiteral("Cerrar"), this);
    close_button->setAutoDefault(false);
    row->addWidget(restore);
    row->addWidget(close_button);
    box->addLayout(row);
    connect(restore, &QPushButton::clicked, this, guard([this] { _restore(); }));
    connect(close_button, &QPushButton::clicked, this, &QWidget::close);
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this,
            &QWidget::close);

    connect(pin_, &QPushButton::clicked, this, guard([this] { _toggle_pin(); }));
    connect(nb_, &QTabWidget::currentChanged, this, [this] { update_pin(); });
    connect(local_tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { update_pin(); });

    fill_local();
    update_pin();
    add_row(server_model_, {QStringLiteral("Cargando…"), {}, {}});
    // Nine rows at first; on a screen too short for them (a laptop at 150 %) the lists give
    // way down to two rows: the window has no minimum height of its own.
    const int least = minimumSizeHint().height();
    keep_on_screen(
        this, {MIN_WIDTH_PX, least},
        {std::max(MIN_WIDTH_PX, sizeHint().width()), least + (VISIBLE_ROWS - MIN_ROWS) * ROW_PX});
    show();

    QPointer<RestoreDialog> self(this);
    auto c = app_.ctx(this);
    const auto id = world_.id();
    auto load = [](flows::Ctx ctx,
                   std::int64_t world_id) -> flows::Flow<std::vector<api::Version>> {
        co_return co_await flows::work([&ctx, world_id] { return ctx.api.versions(world_id); },
                                       "Trayendo versiones…");
    };
    app_.start(load(c, id),
               guard([self](std::optional<std::vector<api::Version>> v, std::exception_ptr e) {
                   // A list that arrives for a closed window is dropped.
                   if (self)
                       self->_versions_loaded(std::move(v), e);
               }));
}

QTreeView* RestoreDialog::_tree(const QStringList& headings, const std::vector<int>& widths,
                                QStandardItemModel** model) {
    *model = new QStandardItemModel(0, headings.size(), this);
    (*model)->setHorizontalHeaderLabels(headings);
    auto* tree = new QTreeView(this);
    tree->setModel(*model);
    tree->setRootIsDecorated(false);
    tree->setUniformRowHeights(true);
    tree->setItemsExpandable(false);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setAllColumnsShowFocus(true);
    tree->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    tree->header()->setStretchLastSection(true);
    for (int c = 0; c < static_cast<int>(widths.size()); ++c)
        tree->header()->resizeSection(c, widths[c]);
    // At least two rows; the window opens with nine (more scroll; fifteen backups are kept
    // by default).
    tree->ensurePolished();
    tree->setMinimumHeight(tree->header()->sizeHint().height() + MIN_ROWS * ROW_PX +
                           2 * tree->frameWidth());
    return tree;
}

void RestoreDialog::fill_local() {
    const auto listed = local::list_backups(app_.cfg(), name_);
    backups_.clear();
    local_model_->removeRows(0, local_model_->rowCount());
    for (const auto& b : listed) {
        backups_.insert_or_assign(b.label, b);
        add_row(local_model_,
                {qs(local::fmt_stamp(b.label)), qs(local::fmt_size(b.size)),
                 qs(local::backup_display_name(b) + (b.pinned ? PINNED_MARK : ""))},
                qs(b.label));
        if (b.pinned) {
            for (int c = 0; c < local_model_->columnCount(); ++c)
                local_model_->item(local_model_->rowCount() - 1, c)
                    ->setForeground(theme::tag_color(theme::tag::INFO));
        }
    }
    if (listed.empty())
        add_row(local_model_, {QStringLiteral("No hay backups todavía"), {}, {}});
}

std::optional<local::Backup> RestoreDialog::selected_backup() const {
    for (const auto& index : local_tree_->selectionModel()->selectedRows()) {
        auto it = backups_.find(us(index.data(ID_ROLE).toString()));
        if (it != backups_.end())
            return it->second;
    }
    return std::nullopt;
}

void RestoreDialog::update_pin() {
    const auto chosen = selected_backup();
    pin_->setVisible(nb_->currentIndex() == 0);
    pin_->setEnabled(chosen.has_value());
    pin_->setText(chosen && chosen->pinned ? qs(UNPIN_LABEL)
                                           : qs(PIN_LABEL));
}

void RestoreDialog::_toggle_pin() {
    const auto chosen = selected_backup();
    if (!chosen)
        return;
    local::set_pinned(app_.cfg(), *chosen, !chosen->pinned);
    fill_local();
    // The same backup stays selected, so pressing again undoes it.
    for (int r = 0; r < local_model_->rowCount(); ++r) {
        if (local_model_->item(r)->data(ID_ROLE).toString() == qs(chosen->label))
            local_tree_->selectionModel()->select(
                local_model_->index(r, 0),
                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    update_pin();
}

void RestoreDialog::_versions_loaded(std::optional<std::vector<api::Version>> versions,
                                     std::exception_ptr error) {
    server_model_->removeRows(0, server_model_->rowCount());
    if (error) {
        add_row(server_model_, {qs("Sin conexión: " + error_message(error)), {}, {}});
        return;
    }
    bool first = true;
    for (const auto& v : *versions) {
        const auto shown = v.shown();
        versions_.insert_or_assign(shown.stamp, v);
        add_row(server_model_,
                {qs(local::fmt_stamp(shown.stamp) + (first ? "   (la última)" : "")),
                 qs(shown.uploaded_by.value_or("")), qs(local::fmt_size(shown.content_size))},
                qs(shown.stamp));
        first = false;
    }
}

void RestoreDialog::_restore() {
    const bool server = nb_->currentIndex() == 1;
    QTreeView* tree = server ? server_tree_ : local_tree_;
    std::optional<std::string> id;
    for (const auto& index : tree->selectionModel()->selectedRows()) {
        const std::string candidate = us(index.data(ID_ROLE).toString());
        if (server ? versions_.count(candidate) : backups_.count(candidate)) {
            id = candidate;
            break;
        }
    }
    if (!id) {
        ui::info(this, "Elegí una versión", "Seleccioná una fila de la lista.");
        return;
    }
    std::optional<api::Version> version;
    std::optional<local::Backup> saved;
    std::string when, origin;
    if (server) {
        version = versions_.at(*id);
        when = local::fmt_stamp(*id);
        origin = "del servidor, subida por " + version->shown().uploaded_by.value_or("");
        if (app_.sync_locked()) {
            ui::info(this, "Primero actualizá el cliente",
                     "Bajar una versión del servidor necesita el cliente actualizado. Los "
                     "backups de esta PC sí se pueden restaurar.");
            return;
        }
    } else {
        saved = backups_.at(*id);
        when = local::fmt_stamp(*id);
        origin = "backup de esta PC";
    }
    const std::string question =
        "¿Restaurar «" + name_ + "» a la versión del " + when + " (" + origin +
        ")?\n\nTu copia actual se mueve a worlds_local_bkp antes de reemplazarla. Esto solo "
        "cambia tu PC: si querés que los demás también la tengan, después usá «Subir partida».";
    auto c = app_.ctx(this);
    auto world = world_;
    auto changes =
        version ? version_changes_button(app_.cfg(), app_.env().make_api, world, *version, "restore")
                : backup_changes_button(app_.cfg(), name_, *saved);
    auto flow = app_.unless_game_open<bool>(
        c.ui, "Cerralo antes de restaurar: al salir guardaría encima.",
        [c, question, world, version, saved, changes] {
            return flow_confirm_restore(c, question, world, version, saved, changes);
        });
    QPointer<RestoreDialog> self(this);
    MainWindow* app = &app_;
    const std::string name = name_;
    app_.start(std::move(flow),
               guard([self, app, name](std::optional<std::optional<bool>> r, std::exception_ptr e) {
                   if (r && (!*r || !**r))
                       return;  // the game was open, or the player did not confirm
                   // A window closed meanwhile: the outcome is told over the main window.
                   QWidget* over = self ? static_cast<QWidget*>(self.data()) : app;
                   if (e) {
                       if (!flows::is_cancelled(e))
                           ui::error(over, "No se pudo restaurar", error_message(e));
                       return;
                   }
                   ui::info(over, "Restaurado", "«" + name + "» quedó en la versión elegida.");
                   if (self)
                       self->close();
                   app->refresh();
               }),
               MainWindow::WorldsUse::changes, this);
}

}  // namespace brm::ui
