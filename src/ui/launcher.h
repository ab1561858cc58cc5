#pragma once
// Shortcut mode: what runs when the player presses Play in Steam. A small window (monogram,
// name, status line, running progress bar) runs one flow: the update check, the play session
// and, when a newer client appeared during play, a second update offer. The window closes, and
// the mode returns, when that flow ends.

#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/config.h"
#include "sync/ctx.h"
#include "sync/flow.h"
#include "sync/flows.h"
#include "sync/progress.h"
#include "ui/settings_dialog.h"
#include "update/updater.h"

class QLabel;
class QProgressBar;

namespace brm::ui {

// The explanation of the second update offer, after a play session that needs an update
// before it can upload.
inline constexpr const char* UPDATE_AFTER_PLAY_REASON =
    "Mientras jugabas salió una versión nueva del cliente, y para subir la partida hay que "
    "actualizar. Al terminar se abre la ventana del cliente para que la subas.";

// What shortcut mode uses besides the command line. The defaults are the program's own; tests
// give their folders, stores, timings and updater here.
struct LauncherOptions {
    std::filesystem::path config_path;               // empty: CONFIG_PATH
    std::filesystem::path state_path;                // empty: STATE_PATH
    std::shared_ptr<config::CredentialStore> store;  // null: the system's store for APP_DIR
    flows::GameControl game;
    updater::Self self = updater::running();
    // The arguments a client restarted by the first update gets; absent: this same shortcut,
    // rebuilt from the value of --valheim-path and the remaining arguments.
    std::optional<std::vector<std::string>> restart_args;
    SettingsOptions settings;

    // Hand-over points, run in this order after the update check and before the play session.
    // lock_worlds waits until no other flow of this program works on the worlds (saying so in
    // the status line) and returns what holds that lock; it is released when the flow ends.
    // catch_up brings the worlds' records up to date with what an earlier run left unfinished.
    std::function<flows::Flow<std::shared_ptr<void>>(flows::Ctx ctx)> lock_worlds;
    std::function<flows::Flow<void>(flows::Ctx ctx)> catch_up;
};

// The small window of shortcut mode: fixed 540 × 170, titled "Brasmere". Closing it from the
// title bar ends the mode.
class LauncherWindow final : public QWidget {
public:
    LauncherWindow();

    // Shows `text` in the status line, or "…" when it is empty; the running transfer's figures
    // follow it.
    void set_status(const std::string& text);
    QString status() const;

    // The running transfer's figures: the bar is determinate while a total is known. nullopt
    // when no transfer runs.
    void set_progress(const std::optional<flows::Progress>& p);

    // Called once the window has been closed.
    std::function<void()> on_closed;
    // Asked before the window closes; false keeps it open. Unset: it always closes.
    std::function<bool()> may_close;
    // Escape pressed in the window (it cancels the running transfer).
    std::function<void()> on_escape;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void show_status();

    QLabel* status_ = nullptr;
    QProgressBar* bar_ = nullptr;
    std::string text_ = "Preparando…";
    std::optional<flows::Progress> progress_;
};

// Exit status of a start from Steam's launch options that the window of `app_dir` took over:
// that window's play session asked Steam for the game (the Windows build, outside Windows) and
// waits for it, so this start only opens the game's command line as Steam gave it (its Proton
// wrapper included) in the game's folder, and the session stays with the window: 0 once the
// game was started, 1 when it could not be (logged and shown). nullopt, with nothing started,
// when the command names no program or no window takes the game over: shortcut mode then
// runs as usual. Needs the application object; blocks up to 2 s for the window's answer.
std::optional<int> hand_over_to_window(const std::filesystem::path& app_dir,
                                       const std::string& valheim_path,
                                       const std::vector<std::string>& extra);

// Shortcut mode inside the running application (see run_launcher): `valheim_path` and `extra`
// exactly as the command line held them. Returns 0 when the session ran to its end (or the
// player chose not to play), 1 when the game was not found or the flow ended with an error.
// Returns once the window has closed; a worker still running then keeps what it uses.
int run_shortcut(const std::string& valheim_path, const std::vector<std::string>& extra,
                 LauncherOptions options = {});

}  // namespace brm::ui
