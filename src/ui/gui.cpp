// Window mode: the real environment of the main window and the mode's entry point.

#include <QDesktopServices>
#include <QUrl>

#include "core/config.h"
#include "core/errors.h"
#include "core/log.h"
#include "game/valheim.h"
#include "ui/app_shell.h"
#include "ui/error_hook.h"
#include "ui/keychain_store.h"
#include "ui/main_window.h"
#include "ui/modes.h"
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
    return env;
}

}  // namespace brm::ui
