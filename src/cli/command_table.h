#pragma once
// The subcommands of `brasmere`, one row each: the parser checks a command line against its
// row, the help lists the rows, and the program runs a row's handler and names its failures.
// The rows sit in commands.cpp, beside the handlers.

#include <cstddef>
#include <span>
#include <string_view>

#include "cli/exit_codes.h"

namespace brm::cli {

struct CommandRun;

struct Command {
    const char* name;
    std::size_t operands = 0;     // NOMBRE, then ETIQUETA; or SERVIDOR
    bool json = false;            // takes --json
    bool server = false;          // takes --servidor
    bool replace = false;         // takes --reemplazar: it may ask whether to replace a world
    bool changes_worlds = false;  // changes the worlds or the sync state: waits for the turn
    const char* synopsis = "";    // its help line's first column, and how it is used
    const char* help = "";        // what it does
    // The title of a failure that no refusal of ours names.
    const char* failure_title = "No se pudo consultar el servidor";
    // Runs it (see run_command): Exit::ok, or the status of an outcome that is no error.
    Exit (*run)(CommandRun&) = nullptr;
};

// Every subcommand, in the order of the help.
std::span<const Command> commands();

// The subcommand called `name`, or nullptr.
const Command* find_command(std::string_view name);

}  // namespace brm::cli
