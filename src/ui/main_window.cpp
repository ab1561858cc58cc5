#include "ui/main_window.h"
#include "ui/changes_view.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <utility>

#include "core/errors.h"
#include "core/log.h"
#include "core/versions.h"
#include "store/content.h"
#include "store/file_ops.h"
#include "ui/action_row.h"
#include "ui/attention.h"
#include "ui/elided_label.h"
#include "ui/error_hook.h"
#include "ui/refresh_failure.h"
#include "ui/screen_fit.h"
#include "ui/window_front.h"
#include "update/updater.h"

namespace brm::ui {
namespace {

constexpr int ID_ROLE = Qt::UserRole + 1;
constexpr int UPDATE_RETRY_MS = 250;
constexpr int PROGRESS_STEPS = 1000;
// How often the window looks whether another process has let go of the turn, while start-up
// work waits for it. Only a local file lock is probed.
constexpr int TURN_WATCH_MS = 1000;
constexpr const char* CLOSE_TITLE = "Hay algo en curso";

QLabel* role_label(const QString& text, const char* role, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    theme::set_role(label, role);
    return label;
}

// Keeps the table's columns at their widths while they fit, and shares the width out in
// their proportions while the table is narrower (a small screen), so that the last column is
// never pushed out of sight behind a horizontal scroll bar.
class ColumnFitter final : public QObject {
public:
    ColumnFitter(QTreeView* tree, std::vector<int> widths)
        : QObject(tree), viewport_(tree->viewport()), widths_(std::move(widths)) {
        // The viewport's own size, which the view sets only after its resize event.
        viewport_->installEventFilter(this);
        fit();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == viewport_ && event->type() == QEvent::Resize)
            fit();
        return QObject::eventFilter(watched, event);
    }

private:
    void fit() {
        // Null while the view is being destroyed (it is a plain QWidget by then).
        auto* tree = qobject_cast<QTreeView*>(parent());
        if (!tree)
            return;
        int total = 0;
        for (int w : widths_)
            total += w;
        const int room = viewport_->width();
        for (int c = 0; c < static_cast<int>(widths_.size()); ++c)
            tree->header()->resizeSection(
                c, room >= total || room <= 0 ? widths_[c] : widths_[c] * room / total);
    }

    QWidget* viewport_;
    std::vector<int> widths_;
};

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

MainWindow::HandlerScope::~HandlerScope() {
    if (w_ && --w_->handlers_active_ == 0)
        QTimer::singleShot(0, w_, guard([w = w_] { w->_maybe_update(); }));
}

MainWindow::MainWindow(config::Config cfg, config::State state, MainWindowEnvironment env)
    : held_(new Held{std::move(cfg), std::move(state), nullptr, {}, {}}),
      cfg_(held_->cfg),
      state_(held_->state),
      env_(std::move(env)) {
    held_->api = env_.make_api(cfg_);
    env_.game.sys.on_steam_start = [flag = steam_start_,
                                    told = env_.game.sys.on_steam_start](bool asked) {
        flag->store(asked);
        if (told)
            told(asked);
    };
    if (!env_.app_dir.empty())
        held_->worlds_lock = std::make_unique<config::WorldsLock>(env_.app_dir);
    turn_watch_ = new QTimer(this);
    turn_watch_->setInterval(TURN_WATCH_MS);
    connect(turn_watch_, &QTimer::timeout, this, guard([this] { _turn_freed(); }));
    setWindowTitle(QStringLiteral("Brasmere %1").arg(QLatin1String(VERSION)));
    runner_ = std::make_unique<flows::Runner>(
        scheduler_, [this](const std::string& text) { _set_status(text); },
        [this](bool busy) { _set_busy(busy); },
        [this](const std::optional<flows::Progress>& p) { _set_progress(p); });
    build();
    // The action row flows into two lines rather than hold the window wide; where the fonts
    // run wider than the look's own, the first size still grows to show it on one line. Both
    // sizes shrink to what the screen leaves free (a laptop at 150 %, the taskbar).
    const QMargins m = layout()->contentsMargins();
    const int min_width = std::max(MIN_WIDTH, layout()->minimumSize().width());
    const int min_height = std::max(MIN_HEIGHT, layout()->totalMinimumHeightForWidth(min_width));
    const int width = std::max(INITIAL_WIDTH, m.left() + actions_->one_line_width() + m.right());
    keep_on_screen(this, {min_width, min_height}, {width, INITIAL_HEIGHT});
    _setup_extras();
    QTimer::singleShot(env_.startup_delay_ms, this, guard([this] { _startup(); }));
}

// The Runner goes first: its pending steps must not call back into a half-destroyed window. A
// worker that still runs keeps using the settings, state and server client, so those stay.
MainWindow::~MainWindow() {
    set_attention_hook({});
    const bool working = runner_->busy();
    runner_.reset();
    if (working) {
        static auto* left_for_workers = new std::vector<std::unique_ptr<Held>>;
        left_for_workers->push_back(std::move(held_));
    }
}

void MainWindow::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(22, 16, 22, 12);
    outer->setSpacing(0);
    outer->addWidget(build_header());
    outer->addSpacing(14);
    outer->addWidget(build_table(), 1);
    outer->addSpacing(10);
    outer->addWidget(build_actions());
    outer->addSpacing(10);
    sessions_label_ = role_label(QString(), theme::role::EMBER_LABEL, this);
    outer->addWidget(sessions_label_);
    outer->addSpacing(8);
    outer->addWidget(build_update_bar());
    outer->addSpacing(8);
    outer->addWidget(build_status_bar());
}

