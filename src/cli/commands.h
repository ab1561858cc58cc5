#pragma once
// The subcommands: each runs the same flows as the windows, driven on this thread by run_sync,
// with the dialogs on the terminal.

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "cli/args.h"
#include "cli/exit_codes.h"
#include "core/config.h"
#include "server/api.h"
#include "sync/dialogs.h"

namespace brm::cli {

// What a subcommand works with. The references must outlive the run.
struct CommandRun {
    const Invocation& inv;
    config::Config& cfg;
    config::State& state;
    flows::Dialogs& ui;
    std::ostream& out;  // what the command reports (tables, JSON, the outcome)
    // The status line: a step's text ("" clears it), and the same with the running Work's
    // figures while they come.
    std::function<void(const std::string&)> on_status = [](const std::string&) {};
    std::function<void(const std::string&)> on_figures = [](const std::string&) {};
    // Polled while a flow runs: true once the player asked to stop (Ctrl-C). The running Work
    // is cancelled when it can be; the flow then ends with brm::Cancelled.
    std::function<bool()> stop_asked;
    // Whether questions get an answer (a terminal, or --si); false: a question is an error.
    bool can_ask = true;
    // Where the token went when no credential store of the system answered and it is kept in
    // a file of the application folder; nullopt while the system's store keeps it.
    std::function<std::optional<std::filesystem::path>()> token_in_file = [] {
        return std::optional<std::filesystem::path>();
    };
    // Set once a flow ended with an error, which its Runner has logged already.
    bool flow_error_logged = false;
    // Takes the worlds turn for a write of a command that otherwise only reads (the status's
    // adoption), re-reading the state; false when another process holds it (flows::Ctx).
    std::function<bool()> take_turn = [] { return true; };
    // Whether the game runs now (valheim::is_running in the program).
    std::function<bool()> game_running;
    // One line of the input, the token (configurar); hidden while typed on a terminal.
    std::function<std::string()> read_token;
    // Built from the settings on first need.
    std::unique_ptr<api::Api> api;
};

// Runs `run.inv.command` and returns Exit::ok, or the status of an outcome that is no error
// (an upload that found no local copy, Exit::not_found). Throws CommandError for a refusal
// (settings incomplete, unknown world or label, the game open, an outdated client, a question
// answered no or not answered) and lets every error of the flows through; exit_for() tells
// the status of both.
Exit run_command(CommandRun& run);

}  // namespace brm::cli
