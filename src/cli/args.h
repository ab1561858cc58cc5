#pragma once
// The command line of `brasmere`: a subcommand, its operands and a few options.

#include <string>
#include <vector>

namespace brm::cli {

// The command line as read.
struct Invocation {
    std::string command;                // one of commands()'s names; empty with help
    std::vector<std::string> operands;  // NOMBRE, then ETIQUETA (restaurar, fijar, soltar);
                                        // SERVIDOR
    bool defaults = false;              // --si: every question takes its default answer
    // --reemplazar (with --si, subir and bajar): a question whose answer replaces a world
    // ("Bajar igual", "Subir igual") takes that answer instead of the prudent one.
    bool replace = false;
    bool json = false;                  // --json (estado, backups)
    bool server = false;                // --servidor (backups, restaurar): the server's versions
    bool help = false;                  // -h / --help
    bool version = false;               // --version
    // --esperar SEGUNDOS: how long a command that changes the worlds waits while another
    // Brasmere of this PC (the window, a play session from Steam) changes them.
    int wait_seconds = 60;
};

// Parses the arguments after the program name, checking the subcommand against its row of
// commands(). Options may stand anywhere; "--" ends them, so
// a world whose name begins with "-" can be named. An option's value is the next argument or
// the text after "=" ("--esperar=30"). -h/--help and --version need no subcommand. Throws
// CommandError (Exit::usage) naming what is wrong: no or an unknown subcommand, an unknown
// option, a value given to an option that takes none, an option the subcommand does not take,
// --reemplazar without --si, or a wrong number of operands.
Invocation parse_args(const std::vector<std::string>& args);

// "uso: brasmere [--si [--reemplazar]] [--json] [--servidor] [--esperar SEGUNDOS] COMANDO …"
std::string usage_line();
// The full help: the subcommands (commands()), the options and the table of exit statuses.
std::string help_text();

}  // namespace brm::cli