QWidget* MainWindow::build_header() {
    auto* row = new QWidget(this);
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(role_label(QStringLiteral("ᛒᚱᛗ"), theme::role::RUNES_LABEL, row), 0,
                   Qt::AlignVCenter);
    box->addSpacing(10);
    box->addWidget(role_label(QStringLiteral("Brasmere"), theme::role::TITLE_LABEL, row), 0,
                   Qt::AlignVCenter);
    box->addSpacing(24);
    who_ = new ElidedLabel(row);
    who_->setAlignment(Qt::AlignRight | Qt::AlignBottom);
    theme::set_role(who_, theme::role::MONO_LABEL);
    who_->setContentsMargins(0, 0, 0, 6);
    box->addWidget(who_, 1, Qt::AlignBottom);
    return row;
}

QWidget* MainWindow::build_table() {
    model_ = new QStandardItemModel(0, 4, this);
    model_->setHorizontalHeaderLabels({QStringLiteral("MUNDO"), QStringLiteral("TU COPIA"),
                                       QStringLiteral("SERVIDOR (ÚLTIMA)"),
                                       QStringLiteral("ESTADO")});
    for (int c = 0; c < 4; ++c)
        model_->horizontalHeaderItem(c)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    tree_ = new QTreeView(this);
    tree_->setModel(model_);
    tree_->setRootIsDecorated(false);
    tree_->setUniformRowHeights(true);
    tree_->setItemsExpandable(false);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->setAllColumnsShowFocus(true);
    tree_->setTextElideMode(Qt::ElideRight);
    tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* header = tree_->header();
    header->setSectionsMovable(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    new ColumnFitter(tree_, {200, 200, 270, 250});
    return tree_;
}

QWidget* MainWindow::build_actions() {
    struct ActionButton {
        const char* key;
        const char* label;
        bool accent;
        void (MainWindow::*handler)();
    };
    const ActionButton left[] = {
        {"play", "▶  Jugar", true, &MainWindow::play},
        {"upload", "⬆  Subir partida", false, &MainWindow::upload},
        {"download", "⬇  Bajar última", false, &MainWindow::download},
        {"restore", "⟲  Restaurar…", false, &MainWindow::restore},
    };
    // Left to right as they stand; the right group ends at the right edge.
    const ActionButton right[] = {
        {"folder", "Carpeta", false, &MainWindow::open_worlds},
        {"backups", "Backups", false, &MainWindow::open_backups},
        {"refresh", "↻  Refrescar", false, &MainWindow::refresh},
        {"settings", "Configurar", false, &MainWindow::settings},
        {"steam", "Comando de Steam", false, nullptr},
    };
    auto* row = new QWidget(this);
    // One line while it fits, two below that: the window can be narrow without a clipped label.
    actions_ = new ActionRowLayout(row);
    auto add = [&](const ActionButton& s, bool right) {
        auto* b = new QPushButton(QString::fromUtf8(s.label), row);
        b->setAutoDefault(false);
        b->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
        if (s.accent)
            theme::set_role(b, theme::role::ACCENT_BUTTON);
        if (s.handler)
            connect(b, &QPushButton::clicked, this, guard([this, h = s.handler] { (this->*h)(); }));
        if (right)
            actions_->add_right(b);
        else
            actions_->add_left(b);
        buttons_[s.key] = b;
    };
    for (const auto& s : left)
        add(s, false);
    for (const auto& s : right)
        add(s, true);
    connect(buttons_.at("steam"), &QPushButton::clicked, this, guard([this] {
                HandlerScope scope(*this);
                env_.show_steam_command(this);
            }));
    return row;
}

QWidget* MainWindow::build_update_bar() {
    update_bar_ = new QWidget(this);
    auto* box = new QHBoxLayout(update_bar_);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(12);
    update_label_ = role_label(QString(), theme::role::EMBER_LABEL, update_bar_);
    update_label_->setWordWrap(true);
    update_label_->setMaximumWidth(720);
    // The label takes up to its 720 px from the left edge and the space after it goes to the
    // stretch: a label narrower than its share would otherwise sit in the share's middle.
    box->addWidget(update_label_, 1);
    box->addStretch(0);
    update_btn_ = new QPushButton(QStringLiteral("Actualizar ahora"), update_bar_);
    update_btn_->setAutoDefault(false);
    theme::set_role(update_btn_, theme::role::ACCENT_BUTTON);
    connect(update_btn_, &QPushButton::clicked, this, guard([this] {
                HandlerScope scope(*this);
                _offer_update();
            }));
    box->addWidget(update_btn_, 0, Qt::AlignRight | Qt::AlignVCenter);
    update_label_->hide();
    update_btn_->hide();
    return update_bar_;
}

QWidget* MainWindow::build_status_bar() {
    auto* row = new QWidget(this);
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(12);
    status_label_ = new ElidedLabel(row);
    theme::set_role(status_label_, theme::role::MONO_LABEL);
    box->addWidget(status_label_, 1);
    progress_ = new QProgressBar(row);
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedWidth(180);
    // Hidden but kept in the layout, so the status line does not jump when a flow starts.
    auto policy = progress_->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    progress_->setSizePolicy(policy);
    progress_->hide();
    box->addWidget(progress_, 0, Qt::AlignRight | Qt::AlignVCenter);
    cancel_btn_ = new QPushButton(QStringLiteral("Cancelar"), row);
    cancel_btn_->setAutoDefault(false);
    cancel_btn_->hide();
    connect(cancel_btn_, &QPushButton::clicked, this, guard([this] { runner_->cancel(); }));
    box->addWidget(cancel_btn_, 0, Qt::AlignRight | Qt::AlignVCenter);
    // The line is as tall as its button from the start, so neither the bar nor "Cancelar"
    // pushes the table and the action row up when a transfer begins.
    cancel_btn_->ensurePolished();
    row->setMinimumHeight(cancel_btn_->sizeHint().height());
    return row;
}

flows::Ctx MainWindow::ctx(QWidget* parent) {
    flows::Dialogs* ui = &ui_;
    if (parent && parent != this) {
        held_->flow_uis.push_back(std::make_unique<TkUI>(parent, this));
        ui = held_->flow_uis.back().get();
    }
    flows::Ctx c{cfg_, state_, *held_->api, *ui, [this](bool running) { _game_state(running); }};
    // The Held, not the window: a worker may still ask after the window has gone.
    c.take_turn = [held = held_.get()] { return held->take_turn(); };
    c.show_changes = [this](const api::World& world, const api::Version& version) {
        version_changes_button(cfg_, env_.make_api, world, version).open();
    };
    return c;
}

QString MainWindow::who_text() const { return who_->full_text(); }
QString MainWindow::status_text() const { return status_label_->full_text(); }
QString MainWindow::sessions_text() const { return sessions_label_->text(); }
QString MainWindow::update_text() const {
    return update_label_->isVisibleTo(this) ? update_label_->text() : QString();
}
bool MainWindow::update_button_shown() const { return update_btn_->isVisibleTo(this); }
bool MainWindow::progress_shown() const { return progress_->isVisibleTo(this); }
std::optional<double> MainWindow::progress_fraction() const {
    if (progress_->maximum() == 0)
        return std::nullopt;
    return static_cast<double>(progress_->value()) / progress_->maximum();
}
bool MainWindow::cancel_shown() const { return cancel_btn_->isVisibleTo(this); }

void MainWindow::_set_status(const std::string& text) {
    status_ = text;
    status_label_->set_full_text(qs(flows::status_line(status_, progress_figures_)));
}

// Figures of the running transfer: a determinate bar while the total is known, the numbers
// after the status text, and "Cancelar" while the work can still be undone.
void MainWindow::_set_progress(const std::optional<flows::Progress>& p) {
    progress_figures_ = p;
    if (p && p->total && *p->total > 0) {
        progress_->setRange(0, PROGRESS_STEPS);
        progress_->setValue(static_cast<int>(
            std::min<std::uint64_t>(PROGRESS_STEPS, p->done * PROGRESS_STEPS / *p->total)));
    } else {
        progress_->setRange(0, 0);
    }
    cancel_btn_->setVisible(p && p->cancellable);
    status_label_->set_full_text(qs(flows::status_line(status_, progress_figures_)));
}

void MainWindow::_set_busy(bool busy) {
    for (auto& [key, b] : buttons_)
        b->setEnabled(!busy);
    progress_->setVisible(busy);
    if (busy)
        return;
    release_worlds();
    dismiss_close_question();
    _set_progress(std::nullopt);
    retire_when_idle();
    QTimer::singleShot(0, this, guard([this] { _maybe_update(); }));
}

// Once idle, nothing refers to the replaced clients and other windows' dialogs any more. The
// flow's completion still runs after this, so the drop waits for the next turn of the loop.
void MainWindow::retire_when_idle() {
    QTimer::singleShot(0, this, [this] {
        if (runner_->busy())
            return;
        held_->retired_apis.clear();
        held_->flow_uis.clear();
    });
}

bool MainWindow::Held::take_turn() {
    if (!worlds_lock)
        return true;
    try {
        if (!worlds_lock->try_acquire())
            return false;
    } catch (const FsError& e) {
        log::get("brm.gui")->warn("No se pudo tomar el bloqueo de los mundos: {}", e.what());
        return true;
    }
    state.reload();
    return true;
}

bool MainWindow::begin_flow(WorldsUse use, QWidget* over) {
    if (runner_->busy())
        return false;
    running_use_ = use;
    if (use == WorldsUse::reads) {
        state_.reload();
        return true;
    }
    if (held_->take_turn())
        return true;
    if (use == WorldsUse::changes)
        ui::info(over ? over : this, "Hay una partida en curso",
                 "Se está jugando una partida desde Steam en esta PC. Cuando termine, esta "
                 "ventana se pone al día sola.");
    return false;
}

void MainWindow::release_worlds() {
    if (held_->worlds_lock)
        held_->worlds_lock->release();
}

bool MainWindow::worlds_turn_elsewhere() const {
    return held_->worlds_lock && config::WorldsLock::is_held(env_.app_dir);
}

void MainWindow::_wait_for_turn() {
    if (!turn_watch_->isActive())
        turn_watch_->start();
}

// What start-up could not do while another process held the turn runs once it is free: the
// catch-up (which refreshes after it), else the refresh that records identical copies.
void MainWindow::_turn_freed() {
    if (!catch_up_waits_ && !refresh_waits_) {
        turn_watch_->stop();
        return;
    }
    if (!timer_work_allowed() || !cfg_.is_complete() || worlds_turn_elsewhere())
        return;
    turn_watch_->stop();
    if (std::exchange(catch_up_waits_, false)) {
        refresh_waits_ = false;
        _catch_up();
    } else if (std::exchange(refresh_waits_, false)) {
        refresh();
    }
}

bool MainWindow::timer_work_allowed() const {
    return !runner_->busy() && handlers_active_ == 0 && !QApplication::activeModalWidget();
}

void MainWindow::_maybe_update() {
    if (runner_->busy() || !held_->api->update_available())
        return;
    if (!timer_work_allowed()) {
        // A dialog or handler is active (say the "Subida" of a completion): offering now could
        // take the Runner from what the player confirms there, so look again shortly.
        if (!update_check_pending_) {
            update_check_pending_ = true;
            QTimer::singleShot(UPDATE_RETRY_MS, this, guard([this] {
                update_check_pending_ = false;
                _maybe_update();
            }));
        }
        return;
    }
    if (!env_.can_self_update()) {
        _lock();
        return;
    }
    const auto latest = held_->api->latest_client();
    if (latest == updater::offered_version())
        return;
    log::get("brm.gui")->info("el servidor informó la versión {}", latest.value_or(""));
    _offer_update();
}

void MainWindow::_offer_update(std::function<void(std::string)> then,
                               std::optional<std::string> reason) {
    auto done = [this, then](std::optional<std::string> outcome, std::exception_ptr error) {
        std::string result = outcome.value_or(updater::FAILED);
        if (error) {
            _show_error("No se pudo actualizar", error);
            result = updater::FAILED;
        }
        if (result == updater::UPDATED) {
            closing_ = true;
            close();
            return;
        }
        if (result == updater::LATER || result == updater::FAILED || held_->api->update_available())
            _lock();
        if (then)
            then(result);
    };
    start(env_.update_flow(cfg_.server_url(), ui_, std::move(reason)), guard(done));
}

void MainWindow::_lock() {
    sync_locked_ = true;
    const std::string version =
        held_->api->latest_client().value_or(updater::offered_version().value_or("nueva"));
    if (env_.can_self_update()) {
        update_label_->setText(qs("⚠ Hay una versión nueva del cliente (" + version +
                                  "). Hasta que actualices no podés subir ni bajar partidas."));
        update_btn_->show();
    } else {
        update_label_->setText(qs("⚠ Hay una versión nueva del cliente (" + version +
                                  "): bajala de " + cfg_.server_url() + "/descargar"));
        update_btn_->hide();
    }
    update_label_->show();
}

bool MainWindow::_blocked() {
    if (!sync_locked_)
        return false;
    if (env_.can_self_update())
        _offer_update();
    else
        ui::info(this, "Actualizá el cliente",
                 "Para subir o bajar partidas bajá la versión nueva de " + cfg_.server_url() +
                     "/descargar");
    return true;
}

void MainWindow::_periodic() {
    if (timer_work_allowed() && cfg_.is_complete())
        refresh();
    QTimer::singleShot(env_.periodic_ms, this, guard([this] { _periodic(); }));
}

void MainWindow::_game_state(bool running) {
    game_in_session_ = running;
    if (running)
        showMinimized();
    else
        bring_to_front(this);
}

std::optional<flows::WorldStatus> MainWindow::_selected() {
    const auto rows = tree_->selectionModel()->selectedRows();
    if (!rows.isEmpty()) {
        auto it = statuses_.find(us(rows.front().data(ID_ROLE).toString()));
        if (it != statuses_.end())
            return it->second;
    }
    if (statuses_.size() == 1)
        return statuses_.begin()->second;
    ui::info(this, "Elegí un mundo", "Seleccioná un mundo de la lista.");
    return std::nullopt;
}

void MainWindow::_show_error(const std::string& title, std::exception_ptr error) {
    if (flows::is_cancelled(error))
        return;  // the player asked for it; the log says so
    ui::error(this, title, error_message(error));
}

void MainWindow::_startup() {
    if (!cfg_.is_complete()) {
        env_.edit_settings(this, cfg_, true);
        replace_api();
    }
    if (!cfg_.is_complete()) {
        who_->set_full_text(QStringLiteral("Sin configurar — tocá «Configurar»"));
        return;
    }
    QTimer::singleShot(env_.periodic_ms, this, guard([this] { _periodic(); }));
    _extras_started();
    _offer_update([this](const std::string&) { _catch_up(); });
}

// A play session whose client died (window closed, process killed, PC suspended) is brought to
// an end before the first refresh: its server session closed, the worlds it played offered.
// While another process holds the turn (a play session from Steam), the table is filled now
// and the catch-up waits for the turn.
void MainWindow::_catch_up() {
    const bool started =
        start(flows::flow_catch_up(ctx(), env_.game),
              guard([this](std::optional<std::optional<std::string>>, std::exception_ptr error) {
                  if (error)
                      _show_error("Algo falló", error);
                  refresh();
              }),
              WorldsUse::changes_quietly);
    if (started)
        return;
    catch_up_waits_ = true;
    _wait_for_turn();
    refresh();
}

void MainWindow::replace_api() {
    // A flow may still hold the old client: keep it until the Runner is idle.
    held_->retired_apis.push_back(std::move(held_->api));
    held_->api = env_.make_api(cfg_);
    if (!runner_->busy())
        retire_when_idle();
}

bool MainWindow::take_steam_start() {
    return steam_start_->exchange(false);
}

void MainWindow::refresh() {
    if (!cfg_.is_complete())
        return;
    start(flows::flow_refresh(ctx()),
          guard([this](std::optional<flows::RefreshResult> r, std::exception_ptr e) {
              _refreshed(std::move(r), e);
          }));
}

void MainWindow::_refreshed(std::optional<flows::RefreshResult> result, std::exception_ptr error) {
    if (error) {
        who_->set_full_text(qs(refresh_failure_header(error)));
        _set_status(first_line(error_message(error)));
        return;
    }
    who_->set_full_text(qs(result->me.name() + " · " + cfg_.server_url()));
    if (result->adoption_waits) {
        refresh_waits_ = true;
        _wait_for_turn();
    }
    _populate(result->statuses);
    _show_sessions(result->sessions);
    _extras_refreshed(*result);
}

void MainWindow::_show_sessions(const std::vector<api::Session>& sessions) {
    std::string names;
    for (const auto& s : sessions)
        names += (names.empty() ? "" : ", ") + s.shown().name;
    sessions_label_->setText(sessions.empty() ? QString() : qs("Jugando ahora: " + names));
}

void MainWindow::_populate(const std::vector<flows::WorldStatus>& statuses) {
    QStringList selected;
    for (const auto& index : tree_->selectionModel()->selectedRows())
        selected << index.data(ID_ROLE).toString();
    model_->removeRows(0, model_->rowCount());
    statuses_.clear();
    for (const auto& s : statuses) {
        // Every listed world has an integer id: the classification read it.
        const std::string id = std::to_string(s.world.id());
        statuses_.insert_or_assign(id, s);
        const auto& label = flows::STATUS_LABELS.at(s.code);
        const auto shown = s.world.shown();
        const std::string& name = shown.name;
        const std::string group = shown.group.value_or("");
        std::string server = "sin versiones";
        if (shown.latest) {
            const auto version = shown.latest->shown();
            server = version.stamp + " · " + version.uploaded_by.value_or("");
        }
        const std::string local =
            s.local ? s.local->modified_label() + " · " + local::fmt_size(s.local->content_size)
                    : "—";
        QList<QStandardItem*> row;
        for (const auto& text : {group.empty() ? name : name + "   ·  " + group, local, server,
                                 label.label}) {
            auto* item = new QStandardItem(qs(text));
            item->setForeground(theme::tag_color(label.tag));
            item->setData(qs(id), ID_ROLE);
            item->setToolTip(qs(text));
            row << item;
        }
        model_->appendRow(row);
    }
    auto* selection = tree_->selectionModel();
    bool any = false;
    for (int r = 0; r < model_->rowCount(); ++r) {
        if (selected.contains(model_->item(r)->data(ID_ROLE).toString())) {
            selection->select(model_->index(r, 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
            tree_->setCurrentIndex(model_->index(r, 0));
            any = true;
        }
    }
    if (!any && model_->rowCount() > 0) {
        selection->select(model_->index(0, 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
        tree_->setCurrentIndex(model_->index(0, 0));
    }
    if (statuses.empty())
        _set_status("El servidor no tiene mundos visibles todavía.");
}

// The close question, worded by what runs: the transfer text while a flow that changes the
// worlds runs, the session's end while our game runs, the server otherwise.
std::string MainWindow::close_question() const {
    if (game_in_session_)
        return "Si cerrás esta ventana, la partida se da por terminada en el servidor. Lo que "
               "guardes de acá en adelante te lo ofrezco subir la próxima vez que abras "
               "Brasmere. ¿Cerrar igual?";
    if (running_use_ != WorldsUse::reads)
        return "Se está subiendo o bajando un mundo. ¿Cerrar igual?";
    return "Se está consultando el servidor. ¿Cerrar igual?";
}

// A flow that ended while the close question was open has answered it: the window stays, as
// with "Esperar", and the flow's outcome is the one dialog left to read.
void MainWindow::dismiss_close_question() {
    for (auto* dialog : findChildren<QDialog*>(Qt::FindDirectChildrenOnly)) {
        if (dialog->isVisible() && dialog->windowTitle() == QString::fromUtf8(CLOSE_TITLE))
            dialog->reject();
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!closing_ && QApplication::activeModalWidget()) {
        // One question at a time: the one already open is answered first.
        bring_to_front(QApplication::activeModalWidget());
        event->ignore();
        return;
    }
    const bool abandoning = !closing_ && runner_->busy();
    if (abandoning &&
        !ui::confirm(this, CLOSE_TITLE, close_question(), "Cerrar igual", "Esperar")) {
        event->ignore();
        return;
    }
    if (abandoning && runner_->busy()) {
        // The program ends without waiting for the worker: what it was doing stops where it
        // can, and its temporary folders go now, not with the flow that will not finish.
        runner_->cancel();
        local::remove_temp_folders();
    }
    // Leaving while our game runs: the others should not see us playing for hours. What the
    // game saves from here on is still offered at the next start.
    if (!closing_ && game_in_session_)
        flows::leave_running_session(ctx());
    closing_ = true;
    event->accept();
}

}  // namespace brm::ui
