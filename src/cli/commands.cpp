#include "cli/commands.h"

#include <ostream>
#include <type_traits>

#include "cli/command_table.h"
#include "cli/console_loop.h"
#include "cli/output.h"
#include "core/text.h"
#include "store/backups.h"
#include "store/content.h"
#include "sync/flows.h"
#include "sync/progress.h"
#include "sync/runner.h"

namespace brm::cli {
namespace {

using flows::Flow;

constexpr const char* GAME_OPEN_TITLE = "Valheim está abierto";

// A flow of one Work step, so that a single slow call shows its status like the flows' own.
template <class F>
Flow<std::invoke_result_t<F&>> one_step(F fn, std::string text) {
    co_return co_await flows::work(std::move(fn), std::move(text));
}

// Runs `flow` to its end on a Runner of its own driven from here, as a window runs it: each
// Work on a worker thread, the status line with the running Work's figures, and a stop asked
// for with Ctrl-C passed on as the Runner's cancel. The status line is cleared afterwards.
template <class T>
T drive(CommandRun& run, Flow<T> flow) {
    ConsoleLoop loop;
    std::string status;
    flows::Runner runner(
        loop,
        [&](const std::string& text) {
            status = text;
            run.on_status(text);
        },
        {},
        [&](const std::optional<flows::Progress>& p) {
            run.on_figures(flows::status_line(status, p));
        });
    bool finished = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, char, T>> result;  // no void optional
    if constexpr (std::is_void_v<T>) {
        runner.start(std::move(flow), [&](std::exception_ptr e) {
            error = e;
            finished = true;
        });
    } else {
        runner.start(std::move(flow), [&](std::optional<T> r, std::exception_ptr e) {
            result = std::move(r);
            error = e;
            finished = true;
        });
    }
    bool cancelled = false;
    loop.run_until([&] { return finished; },
                   [&] {
                       if (!cancelled && run.stop_asked && run.stop_asked())
                           cancelled = runner.cancel();
                   });
    if (error) {
        run.flow_error_logged = true;
        std::rethrow_exception(error);
    }
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

flows::Ctx ctx_of(CommandRun& run) {
    flows::Ctx ctx{run.cfg, run.state, *run.api, run.ui};
    ctx.take_turn = run.take_turn;
    return ctx;
}

api::Api& need_server(CommandRun& run) {
    if (!run.cfg.is_complete())
        throw CommandError(Exit::not_configured, "Sin configurar",
                           "Falta configurar el servidor y el token: abrí Brasmere y tocá "
                           "«Configurar», o usá: brasmere configurar SERVIDOR");
    if (!run.api)
        run.api = std::make_unique<api::Api>(run.cfg.server_url(), run.cfg.token());
    return *run.api;
}

std::string name_of(const api::World& world) {
    return world.shown().name;
}

// The world the server lists under `name`: the exact name, else the only one whose name
// differs from it in letter case alone.
api::World find_world(CommandRun& run, const std::string& name) {
    api::Api& server = need_server(run);
    const auto worlds =
        drive(run, one_step([&server] { return server.worlds(); }, "Consultando el servidor…"));
    const api::World* folded = nullptr;
    int folded_count = 0;
    for (const auto& w : worlds) {
        if (name_of(w) == name)
            return w;
        if (ascii_lower(name_of(w)) == ascii_lower(name)) {
            folded = &w;
            ++folded_count;
        }
    }
    if (folded_count == 1)
        return *folded;
    throw CommandError(Exit::not_found, "No encuentro el mundo",
                       "El servidor no tiene un mundo «" + name + "» que puedas ver.");
}

std::optional<api::Version> latest_of(const api::World& world) {
    return world.shown().latest;
}

// Uploads and downloads wait for the newer client that the server announced.
void require_current_client(CommandRun& run) {
    if (!run.api->update_available())
        return;
    throw CommandError(Exit::update_required, "Actualizá el cliente",
                       "Hay una versión nueva del cliente (" + run.api->latest_client().value() +
                           "). Hasta que la instales no se sube ni se baja: abrí Brasmere para "
                           "actualizarlo, o bajala de " +
                           trim(run.cfg.server_url()) + "/descargar.");
}

void require_game_closed(CommandRun& run, const std::string& message) {
    if (run.game_running && run.game_running())
        throw CommandError(Exit::game_open, GAME_OPEN_TITLE, message);
}

[[noreturn]] void cancelled(const std::string& message) {
    throw CommandError(Exit::cancelled, "Cancelado", message);
}

void print_json(CommandRun& run, const nlohmann::ordered_json& doc) {
    run.out << doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

Exit status(CommandRun& run) {
    api::Api& server = need_server(run);
    const auto result = drive(run, flows::flow_refresh(ctx_of(run)));
    const auto newer =
        server.update_available() ? server.latest_client() : std::optional<std::string>();
    if (run.inv.json)
        print_json(run, status_json(result, trim(run.cfg.server_url()), newer));
    else
        run.out << status_table(result, trim(run.cfg.server_url()), newer);
    return Exit::ok;
}

Exit upload(CommandRun& run) {
    const api::World world = find_world(run, run.inv.operands[0]);
    const std::string name = name_of(world);
    require_current_client(run);
    if (!latest_of(world))
        throw CommandError(Exit::not_found, "Todavía no se puede subir",
                           "La primera versión de «" + name +
                               "» la carga el admin desde el panel. Pasale la carpeta del mundo "
                               "(" +
                               path_text(run.cfg.worlds_path() / config::utf8_path(name)) + ").");
    require_game_closed(run,
                        "Cerralo antes de tocar los mundos: Valheim guarda al salir y pisaría lo "
                        "que hagas.");
    const std::string outcome = drive(run, flows::flow_upload(ctx_of(run), world));
    if (outcome == flows::UPLOAD_UPLOADED)
        run.out << "«" << name << "» ya está en el servidor.\n";
    if (outcome == flows::UPLOAD_CANCELLED)
        cancelled("No se subió «" + name + "».");
    // The flow has said why already ("No encuentro el mundo").
    return outcome == flows::UPLOAD_MISSING ? Exit::not_found : Exit::ok;
}

Exit download(CommandRun& run) {
    const api::World world = find_world(run, run.inv.operands[0]);
    const std::string name = name_of(world);
    require_current_client(run);
    const auto latest = latest_of(world);
    if (!latest)
        throw CommandError(Exit::not_found, "Sin versiones",
                           "El servidor todavía no tiene versiones de «" + name + "».");
    flows::Ctx ctx = ctx_of(run);
    const auto now = drive(
        run, one_step([&] { return flows::world_status(ctx, world); }, "Revisando tus mundos…"));
    if (now.code == flows::StatusCode::synced) {
        run.out << "Ya tenés la última versión de «" << name << "».\n";
        return Exit::ok;
    }
    if (now.code == flows::StatusCode::local_changes || now.code == flows::StatusCode::conflict ||
        now.code == flows::StatusCode::untracked) {
        const bool go = run.ui.confirm(
            "Tu copia tiene cambios",
            "Tu «" + name + "» tiene cambios que no están en el servidor (guardado el " +
                now.local->modified_label() +
                ").\n\nSi bajás la del servidor, tu copia se mueve a worlds_local_bkp.",
            "Bajar igual", "Cancelar");
        if (!go)
            cancelled("No se bajó «" + name + "».");
    }
    require_game_closed(run,
                        "Cerralo antes de tocar los mundos: Valheim guarda al salir y pisaría lo "
                        "que hagas.");
    const auto label = drive(run, flows::flow_download(ctx, world, *latest));
    run.out << "«" << name << "» quedó en la versión " << latest->shown().stamp << ".";
    if (label)
        run.out << " Tu copia anterior está en el backup " << *label << ".";
    run.out << "\n";
    return Exit::ok;
}

std::vector<api::Version> versions_of(CommandRun& run, const api::World& world) {
    const std::int64_t id = world.id();
    api::Api& server = *run.api;
    return drive(run,
                 one_step([&server, id] { return server.versions(id); }, "Trayendo versiones…"));
}

// The world's name after the naming rule: a name this PC refuses is a usage error.
void check_name(const std::string& name) {
    try {
        local::check_world_name(name);
    } catch (const local::WorldNameError& e) {
        throw CommandError(Exit::usage, "Línea de comandos", e.what());
    }
}

std::optional<api::World> world_from_state(CommandRun& run, const std::string& name);

// Whether a world of this name exists for this PC: it is in the worlds folder, the sync state
// knows it, or the server lists it. Throws CommandError (Exit::not_found) when none does, or
// when the server that could tell cannot be asked.
void require_known_world(CommandRun& run, const std::string& name) {
    if (!local::_present(run.cfg.worlds_path(), name).empty() || world_from_state(run, name))
        return;
    const std::string here = "No hay backups de «" + name + "» en esta PC, ni una copia del mundo";
    if (!run.cfg.is_complete())
        throw CommandError(Exit::not_found, "No encuentro el mundo", here + ".");
    try {
        find_world(run, name);
    } catch (const api::ApiError& e) {
        throw CommandError(Exit::not_found, "No encuentro el mundo",
                           here + ", y no pude preguntarle al servidor si lo tiene.\n" + e.what());
    }
}

Exit backups(CommandRun& run) {
    if (run.inv.server) {
        const api::World world = find_world(run, run.inv.operands[0]);
        const auto versions = versions_of(run, world);
        if (run.inv.json)
            print_json(run, versions_json(name_of(world), versions));
        else
            run.out << versions_table(name_of(world), versions);
        return Exit::ok;
    }
    // The backups are on this PC: the server is asked only about a name this PC never saw.
    const std::string& name = run.inv.operands[0];
    check_name(name);
    const auto list = local::list_backups(run.cfg, name);
    if (list.empty())
        require_known_world(run, name);
    if (run.inv.json)
        print_json(run, backups_json(name, list));
    else
        run.out << backups_table(name, list);
    return Exit::ok;
}

// The backup `label` of world `name` on this PC; CommandError (Exit::not_found) naming the
// command that lists them when there is none.
local::Backup local_backup(CommandRun& run, const std::string& name, const std::string& label) {
    const auto list = local::list_backups(run.cfg, name);
    const auto it = std::find_if(list.begin(), list.end(),
                                 [&](const local::Backup& b) { return b.label == label; });
    if (it == list.end())
        throw CommandError(Exit::not_found, "No encuentro el backup",
                           "No hay un backup «" + label + "» de «" + name +
                               "» en esta PC. Los que hay: brasmere backups " + name);
    return *it;
}

// fijar / soltar: the backup ETIQUETA of NOMBRE kept forever by pruning, or counted again.
Exit pin(CommandRun& run, bool pinned) {
    const std::string& name = run.inv.operands[0];
    const std::string& label = run.inv.operands[1];
    check_name(name);
    const local::Backup backup = local_backup(run, name, label);
    const std::string which = "El backup " + label + " de «" + name + "»";
    if (backup.pinned == pinned) {
        run.out << which << (pinned ? " ya se conservaba siempre.\n" : " no estaba fijado.\n");
        return Exit::ok;
    }
    local::set_pinned(run.cfg, backup, pinned);
    if (pinned)
        run.out << which << " se conserva siempre: la limpieza no lo borra.\n";
    else
        run.out << which << " ya no se conserva siempre: vuelve a contar para la limpieza.\n";
    return Exit::ok;
}

// The world as this PC's sync state knows it ({id, name}), for a server that cannot be reached.
std::optional<api::World> world_from_state(CommandRun& run, const std::string& name) {
    const auto worlds = run.state.worlds();  // a copy: items() must not outlive it
    for (const auto& [key, value] : worlds.items()) {
        std::int64_t id = 0;
        try {
            id = std::stoll(key);
        } catch (const std::exception&) {
            continue;
        }
        const auto entry = run.state.get(id);
        if (entry && ascii_lower(entry->name) == ascii_lower(name))
            return api::Record{{"id", id}, {"name", entry->name}};
    }
    return std::nullopt;
}

// The world to restore. A local backup needs no server: when it cannot be reached, the world
// this PC already synced under that name will do.
api::World world_to_restore(CommandRun& run, const std::string& name) {
    try {
        return find_world(run, name);
    } catch (const api::ApiError& e) {
        auto known = run.inv.server || e.status() ? std::nullopt : world_from_state(run, name);
        if (!known)
            throw;
        run.ui.info("Sin conexión", std::string(e.what()) +
                                        "\n\nSigo con lo que esta PC sabe de «" +
                                        known->shown().name + "».");
        return *known;
    }
}

Exit restore(CommandRun& run) {
    const api::World world = world_to_restore(run, run.inv.operands[0]);
    const std::string name = name_of(world);
    const std::string& label = run.inv.operands[1];
    flows::Ctx ctx = ctx_of(run);
    if (run.inv.server) {
        require_current_client(run);
        const auto versions = versions_of(run, world);
        const auto it = std::find_if(versions.begin(), versions.end(), [&](const api::Version& v) {
            return v.shown().stamp == label;
        });
        if (it == versions.end())
            throw CommandError(Exit::not_found, "No encuentro la versión",
                               "El servidor no tiene la versión «" + label + "» de «" + name +
                                   "». Las que hay: brasmere backups --servidor " + name);
        require_game_closed(run, "Cerralo antes de restaurar: al salir guardaría encima.");
        drive(run, flows::flow_download(ctx, world, *it, "restore"));
    } else {
        const local::Backup backup = local_backup(run, name, label);
        require_game_closed(run, "Cerralo antes de restaurar: al salir guardaría encima.");
        drive(run, flows::flow_restore_backup(ctx, world, backup));
    }
    run.out << "«" << name << "» quedó en la versión elegida.\n";
    return Exit::ok;
}

// As the settings dialog's "Probar y guardar": the address gets "http://" when it has no
// scheme, the connection is tested, and a failed test saves only when the player says so.
Exit configure(CommandRun& run) {
    std::string server = trim(run.inv.operands[0]);
    const std::string token = run.read_token ? trim(run.read_token()) : std::string();
    if (server.empty() || token.empty())
        throw CommandError(Exit::usage, "Faltan datos", "Completá el servidor y el token.");
    server = api::with_scheme(std::move(server));
    std::optional<api::Identity> me;
    try {
        api::Api test(server, token, 10);
        me = drive(run, one_step([&test] { return test.me(); }, "Conectando…"));
    } catch (const api::ApiError& e) {
        // Without anyone to answer, the failure itself is the outcome: its message says why
        // (token refused, server away) and its exit status tells a script the same.
        if (!run.can_ask ||
            !run.ui.confirm("No pude conectar", std::string(e.what()) + "\n\n¿Guardar igual?",
                            "Guardar igual", "Revisar"))
            throw;
    }
    run.cfg.set_server_url(server);
    run.cfg.set_token(token);
    run.cfg.save();
    if (const auto file = run.token_in_file())
        run.ui.info("Token en un archivo",
                    "Ningún almacén de credenciales del sistema respondió: el token quedó en el "
                    "archivo «" +
                        path_text(*file) + "», que solo tu usuario puede leer.");
    if (me)
        run.out << "Hola, " << me->name() << ". Quedó todo listo.\n";
    return Exit::ok;
}

// The rows of command_table.h, in the order of the help.
constexpr Command COMMANDS[] = {
    {.name = "estado",
     .json = true,
     .synopsis = "estado",
     .help = "tus mundos frente al servidor, y quién está jugando",
     .run = status},
    {.name = "subir",
     .operands = 1,
     .replace = true,
     .changes_worlds = true,
     .synopsis = "subir NOMBRE",
     .help = "sube tu copia de NOMBRE como versión nueva",
     .failure_title = "No se pudo subir",
     .run = upload},
    {.name = "bajar",
     .operands = 1,
     .replace = true,
     .changes_worlds = true,
     .synopsis = "bajar NOMBRE",
     .help = "baja la última versión de NOMBRE (tu copia pasa a los backups)",
     .failure_title = "No se pudo bajar",
     .run = download},
    {.name = "backups",
     .operands = 1,
     .json = true,
     .server = true,
     .synopsis = "backups NOMBRE",
     .help = "los backups de NOMBRE en esta PC (con --servidor, sus versiones)",
     .failure_title = "No se pudieron leer los backups",
     .run = backups},
    {.name = "restaurar",
     .operands = 2,
     .server = true,
     .changes_worlds = true,
     .synopsis = "restaurar NOMBRE ETIQUETA",
     .help = "vuelve NOMBRE al backup ETIQUETA (con --servidor, a esa versión)",
     .failure_title = "No se pudo restaurar",
     .run = restore},
    {.name = "fijar",
     .operands = 2,
     .synopsis = "fijar NOMBRE ETIQUETA",
     .help = "conserva siempre el backup ETIQUETA: la limpieza no lo borra",
     .run = [](CommandRun& run) { return pin(run, true); }},
    {.name = "soltar",
     .operands = 2,
     .synopsis = "soltar NOMBRE ETIQUETA",
     .help = "ya no conserva el backup ETIQUETA: vuelve a contar para la limpieza",
     .run = [](CommandRun& run) { return pin(run, false); }},
    {.name = "configurar",
     .operands = 1,
     .synopsis = "configurar SERVIDOR",
     .help = "prueba y guarda el servidor y el token (leído de la entrada)",
     .failure_title = "No se guardó la configuración",
     .run = configure},
};

}  // namespace

std::span<const Command> commands() {
    return COMMANDS;
}

const Command* find_command(std::string_view name) {
    for (const Command& c : COMMANDS) {
        if (name == c.name)
            return &c;
    }
    return nullptr;
}

Exit run_command(CommandRun& run) {
    const Command* command = find_command(run.inv.command);
    if (!command)
        throw CommandError(Exit::usage, "Línea de comandos",
                           "No conozco el comando «" + run.inv.command + "».");
    return command->run(run);
}

}  // namespace brm::cli
