#include "cli/app.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <istream>
#include <ostream>

#include "cli/args.h"
#include "cli/command_table.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/progress_line.h"
#include "cli/terminal_dialogs.h"
#include "core/config.h"
#include "core/log.h"
#include "core/startup.h"
#include "core/worlds_lock.h"
#include "core/versions.h"

namespace brm::cli {
namespace {

// Prints the error `command` ended with and logs it; returns its exit status.
// `logged`: the flow's Runner has logged the error already.
Exit report(std::exception_ptr error, const Command& command, std::ostream& err, bool logged) {
    const Exit exit = exit_for(error);
    auto logger = log::get("brm.cli");
    try {
        std::rethrow_exception(error);
    } catch (const CommandError& e) {
        logger->info("{}: {}", e.title(), e.what());
        err << "⚠ " << e.title() << "\n" << e.what() << "\n";
    } catch (const Cancelled& e) {
        err << e.what() << "\n";
    } catch (const std::exception& e) {
        if (!logged)
            log::error_with_cause(*logger, "comando terminó con error", error);
        err << "⚠ " << command.failure_title << "\n" << e.what() << "\n";
        if (exit == Exit::unexpected)
            err << "\nDetalle en " << path_text(config::LOG_PATH()) << "\n";
    } catch (...) {
        log::error_with_cause(*logger, "comando terminó con error", error);
        err << "⚠ " << command.failure_title << "\nerror desconocido\n";
    }
    return exit;
}

// The application folder and the log; false (after saying why) when either cannot be made.
bool open_log(std::ostream& err) {
    std::error_code ec;
    std::filesystem::create_directories(config::APP_DIR(), ec);
    try {
        throw_if(ec, "No se pudo crear la carpeta", config::APP_DIR());
        log::open(config::LOG_PATH());
        return true;
    } catch (const std::exception& e) {
        err << "⚠ No se pudo empezar\n" << e.what() << "\n";
        return false;
    }
}

std::atomic<bool> stop_asked{false};
// The command runs and looks at stop_asked before and during each flow; false while the
// program waits where nothing looks (the wait for the worlds, a line typed on the terminal).
std::atomic<bool> stoppable{false};

// The first Ctrl-C while the command can stop cleanly asks it to stop and says so; the next
// one, or the first while nothing would look at it, ends the program at once with
// Exit::interrupted. Only async-signal-safe calls here.
void on_interrupt(int) {
    if (!stoppable.load() || stop_asked.exchange(true))
        std::_Exit(static_cast<int>(Exit::interrupted));
    static constexpr char NOTE[] = "\nDeteniendo… (otro Ctrl-C corta en el acto)\n";
    write_err_now(NOTE, sizeof NOTE - 1);
    std::signal(SIGINT, on_interrupt);  // Windows resets the handler before each call
}

void install_stop_handler() {
    stop_asked.store(false);
    stoppable.store(false);
    std::signal(SIGINT, on_interrupt);
}

Answering answering_for(const Invocation& inv, const Io& io) {
    if (inv.defaults)
        return inv.replace ? Answering::replacing : Answering::defaults;
    return io.in_terminal ? Answering::terminal : Answering::refuse;
}

}  // namespace

int run_main(const std::vector<std::string>& args, Io io, const Platform& platform) {
    Invocation inv;
    try {
        inv = parse_args(args);
    } catch (const CommandError& e) {
        io.err << usage_line() << "\nbrasmere: " << e.what() << "\n";
        return static_cast<int>(Exit::usage);
    }
    if (inv.help) {
        io.out << help_text();
        return static_cast<int>(Exit::ok);
    }
    if (inv.version) {
        io.out << "brasmere " << VERSION << "\n";
        return static_cast<int>(Exit::ok);
    }
    // parse_args refused every name without a row.
    const Command& command = *find_command(inv.command);
    if (!open_log(io.err))
        return static_cast<int>(Exit::unexpected);
    log::get("brm")->info("brasmere {} {}", VERSION, startup::render_arguments(args));

    ProgressLine progress(io.err, io.err_terminal);
    TerminalDialogs ui(
        io.in, io.err, answering_for(inv, io), [&progress] { progress.clear(); },
        [](bool reading) { stoppable.store(!reading); });
    Exit exit = Exit::ok;
    bool logged = false;
    install_stop_handler();
    try {
        // What changes the worlds never runs at the same time as a window's flow that changes
        // them or a play session from Steam; the state is read once the worlds are ours, so it
        // is the one they left. What only reads runs beside them.
        config::WorldsLock worlds(config::APP_DIR());
        if (command.changes_worlds && !worlds.try_acquire()) {
            io.err << "La ventana de Brasmere u otra partida de esta PC está trabajando con tus "
                      "mundos; espero a que termine…\n";
            if (!worlds.acquire(std::chrono::seconds(inv.wait_seconds)))
                throw CommandError(Exit::busy, "Mundos ocupados",
                                   "Otro Brasmere de esta PC siguió trabajando con tus mundos. "
                                   "Probá de nuevo cuando termine.");
        }
        auto store = platform.make_store(config::APP_DIR());
        auto cfg = config::Config::load(store, config::CONFIG_PATH());
        auto state = config::State::load(config::STATE_PATH());
        CommandRun run{inv, cfg, state, ui, io.out};
        run.on_status = [&progress](const std::string& text) { progress.show(text); };
        run.on_figures = [&progress](const std::string& text) { progress.show_figures(text); };
        run.stop_asked = [] { return stop_asked.load(); };
        run.can_ask = answering_for(inv, io) != Answering::refuse;
        run.token_in_file = [store]() -> std::optional<std::filesystem::path> {
            const auto* fallback =
                dynamic_cast<const config::FallbackCredentialStore*>(store.get());
            if (!fallback || !fallback->using_file())
                return std::nullopt;
            return config::token_file_path(config::APP_DIR());
        };
        run.flow_error_logged = false;
        run.game_running = platform.game_running;
        run.take_turn = [&worlds, &state] {
            if (!worlds.try_acquire())
                return false;
            state.reload();
            return true;
        };
        run.read_token = [&io] {
            // Before the prompt shows: a Ctrl-C once it is visible must find the program reading.
            stoppable.store(false);
            if (io.in_terminal)
                io.err << "Token: " << std::flush;
            std::string line;
            {
                HiddenInput hidden;
                std::getline(io.in, line);
            }
            stoppable.store(true);
            if (io.in_terminal)
                io.err << "\n";
            return line;
        };
        try {
            stoppable.store(true);
            exit = run_command(run);
            stoppable.store(false);
        } catch (...) {
            stoppable.store(false);
            logged = run.flow_error_logged;
            throw;
        }
    } catch (...) {
        progress.clear();
        exit = report(std::current_exception(), command, io.err, logged);
    }
    io.out.flush();
    log::flush();
    return static_cast<int>(exit);
}

}  // namespace brm::cli
