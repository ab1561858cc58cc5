#include "ui/launcher.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

#include <utility>

#include "core/errors.h"
#include "core/log.h"
#include "credentials/system_store.h"
#include "game/process.h"
#include "game/valheim.h"
#include "sync/runner.h"
#include "ui/app_shell.h"
#include "ui/changes_view.h"
#include "ui/qt_dialogs.h"
#include "ui/error_hook.h"
#include "ui/modes.h"
#include "ui/qt_scheduler.h"
#include "ui/single_instance.h"
#include "ui/theme.h"
#include "ui/window_front.h"
#include "ui/worlds_turn.h"

namespace brm::ui {
namespace {

constexpr int STATUS_WRAP_PX = 490;

// Everything the flow of the run refers to. It lives on the heap so that, when the player
// closes the window while a worker still runs, it can be left to the worker instead of being
// destroyed under it (the process ends right after).
struct Session {
    Session(config::Config c, config::State s, QWidget* window)
        : cfg(std::move(c)), state(std::move(s)), api(cfg.server_url(), cfg.token()), ui(window) {}

    flows::Ctx ctx() {
        flows::Ctx c{cfg, state, api, ui, on_game};
        c.show_changes = [this](const api::World& world, const api::Version& version) {
            version_changes_button(cfg, own_api, world, version).open();
        };
        return c;
    }

    // The client of a changes view: its own, since the session's may be in use by the flow.
    static std::unique_ptr<api::Api> own_api(const config::Config& c) {
        return std::make_unique<api::Api>(c.server_url(), c.token());
    }

