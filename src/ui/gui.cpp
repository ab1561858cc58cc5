// Window mode: the real environment of the main window and the mode's entry point.

#include <QDesktopServices>
#include <QPointer>
#include <QUrl>

#include <cstdlib>

#include "core/config.h"
#include "core/errors.h"
#include "core/log.h"
#include "credentials/system_store.h"
#include "game/valheim.h"
#include "ui/app_shell.h"
#include "ui/error_hook.h"
#include "ui/file_picker.h"
#include "ui/main_window.h"
#include "ui/modes.h"
#include "ui/settings_dialog.h"
#include "ui/single_instance.h"
#include "ui/steam_command.h"
#include "ui/window_front.h"
#include "update/updater.h"

namespace brm::ui {

MainWindowEnvironment default_environment() {
    MainWindowEnvironment env;
    env.game_running = [] { return valheim::is_running(); };
    env.can_self_update = [] { return updater::can_self_update(); };
    env.update_flow = [](std::string server, flows::Dialogs& ui,
                         std::optional<std::string> reason) {
        return updater::flow_update(std::move(server), ui, {}, true, std::move(reason));
    };
    env.open_folder = [](const std::filesystem::path& folder) {
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(qs(path_text(folder)))))
            throw FsError("No se pudo abrir la carpeta «" + path_text(folder) + "».", folder);
    };
    env.make_api = [](const config::Config& cfg) {
        return std::make_unique<api::Api>(cfg.server_url(), cfg.token());
    };
    env.edit_settings = [](QWidget* parent, config::Config& cfg, bool first_run) {
        return SettingsDialog(parent, cfg, first_run).show().saved();
    };
    env.pick_valheim = [](QWidget* parent,
                          const std::string& current) -> std::optional<std::string> {
        if (auto chosen = ask_valheim_path(parent, current))
            return us(*chosen);
        return std::nullopt;
    };
    env.show_steam_command = [](QWidget* parent) { show_steam_command(parent); };
    env.app_dir = config::APP_DIR();
    return env;
}

void serve_other_processes(SingleInstance& instance, MainWindow& window) {
    QObject::connect(&instance, &SingleInstance::activation_requested, &window,
                     guard([w = &window] { bring_to_front(w); }));
    // A play session started from Steam has ended: the worlds may have changed.
    QObject::connect(&instance, &SingleInstance::refresh_requested, &window,
                     guard([w = &window] { w->refresh(); }));
    instance.set_steam_start_taker(
        [w = QPointer<MainWindow>(&window)] { return w && w->take_steam_start(); });
}

int run_gui() {
    auto app = create_application();
    install_error_hook(nullptr);
    // One window per application folder: a second start brings the first one forward.
    SingleInstance instance(config::APP_DIR());
    if (!instance.claim())
        return 0;
    auto cfg = config::Config::load(credentials::make_credential_store(config::APP_DIR()));
    auto window =
        std::make_unique<MainWindow>(std::move(cfg), config::State::load(), default_environment());
    install_error_hook(window.get());
    serve_other_processes(instance, *window);
    window->show();
    const int status = QApplication::exec();
    if (window->runner().busy()) {
        // A worker still uses what the window owns: leave without destroying it under the
        // worker's feet.
        log::flush();
        std::_Exit(status);
    }
    return status;
}

}  // namespace brm::ui
