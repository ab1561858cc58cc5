// One play session: sync before play, the game, the session end and the upload offer.

#include <chrono>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>
#include <vector>

#include "core/file_lock.h"
#include "core/log.h"
#include "sync/flows.h"
#include "sync/play_journal.h"
#include "sync/preview.h"

namespace brm::flows {
namespace {

bool is_one_of(StatusCode code, std::initializer_list<StatusCode> codes) {
    for (StatusCode c : codes)
        if (code == c)
            return true;
    return false;
}

double now_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// "  • {name} (desde las {time})" per session, in the server's order.
std::string players_text(const std::vector<api::Session>& others) {
    std::string out;
    for (const auto& s : others) {
        if (!out.empty())
            out += "\n";
        out += "  • " + s.name() + " (desde las " + _hhmm(s.started_at()) + ")";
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
            is_one_of(s.code,
                      {StatusCode::local_changes, StatusCode::conflict, StatusCode::untracked}))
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
        out += "  • " + s.world.name() + " (guardado a las " +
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
    // A refused name cannot be held here; the world table shows it, the others go on.
    if (is_one_of(code, {StatusCode::synced, StatusCode::server_empty,
                         StatusCode::server_empty_local, StatusCode::bad_name}))
        co_return;
    const auto latest = *s.world.latest();
    if (is_one_of(code, {StatusCode::missing, StatusCode::server_newer})) {
        (void)co_await flow_download(ctx, s.world, latest);
        co_return;
    }

    const auto name = s.world.name();
    const auto modified = s.local->modified_label();
    std::string message;
    Options options;
    std::string preferred;
    if (code == StatusCode::local_changes) {
        message = "Tenés cambios en «" + name + "» que no subiste (guardado el " + modified +
                  ").\n\n¿Qué hago antes de abrir Valheim?";
        options = {{"skip", "Dejarlo como está"},
                   {"download", "Descartarlos y bajar la del servidor"},
                   {"upload", "Subir mis cambios"}};
        preferred = "upload";
    } else {
        const std::string origin =
            code == StatusCode::conflict
                ? "La jugaste desde la última vez que sincronizaste, y además "
                  "alguien subió una versión nueva."
                : "Tu copia no vino de este servidor.";
        message = "«" + name + "»: " + origin + "\n\n  • Tu copia: guardada el " + modified +
                  "\n  • Servidor: " + local::fmt_stamp(latest.stamp()) + ", subida por " +
                  latest.uploaded_by() +
                  "\n\nLo más seguro es bajar la del servidor: la tuya queda en worlds_local_bkp.";
        options = {{"skip", "Dejarlo como está"},
                   {"upload", "Subir la mía"},
                   {"download", "Bajar la del servidor"}};
        preferred = "download";
    }

    auto answer = co_await ask([&] {
        return choose_replacing(ctx, s.world, latest, name, message, options, preferred);
    });
    if (answer == std::optional<std::string>("download"))
        (void)co_await flow_download(ctx, s.world, latest);
    else if (answer == std::optional<std::string>("upload"))
        (void)co_await flow_upload(ctx, s.world);
}

namespace {

// Starts the game and waits until it has closed, telling the window before and after; with
// `end_session` the server learns at once that the session is over, also when the game failed to
// start. A failure of the wait goes on after that clean-up.
Flow<void> run_game(Ctx ctx, std::vector<std::string> cmd, GameControl game, std::string shown,
                    bool end_session) {
    std::exception_ptr failed;
    try {
        co_await ask([&] { ctx.on_game(true); });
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
}

// Ends the session on a way out that gives up with an error of its own: every failure of the
// end is only logged, so that the original error is the one that goes on.
void end_session_quietly(const Ctx& ctx) {
    try {
        _end_session(ctx);
    } catch (...) {
        log::get("brm.flows")
            ->warn("no se pudo avisar el cierre de sesión\n{}",
                   describe_error(std::current_exception()));
    }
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
    co_await run_game(ctx, cmd, game, "Valheim abierto (sin sincronizar).", false);
    co_return PLAY_OFFLINE;
}

// How the session began: online with the server's worlds, or offline by the user's choice.
struct Start {
    bool online = true;
    std::vector<api::World> worlds;
};

// Fetches the worlds and announces the session, asking when the server cannot be reached and
// when somebody else is playing. nullopt: the user cancelled (a started session is ended).
// `opened` tells the caller whether the server holds a session of ours when this ends, also
// when it ends with an error.
Flow<std::optional<Start>> begin_session(Ctx ctx, bool* opened) {
    Start start;
    std::vector<api::Session> others;
    std::optional<std::string> unreachable;
    try {
        start.worlds = co_await work([&] { return ctx.api.worlds(); }, "Consultando el servidor…");
        // A malformed answer comes after the server opened the session: it is ours to end.
        *opened = true;
        others = co_await work([&] { return ctx.api.session_start(); });
    } catch (const api::ApiError& e) {
        *opened = false;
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
            *opened = false;
            co_return std::nullopt;
        }
    }
    co_return start;
}

// Brings every world up to date before play. A network or file-system failure stops it and asks
// whether to play anyway; false when the user declined (the session is then ended).
Flow<bool> sync_worlds(Ctx ctx, std::vector<api::World> worlds, bool* opened) {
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
    if (!ok) {
        co_await work([&] { _end_session(ctx); });
        *opened = false;
    }
    co_return ok;
}

// Offers to upload the worlds saved during play, uploads them one by one and sums it up.
Flow<void> offer_uploads(Ctx ctx, std::vector<WorldStatus> changed) {
    // A confirmation in all but its accent: the focus stays on "Ahora no", and the accent
    // goes with it, so the button drawn as the answer is the one Return presses.
    bool upload = co_await ask([&] {
        return ctx.ui.choose("Valheim se cerró",
                             "Se guardaron cambios en:\n" + changed_text(changed) +
                                 "\n\n¿Los subo al servidor para que los tengan los demás?",
                             {{"cancel", "Ahora no"}, {"ok", "Subir"}}, "cancel",
                             "cancel") == std::optional<std::string>("ok");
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
        summary += "  • " + s.world.name() + ": " + text;
    }
    co_await ask([&] { ctx.ui.info("Listo", summary); });
}

// After the game on the online path: "update_required" when the server announced a newer
// client; otherwise classifies `worlds` again and offers the upload of those saved since
// `launch`.
Flow<std::optional<std::string>> after_game(Ctx ctx, std::vector<api::World> worlds,
                                            double launch) {
    if (ctx.api.update_available())
        co_return std::string(PLAY_UPDATE_REQUIRED);
    auto after = co_await work([&] { return compute_all(ctx, worlds); }, "Revisando qué cambió…");
    auto changed = changed_since(after, launch);
    if (!changed.empty())
        co_await offer_uploads(ctx, std::move(changed));
    co_return std::nullopt;
}

// The journal of the session about to start: the server, and what this PC had of each world
// after the sync before play.
PlayJournal journal_of(const Ctx& ctx, const std::vector<api::World>& worlds, double launch) {
    PlayJournal j;
    j.server = ctx.api.base();
    j.launched_at = launch;
    for (const auto& w : worlds) {
        JournalWorld jw{w.id(), w.name(), {}, {}};
        if (auto saved = ctx.state.get(jw.id)) {
            jw.stamp = saved->stamp;
            jw.content_sha256 = saved->content_sha256;
        }
        j.worlds.push_back(std::move(jw));
    }
    return j;
}

// Takes the play lock and writes the journal. Best effort: a client that cannot keep a journal
// still plays, it only cannot catch up should it die during the game. nullopt when no journal
// was written (another client of ours holds the lock, or the write failed).
std::optional<config::FileLock> start_journal(const Ctx& ctx, const std::vector<api::World>& worlds,
                                              double launch) {
    auto logger = log::get("brm.flows");
    try {
        auto lock = config::FileLock::try_acquire(play_lock_path(ctx));
        if (!lock) {
            logger->warn(
                "Otra ventana del cliente tiene una partida en curso; esta no lleva "
                "registro de la suya.");
            return std::nullopt;
        }
        write_journal(journal_path(ctx), journal_of(ctx, worlds, launch));
        return lock;
    } catch (...) {
        logger->warn("No se pudo escribir el registro de la partida\n{}",
                     describe_error(std::current_exception()));
        return std::nullopt;
    }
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

    // Every way out before the game that is an error of its own ends a session we opened, so
    // nobody else sees "Ya hay alguien jugando" for hours; then the error goes on.
    bool opened = false;
    std::optional<Start> start;
    std::exception_ptr failed;
    try {
        start = co_await begin_session(ctx, &opened);
        if (!start)
            co_return std::nullopt;
        if (start->online && !(co_await sync_worlds(ctx, start->worlds, &opened)))
            co_return std::nullopt;
        co_await status("Abriendo Valheim…");
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) {
        if (opened)
            co_await work([&] { end_session_quietly(ctx); });
        std::rethrow_exception(failed);
    }

    const double launch = now_seconds();
    std::optional<config::FileLock> lock;
    if (start->online)
        lock = start_journal(ctx, start->worlds, launch);
    std::optional<std::string> result;
    try {
        co_await run_game(ctx, cmd, game,
                          "Valheim abierto. Cuando lo cierres te ofrezco subir la partida.",
                          start->online);
        // The same world records as before the game: they are not fetched again.
        if (start->online)
            result = co_await after_game(ctx, start->worlds, launch);
    } catch (...) {
        failed = std::current_exception();
    }
    // The session has ended and its changes were offered (or the flow failed, which the window
    // shows): nothing is left to catch up.
    if (lock)
        remove_journal(journal_path(ctx));
    if (failed)
        std::rethrow_exception(failed);
    co_return result;
}

Flow<std::optional<std::string>> flow_catch_up(Ctx ctx, GameControl game) {
    const auto path = journal_path(ctx);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        co_return std::nullopt;
    auto logger = log::get("brm.flows");
    // Taken for the whole catch-up, so that two clients starting at once never both offer.
    std::optional<config::FileLock> lock;
    try {
        lock = config::FileLock::try_acquire(play_lock_path(ctx));
    } catch (const FsError& e) {
        logger->warn("No se pudo poner al día la partida anterior: {}", e.what());
        co_return std::nullopt;
    }
    if (!lock)
        co_return std::nullopt;  // a play session of ours runs in another client
    auto journal = read_journal(path);
    if (!journal) {
        logger->warn("El registro de la partida anterior no se pudo leer; se descarta.");
        remove_journal(path);
        co_return std::nullopt;
    }
    // The game outlived the client: its session is still real and its saves are still to come.
    if (valheim::is_running(game.sys)) {
        logger->info("Valheim sigue abierto desde la partida anterior; la pongo al día más tarde.");
        co_return std::nullopt;
    }
    if (journal->server != ctx.api.base()) {
        logger->warn("La partida anterior era con otro servidor ({}); no la pongo al día.",
                     journal->server);
        remove_journal(path);
        co_return std::nullopt;
    }
    logger->info("Pongo al día la partida anterior, que no terminó en este cliente.");

    std::vector<api::World> worlds;
    std::optional<std::string> result;
    std::exception_ptr failed;
    bool unreachable = false;
    try {
        if (journal->session_open)
            co_await work([&] { _end_session(ctx); }, "Cerrando la partida anterior…");
        auto listed = co_await work([&] { return ctx.api.worlds(); }, "Consultando el servidor…");
        // Only the worlds of that session, in the server's order.
        for (const auto& w : listed) {
            const auto id = w.id();
            for (const auto& jw : journal->worlds)
                if (jw.id == id)
                    worlds.push_back(w);
        }
        result = co_await after_game(ctx, worlds, journal->launched_at);
    } catch (const api::ApiError& e) {
        // Kept for the next start: the offer can only be made with the server.
        unreachable = true;
        logger->warn("No se pudo poner al día la partida anterior: {}", e.what());
    } catch (...) {
        failed = std::current_exception();
    }
    if (!unreachable)
        remove_journal(path);
    if (failed)
        std::rethrow_exception(failed);
    co_return result;
}

void leave_running_session(const Ctx& ctx) {
    const auto path = journal_path(ctx);
    auto journal = read_journal(path);
    end_session_quietly(ctx);
    // Still there for the next start, which offers what the game saves from here on.
    if (journal) {
        journal->session_open = false;
        try {
            write_journal(path, *journal);
        } catch (...) {
            log::get("brm.flows")
                ->warn("No se pudo escribir el registro de la partida\n{}",
                       describe_error(std::current_exception()));
        }
    }
}

}  // namespace brm::flows
