#pragma once
// The one window of window mode: the world table, who the player is and who is playing, the
// action row, the update notice and lock, and the status line. It owns the mode's settings,
// sync state, server client and Runner; every flow it starts refers to them through a Ctx.

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/worlds_lock.h"
#include "server/api.h"
#include "sync/flows.h"
#include "sync/progress.h"
#include "sync/runner.h"
#include "ui/companion.h"
#include "ui/qt_dialogs.h"
#include "ui/notifier.h"
#include "ui/qt_scheduler.h"
#include "ui/theme.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QStandardItemModel;
class QTimer;
class QTreeView;

namespace brm::ui {

class ActionRowLayout;
class ElidedLabel;
class MainWindow;
class RestoreDialog;
class SingleInstance;

// The text colour of each status tag: the look's.
using theme::TAG_COLORS;

inline constexpr int PERIODIC_REFRESH_MS = 600000;
// The window's first and smallest sizes, in logical pixels (both shrink to a smaller screen).
inline constexpr int INITIAL_WIDTH = 1020;
inline constexpr int INITIAL_HEIGHT = 580;
inline constexpr int MIN_WIDTH = 860;
inline constexpr int MIN_HEIGHT = 460;
inline constexpr int STARTUP_DELAY_MS = 150;

// What the window asks of the world outside it. The defaults (default_environment()) are the
// real ones; tests replace single members.
struct MainWindowEnvironment {
    // Whether the game runs; it may block for up to its listing limit, so the window only calls
    // it from work on a worker thread.
    std::function<bool()> game_running;
    std::function<bool()> can_self_update;
    // The self-update flow for the server, with the window's dialogs and the offer's reason.
    std::function<flows::Flow<std::string>(std::string server, flows::Dialogs& ui,
                                           std::optional<std::string> reason)>
        update_flow;
    // How play sessions reach the game.
    flows::GameControl game;
    // The settings dialog over `parent`; true when it saved.
    std::function<bool(QWidget* parent, config::Config& cfg, bool first_run)> edit_settings;
    // The file picker for the game's executable; nullopt when cancelled.
    std::function<std::optional<std::string>(QWidget* parent, const std::string& current)>
        pick_valheim;
    // The Steam launch-line dialog over `parent`, without greeting.
    std::function<void(QWidget* parent)> show_steam_command;
    // Opens a folder in the system's file browser.
    std::function<void(const std::filesystem::path& folder)> open_folder;
    // The server client for the settings.
    std::function<std::unique_ptr<api::Api>(const config::Config& cfg)> make_api;
    // The tray icon and notifications, given whether the tray is switched on and what its
    // menu does; empty: the real ones (DesktopNotifier).
    std::function<std::unique_ptr<Notifier>(bool tray, TrayActions actions)> make_notifier;
    int startup_delay_ms = STARTUP_DELAY_MS;
    int periodic_ms = PERIODIC_REFRESH_MS;
    // The application folder whose worlds lock (the turn) the window's flows that change the
    // worlds or the sync state hold, so a play session started from Steam never changes them
    // at the same time; flows that only read run beside it. Empty: no lock.
    std::filesystem::path app_dir;
    int friends_poll_ms = FRIENDS_POLL_MS;
};

// The real environment of the program.
MainWindowEnvironment default_environment();

// What the other processes of the folder get from `window` through `instance` (both alive as
// long as the event loop runs): a second start brings it to the front, the end of a play
// session from Steam refreshes it, and a start from Steam's launch options takes over the game
// this window asked Steam for (MainWindow::take_steam_start).
void serve_other_processes(SingleInstance& instance, MainWindow& window);

class MainWindow final : public QWidget {
    Q_OBJECT


public:
    // Builds the window for these settings and sync state (loaded by the caller) and schedules
    // start-up `env.startup_delay_ms` after construction.
    MainWindow(config::Config cfg, config::State state, MainWindowEnvironment env);
    ~MainWindow() override;

    // A flow context on the window's settings, state and current server client, with dialogs
    // over `parent` (the main window when null; it falls back to the main window once `parent`
    // is gone). Valid until the Runner is next idle.
    flows::Ctx ctx(QWidget* parent = nullptr);

    // Starts the refresh flow when the settings are complete and no flow runs.
    void refresh();

