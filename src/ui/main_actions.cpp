// The main window's action handlers. Each checks its preconditions in a fixed order (each
// refusal is one dialog and ends the handler), starts at most one flow, and every completion
// shows the outcome and refreshes the table.

#include <QDir>

#include <filesystem>
#include <system_error>

#include "core/errors.h"
#include "store/content.h"
#include "ui/changes_view.h"
#include "ui/error_hook.h"
#include "ui/main_window.h"
#include "ui/restore_dialog.h"

namespace brm::ui {
namespace {

std::string name_of(const flows::WorldStatus& s) {
    return s.world.shown().name;
}

bool has_latest(const flows::WorldStatus& s) {
    return s.world.shown().latest.has_value();
}

std::string native(const std::filesystem::path& p) {
    return us(QDir::toNativeSeparators(qs(path_text(p))));
}

void open_made(const MainWindowEnvironment& env, const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    throw_if(ec, "No se pudo crear la carpeta", folder);
    env.open_folder(folder);
}

}  // namespace

void MainWindow::play() {
    HandlerScope scope(*this);
    std::string path = cfg_.valheim_path();
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(config::utf8_path(path), ec)) {
        auto chosen = env_.pick_valheim(this, path);
        if (!chosen)
            return;
        path = *chosen;
        cfg_.set_valheim_path(path);
        cfg_.save();
    }
    if (sync_locked_) {
        _offer_update([this, path](const std::string&) { _start_play(path, false); });
        return;
    }
    _start_play(path, true);
}

void MainWindow::_start_play(const std::string& path, bool sync) {
    start(flows::flow_launcher(ctx(), {path}, sync, env_.game),
          guard([this](std::optional<std::optional<std::string>> r, std::exception_ptr e) {
              _after_play(std::move(r), e);
          }),
          WorldsUse::changes);
}

void MainWindow::_after_play(std::optional<std::optional<std::string>> result,
                             std::exception_ptr error) {
    if (error)
        _show_error("Algo falló", error);
    if (result && *result == std::optional<std::string>(flows::PLAY_UPDATE_REQUIRED)) {
        _offer_update([this](const std::string&) { refresh(); },
                      "Mientras jugabas salió una versión nueva del cliente, y para subir la "
                      "partida hay que actualizar. Al terminar se vuelve a abrir esta ventana "
                      "para que la subas.");
        return;
    }
    refresh();
}

std::optional<flows::WorldStatus> MainWindow::_selected_with_versions(
    const char* title, const std::function<std::string(const std::string& name)>& why) {
    if (_blocked())
        return std::nullopt;
    auto chosen = _selected();
    if (chosen && !has_latest(*chosen)) {
        ui::info(this, title, why(name_of(*chosen)));
        return std::nullopt;
    }
    return chosen;
}

void MainWindow::upload() {
    HandlerScope scope(*this);
    auto chosen = _selected_with_versions("Todavía no se puede subir", [this](const auto& name) {
        return "La primera versión de «" + name +
               "» la carga el admin desde el panel. Pasale la carpeta del mundo (" +
               native(cfg_.worlds_path() / config::utf8_path(name)) + ").";
    });
    if (!chosen)
        return;
    const std::string name = name_of(*chosen);
    auto c = ctx();
    const api::World world = chosen->world;
    auto flow = unless_game_open<std::string>(
        ui_,
        "Cerralo antes de tocar los mundos: Valheim guarda al salir y pisaría lo que hagas.",
        [c, world] { return flows::flow_upload(c, world); });
    start(std::move(flow),
          guard([this, name](std::optional<std::optional<std::string>> r, std::exception_ptr e) {
              if (r && !*r)
                  return;  // the game was open: nothing started
              if (e)
                  _show_error("No se pudo subir", e);
              else if (r && *r == std::optional<std::string>(flows::UPLOAD_UPLOADED))
                  ui::info(this, "Subida", "«" + name + "» ya está en el servidor.");
              refresh();
          }),
          WorldsUse::changes);
}

void MainWindow::download() {
    HandlerScope scope(*this);
    auto chosen = _selected_with_versions("Sin versiones", [](const auto& name) {
        return "El servidor todavía no tiene versiones de «" + name + "».";
    });
    if (!chosen)
        return;
    const std::string name = name_of(*chosen);
    const flows::StatusCode code = chosen->code;
    if (code == flows::StatusCode::synced) {
        ui::info(this, "Al día", "Ya tenés la última versión de «" + name + "».");
        return;
    }
    if (code == flows::StatusCode::local_changes || code == flows::StatusCode::conflict ||
        code == flows::StatusCode::untracked) {
        const std::string modified = chosen->local ? chosen->local->modified_label() : "—";
        if (!ui::confirm(
                this,
                version_changes_button(cfg_, env_.make_api, chosen->world, *chosen->world.latest()),
                "Tu copia tiene cambios",
                "Tu «" + name + "» tiene cambios que no están en el servidor (guardado el " +
                    modified +
                    ").\n\nSi bajás la del servidor, tu copia se mueve a "
                    "worlds_local_bkp.",
                "Bajar igual", "Cancelar"))
            return;
    }
    auto c = ctx();
    const api::World world = chosen->world;
    const api::Version latest = *world.latest();
    auto flow = unless_game_open<std::optional<std::string>>(
        ui_,
        "Cerralo antes de tocar los mundos: Valheim guarda al salir y pisaría lo que hagas.",
        [c, world, latest] { return flows::flow_download(c, world, latest); });
    start(std::move(flow),
          guard([this](std::optional<std::optional<std::optional<std::string>>> r,
                       std::exception_ptr e) {
              if (r && !*r)
                  return;
              if (e)
                  _show_error("No se pudo bajar", e);
              refresh();
          }),
          WorldsUse::changes);
}

void MainWindow::restore() {
    HandlerScope scope(*this);
    auto chosen = _selected();
    if (!chosen)
        return;
    // A name this PC refuses can have neither a copy nor backups here; the rule says why.
    try {
        local::check_world_name(name_of(*chosen));
    } catch (const local::WorldNameError& e) {
        ui::error(this, "No se pudo restaurar", e.what());
        return;
    }
    new RestoreDialog(*this, *chosen);
}

void MainWindow::open_worlds() {
    HandlerScope scope(*this);
    open_made(env_, cfg_.worlds_path());
}

void MainWindow::open_backups() {
    HandlerScope scope(*this);
    open_made(env_, cfg_.backup_path());
}

void MainWindow::settings() {
    HandlerScope scope(*this);
    if (!env_.edit_settings(this, cfg_, false))
        return;
    replace_api();
    _extras_settings_saved();
    refresh();
}

}  // namespace brm::ui
