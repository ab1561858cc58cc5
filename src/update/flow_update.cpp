// The update flow: check on a worker, offer on the user-interface thread, install on a worker.
#include "core/errors.h"
#include "core/log.h"
#include "server/api.h"
#include "update/info.h"
#include "update/updater.h"

namespace brm::updater {
namespace {

// Written and read on the user-interface thread only.
std::optional<std::string>& offered() {
    static std::optional<std::string> value;
    return value;
}

}  // namespace

std::optional<std::string> offered_version() {
    return offered();
}

flows::Flow<std::string> flow_update(std::string server_url, flows::Dialogs& ui,
                                     std::vector<std::string> argv, bool relaunch,
                                     std::optional<std::string> reason, Self self) {
    if (!self.can_update)
        co_return std::string(NONE);

    auto info = co_await flows::work([&] { return check(server_url); },
                                     std::string("Buscando actualizaciones…"));
    if (!info)
        co_return std::string(NONE);
    const std::string version = detail::text_member(*info, "version").value_or("");
    offered() = version;

    auto answer = co_await flows::ask([&] {
        return ui.choose("Actualización del cliente", update_message(*info, VERSION, reason),
                         {{"later", "Recordarme luego"}, {"update", "Aceptar"}},
                         std::string("update"), std::string("update"));
    });
    if (answer != "update") {
        log::get("brm.updater")->info("actualización a {} pospuesta por el usuario", version);
        co_return std::string(LATER);
    }

    // co_await is not allowed inside a handler: keep the error and ask after the try.
    std::exception_ptr failure;
    std::string message;
    try {
        co_await flows::work(
            [&] { return apply(*info, server_url, argv, self.exe, relaunch, self); },
            "Actualizando a la versión " + version + "…");
    } catch (const api::ApiError& e) {
        failure = std::current_exception();
        message = e.what();
    } catch (const FsError& e) {
        failure = std::current_exception();
        message = e.what();
    }
    if (!failure)
        co_return std::string(UPDATED);

    log::error_with_cause(*log::get("brm.updater"), "falló la actualización a " + version, failure);
    const std::string text = "No se pudo instalar la versión " + version + " (" + message +
                             ").\n\nSigue abierta la " + std::string(VERSION) +
                             ", pero sin subir ni bajar partidas. Bajá el instalador de\n" +
                             detail::server_root(server_url) + "/descargar";
    co_await flows::ask([&] { ui.error("No se pudo actualizar", text); });
    co_return std::string(FAILED);
}

}  // namespace brm::updater
