// One play session: sync before play, the game, the session end and the upload offer.

#include <chrono>
#include <exception>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/log.h"
#include "sync/flows.h"
#include "sync/records.h"

namespace brm::flows {
namespace {

bool is_one_of(const std::string& code, std::initializer_list<const char*> codes) {
    for (const char* c : codes)
        if (code == c)
            return true;
    return false;
}

double now_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// "  • {name} (desde las {time})" per session, in the server's order.
std::string players_text(const std::vector<api::Record>& others) {
    std::string out;
    for (const auto& s : others) {
        if (!out.empty())
            out += "\n";
        out += "  • " + text_member(s, "name", "una sesión") + " (desde las " +
               _hhmm(text_member(s, "started_at", "una sesión")) + ")";
    }
    return out;
}

std::string outcome_text(const std::string& outcome) {
    if (outcome == UPLOAD_UPLOADED)
        return "subido ✔";
    if (outcome == UPLOAD_IDENTICAL)
        return "ya estaba igual";
    if (outcome == UPLOAD_CANCELLED)
        return "no se subió";
    if (outcome == UPLOAD_MISSING)
        return "no encontrado";
    return outcome;
}

// The worlds the game saved during play: touched at or after 5 s before the launch, and now
// different from what the server or the sync state knows.
std::vector<WorldStatus> changed_since(const std::vector<WorldStatus>& after, double launch) {
    std::vector<WorldStatus> out;
    for (const auto& s : after) {
        if (s.local && s.local->mtime >= launch - 5.0 &&
            is_one_of(s.code, {"local_changes", "conflict", "untracked"}))
            out.push_back(s);
    }
    return out;
}

std::string changed_text(const std::vector<WorldStatus>& changed) {
    std::string out;
    for (const auto& s : changed) {
        if (!out.empty())
            out += "\n";
        auto label = s.local->modified_label();
        out += "  • " + world_name(s.world) + " (guardado a las " +
               label.substr(label.size() >= 5 ? label.size() - 5 : 0) + ")";
    }
    return out;
}

}  // namespace

void _end_session(const Ctx& ctx) {
    try {
        ctx.api.session_end();
    } catch (const api::ApiError&) {
        log::get("brm.flows")
            ->warn("no se pudo avisar el cierre de sesión\n{}",
                   describe_error(std::current_exception()));
    }
}

Flow<void> _sync_before_play(Ctx ctx, WorldStatus s) {
    const auto& code = s.code;
    if (is_one_of(code, {"synced", "server_empty", "server_empty_local"}))
        co_return;
    const auto latest = *world_latest(s.world);
    if (is_one_of(code, {"missing", "server_newer"})) {
        (void)co_await flow_download(ctx, s.world, latest);
        co_return;
    }

    const auto name = world_name(s.world);
    const auto modified = s.local->modified_label();
    std::string message;
    Options options;
    std::string preferred;
    if (code == "local_changes") {
        message = "Tenés cambios en «" + name + "» que no subiste (guardado el " + modified +
                  ").\n\n¿Qué hago antes de abrir Valheim?";
        options = {{"skip", "Dejarlo como está"},
                   {"download", "Descartarlos y bajar la del servidor"},
                   {"upload", "Subir mis cambios"}};
        preferred = "upload";
    } else {
        const std::string origin =
            code == "conflict" ? "La jugaste desde la última vez que sincronizaste, y además "
                                 "alguien subió una versión nueva."
                               : "Tu copia no vino de este servidor.";
        message =
            "«" + name + "»: " + origin + "\n\n  • Tu copia: guardada el " + modified +
            "\n  • Servidor: " + local::fmt_stamp(text_member(latest, "stamp", "una versión")) +
            ", subida por " + text_member(latest, "uploaded_by", "una versión") +
            "\n\nLo más seguro es bajar la del servidor: la tuya queda en worlds_local_bkp.";
        options = {{"skip", "Dejarlo como está"},
                   {"upload", "Subir la mía"},
                   {"download", "Bajar la del servidor"}};
        preferred = "download";
    }

    auto answer =
        co_await ask([&] { return ctx.ui.choose(name, message, options, preferred, preferred); });
    if (answer == std::optional<std::string>("download"))
        (void)co_await flow_download(ctx, s.world, latest);
    else if (answer == std::optional<std::string>("upload"))
        (void)co_await flow_upload(ctx, s.world);
}

namespace {

// Starts the game and waits until it has closed, telling the window before and after; with
// `end_session` the server learns at once that the session is over, also when the game failed to
// start. Returns the launch time. A failure of the wait goes on after that clean-up.
Flow<double> run_game(Ctx ctx, std::vector<std::string> cmd, GameControl game, std::string shown,
                      bool end_session) {
    const double launch = now_seconds();
    co_await ask([&] { ctx.on_game(true); });
    std::exception_ptr failed;
    try {
        co_await work([&] { valheim::launch_and_wait(cmd, game.poll, game.sys); }, shown);
    } catch (...) {
        failed = std::current_exception();
    }
    // Directly on this thread, not as requests: nothing may come between the game and these.
    ctx.on_game(false);
    if (end_session)
        _end_session(ctx);
    if (failed)
        std::rethrow_exception(failed);
    co_return launch;
}

// The game with whatever is on this PC, nothing sent or fetched, after the user agreed.
Flow<std::optional<std::string>> play_unsynced(Ctx ctx, std::vector<std::string> cmd,
                                               GameControl game) {
    bool ok = co_await ask([&] {
        return ctx.ui.confirm(
            "Sin sincronizar",
            "Sin actualizar el cliente no se suben ni bajan partidas: vas a jugar con lo que "
            "tengas en tu PC y al cerrar no se sube nada.\n\n¿Abrir Valheim igual?",
            "Abrir Valheim", "Cancelar");
    });
    if (!ok)
        co_return PLAY_CANCELLED;
    (void)co_await run_game(ctx, cmd, game, "Valheim abierto (sin sincronizar).", false);
    co_return PLAY_OFFLINE;
}

// How the session began: online with the server's worlds, or offline by the user's choice.
struct Start {
    bool online = true;
    std::vector<api::Record> worlds;
};

// Fetches the worlds and announces the session, asking when the server cannot be reached and
// when somebody else is playing. nullopt: the user cancelled (a started session is ended).
Flow<std::optional<Start>> begin_session(Ctx ctx) {
    Start start;
    std::vector<api::Record> others;
    std::optional<std::string> unreachable;
    try {
        start.worlds = co_await work([&] { return ctx.api.worlds(); }, "Consultando el servidor…");
        others = co_await work([&] { return ctx.api.session_start(); });
    } catch (const api::ApiError& e) {
        unreachable = e.what();  // asked below: no co_await inside a handler
    }
    if (unreachable) {
        bool ok = co_await ask([&] {
            return ctx.ui.confirm("Sin conexión con el servidor",
                                  *unreachable + "\n\n¿Abrir Valheim igual, sin sincronizar?",
                                  "Abrir igual", "Cancelar");
        });
        if (!ok)
            co_return std::nullopt;
        co_return Start{false, {}};  // a list fetched before the failure is not used
    }

    if (!others.empty()) {
        bool ok = co_await ask([&] {
            return ctx.ui.confirm(
                "Ya hay alguien jugando",
                "Ahora está jugando:\n" + players_text(others) +
                    "\n\nSi te vas a unir a su partida, no hay problema. Si vas a hostear un "
                    "mundo que también está usando otro, van a quedar dos partidas distintas.",
                "Seguir", "Cancelar");
        });
        if (!ok) {
            co_await work([&] { _end_session(ctx); });
            co_return std::nullopt;
        }
    }
    co_return start;
}

// Brings every world up to date before play. A network or file-system failure stops it and asks
// whether to play anyway; false when the user declined (the session is then ended).
Flow<bool> sync_worlds(Ctx ctx, std::vector<api::Record> worlds) {
    std::optional<std::string> failure;
    try {
        auto statuses =
            co_await work([&] { return compute_all(ctx, worlds); }, "Revisando tus mundos…");
        for (const auto& s : statuses)
            co_await _sync_before_play(ctx, s);
    } catch (const api::ApiError& e) {
        failure = e.what();
    } catch (const FsError& e) {
        failure = e.what();
    }
    if (!failure)
        co_return true;
    bool ok = co_await ask([&] {
        return ctx.ui.confirm("No se pudo sincronizar", *failure + "\n\n¿Abrir Valheim igual?",
                              "Abrir igual", "Cancelar");
    });
    if (!ok)
        co_await work([&] { _end_session(ctx); });
    co_return ok;
}

// Offers to upload the worlds saved during play, uploads them one by one and sums it up.
Flow<void> offer_uploads(Ctx ctx, std::vector<WorldStatus> changed) {
    bool upload = co_await ask([&] {
        return ctx.ui.confirm("Valheim se cerró",
                              "Se guardaron cambios en:\n" + changed_text(changed) +
                                  "\n\n¿Los subo al servidor para que los tengan los demás?",
                              "Subir", "Ahora no");
    });
    if (!upload)
        co_return;

    std::string summary;
    for (const auto& s : changed) {
        std::string text;
        try {
            text = outcome_text(co_await flow_upload(ctx, s.world, true));
        } catch (const api::ApiError& e) {
            text = std::string("error: ") + e.what();  // the next world is still uploaded
        }
        if (!summary.empty())
            summary += "\n";
        summary += "  • " + world_name(s.world) + ": " + text;
    }
    co_await ask([&] { ctx.ui.info("Listo", summary); });
}

}  // namespace

Flow<std::optional<std::string>> flow_launcher(Ctx ctx, std::vector<std::string> cmd, bool sync,
                                               GameControl game) {
    // Listed on the UI thread before any request, within the listing's own time limit.
    if (valheim::is_running(game.sys)) {
        co_await ask([&] {
            ctx.ui.error("Valheim ya está abierto",
                         "Cerralo y volvé a abrirlo desde el acceso directo, así sincronizo antes "
                         "de jugar.");
        });
        co_return std::nullopt;
    }
    if (!sync)
        co_return co_await play_unsynced(ctx, cmd, game);

    auto start = co_await begin_session(ctx);
    if (!start)
        co_return std::nullopt;
    if (start->online && !(co_await sync_worlds(ctx, start->worlds)))
        co_return std::nullopt;

    co_await status("Abriendo Valheim…");
    const double launch = co_await run_game(
        ctx, cmd, game, "Valheim abierto. Cuando lo cierres te ofrezco subir la partida.",
        start->online);
    if (!start->online)
        co_return std::nullopt;
    if (ctx.api.update_available())
        co_return PLAY_UPDATE_REQUIRED;

    // The same world records as before the game: they are not fetched again.
    auto after =
        co_await work([&] { return compute_all(ctx, start->worlds); }, "Revisando qué cambió…");
    auto changed = changed_since(after, launch);
    if (!changed.empty())
        co_await offer_uploads(ctx, std::move(changed));
    co_return std::nullopt;
}

}  // namespace brm::flows