    // Whether this window's play session has asked Steam for the game (the Windows build
    // outside Windows) and not seen it yet; answering true ends that state, so one start of
    // this client from Steam's launch options takes the game over and only one. That start
    // then opens the game and leaves the session to this window. Any thread.
    bool take_steam_start();

    // Action handlers (the buttons).
    void play();
    void upload();
    void download();
    void restore();
    void open_worlds();
    void open_backups();
    void settings();

    // What tests and the restore dialog read.
    config::Config& cfg() { return cfg_; }
    flows::Runner& runner() { return *runner_; }
    api::Api& api() { return *held_->api; }
    bool sync_locked() const { return sync_locked_; }
    const MainWindowEnvironment& env() const { return env_; }
    QTreeView* tree() const { return tree_; }
    const std::map<std::string, flows::WorldStatus>& statuses() const { return statuses_; }
    QPushButton* button(const std::string& key) const { return buttons_.at(key); }
    QString who_text() const;
    QString status_text() const;
    QString sessions_text() const;
    QString update_text() const;
    bool update_button_shown() const;
    bool progress_shown() const;
    // The progress bar's value out of its maximum; nullopt while it is indeterminate.
    std::optional<double> progress_fraction() const;
    bool cancel_shown() const;
    Notifier& notifier() { return *notifier_; }
    Companion& companion() { return *companion_; }

    // Fills the table from a refresh's statuses, keeping the selection where it can.
    void _populate(const std::vector<flows::WorldStatus>& statuses);

    // How a flow uses the worlds: `reads` runs beside a play session of another process (a
    // write it makes on its own takes the turn through Ctx::take_turn); `changes` needs the
    // turn for its whole run and is refused while another process holds it, telling the player
    // why; `changes_quietly` is refused without a word (work the window starts on its own).
    enum class WorldsUse { reads, changes, changes_quietly };

    // Runs `flow` on the Runner when it is idle (false otherwise), retiring what the previous
    // flows referred to first and re-reading the sync state, which another process may have
    // changed. Every flow of the window and its restore dialogs starts here. A flow that
    // changes the worlds holds the turn until it ends; a refusal for the turn is told over
    // `over` (the main window when null).
    template <class T>
    bool start(flows::Flow<T> flow, flows::OnDone<T> on_done = {}, WorldsUse use = WorldsUse::reads,
               QWidget* over = nullptr) {
        if (!begin_flow(use, over))
            return false;
        const bool started = runner_->start(std::move(flow), std::move(on_done));
        if (!started)
            release_worlds();
        return started;
    }

    // Tells the player the game is open when it is; otherwise runs `then`. The check runs as
    // work, so the window never waits for the process listing. The result is nullopt when the
    // game was open. T is not void (wrap a Flow<void> into one that returns a value).
    template <class T>
    flows::Flow<std::optional<T>> unless_game_open(flows::Dialogs& ui, std::string message,
                                                   std::function<flows::Flow<T>()> then);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Counts an action handler while it runs: timer work waits until no handler is active, so
    // a refresh started by a timer never takes the Runner from an action the player confirmed.
    // Held-back update checks run once the last handler has returned.
    class HandlerScope {
    public:
        explicit HandlerScope(MainWindow& w) : w_(&w) { ++w.handlers_active_; }
        ~HandlerScope();
        HandlerScope(const HandlerScope&) = delete;
        HandlerScope& operator=(const HandlerScope&) = delete;

    private:
        QPointer<MainWindow> w_;
    };

    void build();
    QWidget* build_header();
    QWidget* build_table();
    QWidget* build_actions();
    QWidget* build_update_bar();
    QWidget* build_status_bar();

