#include "ui/changes_view.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include <thread>

#include "core/errors.h"
#include "store/content.h"
#include "ui/qt_dialogs.h"
#include "ui/theme.h"

namespace brm::ui {
namespace {

constexpr int POLL_MS = 60;


// The row tag of a change: added "ok", removed "bad", changed "warn".
const char* change_tag(const std::string& kind) {
    if (kind == local::CHANGE_ADDED)
        return theme::tag::OK;
    if (kind == local::CHANGE_REMOVED)
        return theme::tag::BAD;
    return theme::tag::WARN;
}

std::string size_or_dash(const std::optional<std::uint64_t>& n) {
    return n ? local::fmt_size(n) : std::string("—");
}

void add_row(QStandardItemModel* model, const QStringList& cells, const char* tag) {
    QList<QStandardItem*> row;
    for (const auto& text : cells) {
        auto* item = new QStandardItem(text);
        item->setForeground(theme::tag_color(tag));
        row << item;
    }
    model->appendRow(row);
}

void run_view(QWidget* parent, const std::string& name, ChangesView::Compute compute) {
    // On the heap, watched: its parent may be deleted while it waits.
    QPointer<ChangesView> view =
        new ChangesView(parent ? parent->window() : nullptr, name, std::move(compute));
    place_over(view, parent);
    view->exec();
    delete view.data();
}

}  // namespace

std::string change_label(const std::string& kind) {
    if (kind == local::CHANGE_ADDED)
        return "nuevo";
    if (kind == local::CHANGE_REMOVED)
        return "se borra";
    return "cambia";
}

ChangesView::ChangesView(QWidget* parent, const std::string& name, Compute compute)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint) {
    setWindowTitle(qs("Cambios en " + name));
    setModal(true);
    setMinimumWidth(640);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(22, 18, 22, 18);
    box->setSpacing(0);
    auto* heading = new QLabel(qs("Qué cambia en «" + name + "»"), this);
    heading->setTextFormat(Qt::PlainText);
    theme::set_role(heading, theme::role::SUBTITLE_LABEL);
    box->addWidget(heading);
    box->addSpacing(6);
    sides_ = new QLabel(QStringLiteral("Calculando cambios…"), this);
    sides_->setTextFormat(Qt::PlainText);
    theme::set_role(sides_, theme::role::MUTED_LABEL);
    box->addWidget(sides_);
    box->addSpacing(12);

    model_ = new QStandardItemModel(0, 4, this);
    model_->setHorizontalHeaderLabels({QStringLiteral("ARCHIVO"), QStringLiteral("CAMBIO"),
                                       QStringLiteral("ANTES"), QStringLiteral("DESPUÉS")});
    tree_ = new QTreeView(this);
    tree_->setModel(model_);
    tree_->setRootIsDecorated(false);
    tree_->setUniformRowHeights(true);
    tree_->setSelectionMode(QAbstractItemView::NoSelection);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    tree_->header()->setStretchLastSection(true);
    const int widths[] = {300, 90, 100, 100};
    for (int c = 0; c < 4; ++c)
        tree_->header()->resizeSection(c, widths[c]);
    tree_->setMinimumHeight(240);
    box->addWidget(tree_, 1);
    box->addSpacing(10);
    summary_ = new QLabel(this);
    summary_->setTextFormat(Qt::PlainText);
    box->addWidget(summary_);
    box->addSpacing(14);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* close_button = new QPushButton(QStringLiteral("Cerrar"), this);
    close_button->setAutoDefault(false);
    row->addWidget(close_button);
    box->addLayout(row);
    connect(close_button, &QPushButton::clicked, this, &QDialog::accept);

    // Owns its inputs and the shared outcome: a view closed early leaves the thread to finish
    // alone and drop what it made.
    std::thread([outcome = outcome_, compute = std::move(compute)] {
        std::optional<flows::Preview> p;
        std::exception_ptr error;
        http::TransferHooks hooks;
        hooks.cancel = &outcome->cancel;
        hooks.on_progress = [o = outcome.get()](std::uint64_t done, std::uint64_t total) {
            o->fetched = done;
            o->total = total;
        };
        try {
            p = compute(hooks);
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(outcome->mutex);
        outcome->preview = std::move(p);
        outcome->error = error;
        outcome->done = true;
    }).detach();
    connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
    timer_.start(POLL_MS);
}

ChangesView::~ChangesView() {
    outcome_->cancel = true;
}

QString ChangesView::sides_text() const {
    return sides_->text();
}
QString ChangesView::summary_text() const {
    return summary_->text();
}

void ChangesView::poll() {
    std::optional<flows::Preview> p;
    std::exception_ptr error;
    {
        std::lock_guard lock(outcome_->mutex);
        if (!outcome_->done) {
            // Only a whole archive takes long enough to be worth telling.
            const std::uint64_t total = outcome_->total, fetched = outcome_->fetched;
            if (total > 64 * 1024)
                sides_->setText(qs("Bajando la versión del servidor… " +
                                   local::fmt_size(fetched) + " de " + local::fmt_size(total)));
            return;
        }
        p = std::move(outcome_->preview);
        error = outcome_->error;
    }
    timer_.stop();
    if (p)
        show_preview(*p);
    else
        show_failure(error_message(error));
}

void ChangesView::show_preview(const flows::Preview& p) {
    done_ = true;
    sides_->setText(qs("  • " + p.here + "\n  • " + p.there));
    model_->removeRows(0, model_->rowCount());
    for (const auto& c : p.diff.changes) {
        add_row(model_,
                {qs(c.name), qs(change_label(c.kind)), qs(size_or_dash(c.before)),
                 qs(size_or_dash(c.after))},
                change_tag(c.kind));
    }
    if (p.diff.changes.empty())
        add_row(model_, {QStringLiteral("Sin diferencias: los archivos son iguales."), {}, {}, {}},
                theme::tag::MUTED);
    summary_->setText(qs("Tamaño: " + local::fmt_size(p.diff.size_before) + " → " +
                         local::fmt_size(p.diff.size_after) + "   ·   " +
                         std::to_string(p.diff.changes.size()) + " con cambios, " +
                         std::to_string(p.diff.unchanged) + " iguales"));
}

void ChangesView::show_failure(const std::string& message) {
    done_ = true;
    sides_->setText(qs("No se pudo ver qué cambia: " + message));
    model_->removeRows(0, model_->rowCount());
}

void show_version_changes(const config::Config& cfg, MakeApi make_api, QWidget* parent,
                          const api::World& world, const api::Version& version,
                          const std::string& purpose) {
    const std::string name = world.shown().name;
    run_view(parent, name, [cfg, make_api, world, version, purpose](const http::TransferHooks& h) {
        auto api = make_api(cfg);
        return flows::preview_version(cfg, *api, world, version, purpose, h);
    });
}

void show_backup_changes(const config::Config& cfg, QWidget* parent, const std::string& name,
                         const local::Backup& saved) {
    run_view(parent, name, [cfg, name, saved](const http::TransferHooks&) {
        return flows::preview_backup(cfg, name, saved);
    });
}

flows::SideView version_changes_button(const config::Config& cfg, MakeApi make_api,
                                       const api::World& world, const api::Version& version,
                                       const std::string& purpose) {
    return {flows::SEE_CHANGES, [cfg, make_api, world, version, purpose] {
                show_version_changes(cfg, make_api, QApplication::activeModalWidget(), world,
                                     version, purpose);
            }};
}

flows::SideView backup_changes_button(const config::Config& cfg, const std::string& name,
                                      const local::Backup& saved) {
    return {flows::SEE_CHANGES, [cfg, name, saved] {
                show_backup_changes(cfg, QApplication::activeModalWidget(), name, saved);
            }};
}

}  // namespace brm::ui