    config::Config cfg;
    config::State state;
    api::Api api;
    TkUI ui;
    std::function<void(bool)> on_game;
};

// Keeps a session that a still running worker may use until the process ends; never freed,
// but always reachable, since the process leaves right after.
void retire(std::unique_ptr<Session> session) {
    static auto* retired = new std::vector<std::unique_ptr<Session>>;
    retired->push_back(std::move(session));
}

// What the flow needs besides the session, copied into its frame.
struct Plan {
    valheim::Command cmd;
    std::vector<std::string> restart_args;
    flows::GameControl game;
    updater::Self self;
    std::function<flows::Flow<std::shared_ptr<void>>(flows::Ctx)> lock_worlds;
    std::function<flows::Flow<void>(flows::Ctx)> catch_up;
};

// The update check, the play session and, when the session needs it, the second offer.
flows::Flow<void> shortcut_flow(Session& s, Plan plan) {
    const std::string update = co_await updater::flow_update(
        s.cfg.server_url(), s.ui, plan.restart_args, true, std::nullopt, plan.self);
    if (update == updater::UPDATED)
        co_return;  // the new version runs this same shortcut

    std::shared_ptr<void> lock;
    if (plan.lock_worlds)
        lock = co_await plan.lock_worlds(s.ctx());
    if (plan.catch_up)
        co_await plan.catch_up(s.ctx());

    const bool sync = update != updater::LATER && update != updater::FAILED;
    const auto played = co_await flows::flow_launcher(s.ctx(), plan.cmd, sync, plan.game);
    if (played != std::optional<std::string>(flows::PLAY_UPDATE_REQUIRED))
        co_return;
    // No arguments: a version started by this update opens the window, where the game can be
    // uploaded.
    const std::string again = co_await updater::flow_update(
        s.cfg.server_url(), s.ui, {}, true, std::string(UPDATE_AFTER_PLAY_REASON), plan.self);
    if (again != updater::UPDATED) {
        co_await flows::ask([&s] {
            s.ui.info("Tu partida quedó en tu PC",
                      "Sin actualizar no se puede subir. Cuando actualices el cliente la vas a "
                      "poder subir desde la ventana («Subir partida»).");
        });
    }
}

void show_failure(QWidget* window, std::exception_ptr error) {
    if (flows::is_cancelled(error))
        return;  // the player asked for it; the log says so
    ui::error(window, "Algo falló",
              error_message(error) + "\n\nDetalle en " + path_text(config::LOG_PATH()));
}

// Runs the event loop until `window` has been closed.
void wait_until_closed(LauncherWindow& window) {
    if (!window.isVisible())
        return;
    QEventLoop loop;
    window.on_closed = [&loop] { loop.quit(); };
    loop.exec();
    window.on_closed = nullptr;
}

// The game started as it is, without any sync (the "Sin servidor" way out).
void start_unsynced(const valheim::Command& cmd, QWidget* window) {
    try {
        valheim::os::start_detached(cmd, valheim::game_folder(cmd));
    } catch (...) {
        log::error_with_cause(*log::get("brm.gui"), "no se pudo abrir Valheim",
                              std::current_exception());
        show_failure(window, std::current_exception());
    }
}

// Step 9: the main window's Play uses the path Steam gave. Not being able to remember it does
// not stop this session, so it is only logged.
void remember_game_path(config::Config& cfg, const std::string& exe) {
    if (cfg.valheim_path() == exe)
        return;
    cfg.set_valheim_path(exe);
    try {
        cfg.save();
    } catch (...) {
        log::get("brm.gui")->warn("no se pudo guardar la ruta de Valheim: {}",
                                  error_message(std::current_exception()));
    }
}

std::vector<std::string> same_shortcut(const std::string& valheim_path,
                                       const std::vector<std::string>& extra) {
    // The "=" form keeps a value that starts with "-" from reading as an option.
    std::vector<std::string> args{"--valheim-path=" + valheim_path};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

}  // namespace

LauncherWindow::LauncherWindow() {
    setWindowTitle(QStringLiteral("Brasmere"));
    setFixedSize(540, 170);
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(22, 16, 22, 16);
    frame->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* runes = new QLabel(QStringLiteral("ᛒᚱᛗ"), this);
    theme::set_role(runes, theme::role::RUNES_LABEL);
    auto* name = new QLabel(QStringLiteral("Brasmere"), this);
    theme::set_role(name, theme::role::SUBTITLE_LABEL);
    header->addWidget(runes);
    header->addWidget(name);
    header->addStretch(1);
    frame->addLayout(header);

    frame->addSpacing(14);
    status_ = new QLabel(QStringLiteral("Preparando…"), this);
    status_->setObjectName(QStringLiteral("status"));
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    status_->setFixedWidth(STATUS_WRAP_PX);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    frame->addWidget(status_, 0, Qt::AlignLeft);
    frame->addSpacing(10);

    bar_ = new QProgressBar(this);
    bar_->setRange(0, 0);  // indeterminate while no transfer says how far it is
    bar_->setTextVisible(false);
    frame->addWidget(bar_);
    frame->addStretch(1);
}

void LauncherWindow::set_status(const std::string& text) {
    text_ = text;
    show_status();
}

void LauncherWindow::set_progress(const std::optional<flows::Progress>& p) {
    progress_ = p;
    if (p && p->total && *p->total > 0) {
        constexpr int STEPS = 1000;
        bar_->setRange(0, STEPS);
        bar_->setValue(
            static_cast<int>(std::min<std::uint64_t>(STEPS, p->done * STEPS / *p->total)));
    } else {
        bar_->setRange(0, 0);
    }
    show_status();
}

void LauncherWindow::show_status() {
    const std::string line = flows::status_line(text_, progress_);
    status_->setText(line.empty() ? QStringLiteral("…") : qs(line));
}

void LauncherWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && on_escape) {
        on_escape();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

QString LauncherWindow::status() const {
    return status_->text();
}

void LauncherWindow::closeEvent(QCloseEvent* event) {
    if (may_close && !may_close()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
    if (event->isAccepted() && on_closed)
        on_closed();
}

std::optional<int> hand_over_to_window(const std::filesystem::path& app_dir,
                                       const std::string& valheim_path,
                                       const std::vector<std::string>& extra) {
    valheim::Command cmd;
    try {
        cmd = valheim::resolve_command(valheim_path, extra);
    } catch (const FsError&) {
        return std::nullopt;  // shortcut mode says so in its window
    }
    if (!tell_window(app_dir, WindowMessage::steam_start))
        return std::nullopt;
    auto logger = log::get("brm.gui");
    logger->info("La ventana de Brasmere le pidió Valheim a Steam: lo abro y la partida sigue en "
                 "la ventana.");
    try {
        valheim::os::start_detached(cmd, valheim::game_folder(cmd));
    } catch (...) {
        log::error_with_cause(*logger, "no se pudo abrir Valheim", std::current_exception());
        ui::error(nullptr, "No se pudo abrir Valheim", error_message(std::current_exception()));
        return 1;
    }
    return 0;
}

int run_shortcut(const std::string& valheim_path, const std::vector<std::string>& extra,
                 LauncherOptions options) {
    LauncherWindow window;
    install_error_hook(&window);
    window.show();
    QCoreApplication::processEvents();  // on screen before anything else happens

    valheim::Command cmd;
    try {
        cmd = valheim::resolve_command(valheim_path, extra);
    } catch (const FsError& e) {
        error(&window, "No encuentro Valheim",
              std::string(e.what()) + "\n\n" + valheim::NOT_FOUND_HINT);
        window.close();
        return 1;
    }

    auto store =
        options.store ? options.store : credentials::make_credential_store(config::APP_DIR());
    const auto config_path =
        options.config_path.empty() ? config::CONFIG_PATH() : options.config_path;
    config::Config cfg = config::Config::load(store, config_path);
    // The game itself, not a launcher of Steam's in front of it (Linux).
    remember_game_path(cfg, valheim::game_executable(cmd));

    if (!cfg.is_complete()) {
        SettingsDialog(&window, cfg, true, options.settings).show();
        if (!cfg.is_complete()) {
            if (confirm(&window, "Sin servidor",
                        "No hay servidor configurado. ¿Abrir Valheim sin sincronizar?",
                        "Abrir Valheim", "Salir"))
                start_unsynced(cmd, &window);
            window.close();
            return 0;
        }
    }

    const auto state_path = options.state_path.empty() ? config::STATE_PATH() : options.state_path;
    auto session =
        std::make_unique<Session>(std::move(cfg), config::State::load(state_path), &window);
    QPointer<LauncherWindow> alive(&window);
    auto game_open = std::make_shared<bool>(false);
    session->on_game = [alive, game_open](bool running) {
        *game_open = running;
        if (!alive)
            return;
        if (running)
            alive->showMinimized();
        else
            bring_to_front(alive);
    };

    Plan plan{cmd,
              options.restart_args ? *options.restart_args : same_shortcut(valheim_path, extra),
              options.game,
              options.self,
              options.lock_worlds,
              options.catch_up};
    QtScheduler scheduler;
    flows::Runner runner(
        scheduler, [&window](const std::string& text) { window.set_status(text); }, {},
        [&window](const std::optional<flows::Progress>& p) { window.set_progress(p); });
    window.on_escape = [&runner] { runner.cancel(); };
    // Leaving while the game runs: the others should not see us playing for hours, and what
    // the game saves from here on is offered at the next start.
    window.may_close = [&window, game_open, s = session.get()] {
        if (!*game_open)
            return true;
        if (!confirm(&window, "Valheim sigue abierto",
                     "Si cerrás esta ventana, la partida se da por terminada en el servidor. Lo "
                     "que guardes de acá en adelante te lo ofrezco subir la próxima vez que abras "
                     "Brasmere.",
                     "Cerrar igual", "Seguir esperando"))
            return false;
        flows::leave_running_session(s->ctx());
        return true;
    };
    int status = 0;
    runner.start(shortcut_flow(*session, std::move(plan)),
                 guard([&window, &status](std::exception_ptr error) {
                     if (error && !flows::is_cancelled(error)) {
                         status = 1;
                         show_failure(&window, error);
                     }
                     window.may_close = nullptr;
                     window.close();
                 }));
    wait_until_closed(window);
    if (runner.busy())
        retire(std::move(session));
    return status;
}

int run_launcher(const std::string& valheim_path, const std::vector<std::string>& extra) {
    auto app = create_application();
#ifndef _WIN32
    // Only here does the window ask Steam for the game (its Windows build runs under Proton).
    if (auto handed = hand_over_to_window(config::APP_DIR(), valheim_path, extra))
        return *handed;
#endif
    LauncherOptions options;
    // Wait while a window of this folder works on the worlds, then hold them for the session.
    options.lock_worlds = [](flows::Ctx) { return take_worlds_turn(config::APP_DIR()); };
    // A session whose client died before is brought to its end first.
    options.catch_up = [](flows::Ctx ctx) -> flows::Flow<void> {
        // Named: g++ 12 mishandles a defaulted aggregate argument inside co_await.
        const flows::GameControl game;
        (void)co_await flows::flow_catch_up(ctx, game);
    };
    return run_shortcut(valheim_path, extra, std::move(options));
}

}  // namespace brm::ui