    bool _blocked();
    std::optional<flows::WorldStatus> _selected();
    // The selected world for an action on its server versions (upload, download): nullopt
    // while the window is blocked or nothing is selected, and after the info `title` with
    // `why(name)` when the server has no version of it yet.
    std::optional<flows::WorldStatus> _selected_with_versions(
        const char* title, const std::function<std::string(const std::string& name)>& why);
    void _show_error(const std::string& title, std::exception_ptr error);
    void _offer_update(std::function<void(std::string)> then = {},
                       std::optional<std::string> reason = std::nullopt);
    void _set_status(const std::string& text);
    void _set_busy(bool busy);
    void _set_progress(const std::optional<flows::Progress>& p);
    void _maybe_update();
    void _lock();
    void _periodic();
    void _game_state(bool running);
    void _startup();
    void _catch_up();
    void _refreshed(std::optional<flows::RefreshResult> result, std::exception_ptr error);
    // "Jugando ahora: …" for these sessions, empty for none.
    void _show_sessions(const std::vector<api::Session>& sessions);
    void _start_play(const std::string& path, bool sync);
    void _after_play(std::optional<std::optional<std::string>> result, std::exception_ptr error);
    void replace_api();
    bool begin_flow(WorldsUse use, QWidget* over);
    std::string close_question() const;
    void dismiss_close_question();
    void release_worlds();
    bool worlds_turn_elsewhere() const;
    void _wait_for_turn();
    void _turn_freed();
    void retire_when_idle();
    // The tray icon, notifications and taskbar attention (main_extras.cpp).
    void _setup_extras();
    void _extras_started();
    void _extras_refreshed(const flows::RefreshResult& result);
    void _extras_settings_saved();
    bool timer_work_allowed() const;

    // Everything a flow's worker may touch. When the window goes while a worker still runs,
    // this is left behind for the worker instead of being destroyed under it.
    struct Held {
        config::Config cfg;
        config::State state;
        std::unique_ptr<api::Api> api;
        // Replaced server clients and the dialogs of other windows that running flows may
        // still refer to; dropped when the Runner is idle.
        std::vector<std::unique_ptr<api::Api>> retired_apis;
        std::deque<std::unique_ptr<TkUI>> flow_uis;
        // The turn; null without an application folder.
        std::unique_ptr<config::WorldsLock> worlds_lock;

        // Takes the turn when nobody else holds it and then re-reads the sync state, which the
        // last holder may have changed. True also without a lock, or when the lock file cannot
        // be used at all (logged: better a window without the exclusion than one that can do
        // nothing). Any thread.
        bool take_turn();
    };

    std::unique_ptr<Held> held_;
    // Set by the play session's game start while Steam is asked for the game (see
    // take_steam_start); shared with the worker, which may outlive the window.
    std::shared_ptr<std::atomic<bool>> steam_start_ = std::make_shared<std::atomic<bool>>(false);
    config::Config& cfg_;
    config::State& state_;
    MainWindowEnvironment env_;
    QtScheduler scheduler_;
    std::unique_ptr<flows::Runner> runner_;
    TkUI ui_{this};
    bool sync_locked_ = false;
    bool closing_ = false;
    bool game_in_session_ = false;
    bool update_check_pending_ = false;  // between the play session's game start and end
    int handlers_active_ = 0;
    WorldsUse running_use_ = WorldsUse::reads;  // of the flow that runs or ran last
    // Start-up work that another process's turn kept from running, done once it is free.
    bool catch_up_waits_ = false;
    bool refresh_waits_ = false;
    QTimer* turn_watch_ = nullptr;
    std::map<std::string, flows::WorldStatus> statuses_;

    ElidedLabel* who_ = nullptr;
    QTreeView* tree_ = nullptr;
    QStandardItemModel* model_ = nullptr;
    std::map<std::string, QPushButton*> buttons_;
    ActionRowLayout* actions_ = nullptr;
    QLabel* sessions_label_ = nullptr;
    QWidget* update_bar_ = nullptr;
    QLabel* update_label_ = nullptr;
    QPushButton* update_btn_ = nullptr;
    ElidedLabel* status_label_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* cancel_btn_ = nullptr;
    std::string status_;  // the running Work's own text, before any figures
    std::optional<flows::Progress> progress_figures_;
    // Last, so they go first: their timers and hooks refer to everything above.
    std::unique_ptr<Notifier> notifier_;
    std::unique_ptr<Companion> companion_;
};

template <class T>
flows::Flow<std::optional<T>> MainWindow::unless_game_open(flows::Dialogs& ui,
                                                           std::string message,
                                                           std::function<flows::Flow<T>()> then) {
    auto running = env_.game_running;
    const bool open = co_await flows::work([running] { return running(); },
                                           "Mirando si Valheim está abierto…");
    if (open) {
        // By reference: g++ 12 mishandles a lambda that copies a string inside co_await.
        co_await flows::ask([&ui, &message] {
            ui.error("Valheim está abierto", message);
            return true;
        });
        co_return std::nullopt;
    }
    co_return std::optional<T>(co_await then());
}

}  // namespace brm::ui
