#pragma once
// The command line of `brasmere`: a subcommand, its operands and a few options.

#include <string>
#include <vector>

namespace brm::cli {

// The subcommands.
inline constexpr const char* CMD_STATUS = "estado";
inline constexpr const char* CMD_UPLOAD = "subir";
inline constexpr const char* CMD_DOWNLOAD = "bajar";
inline constexpr const char* CMD_BACKUPS = "backups";
inline constexpr const char* CMD_RESTORE = "restaurar";
inline constexpr const char* CMD_CONFIGURE = "configurar";

// The command line as read.
struct Invocation {
    std::string command;                // one of the subcommands; empty with help
    std::vector<std::string> operands;  // NOMBRE, then ETIQUETA for restaurar; SERVIDOR
    bool defaults = false;              // --si: every question takes its default answer
    bool json = false;                  // --json (estado, backups)
    bool server = false;                // --servidor (backups, restaurar): the server's versions
    bool help = false;                  // -h / --help
    // --esperar SEGUNDOS: how long a command that changes the worlds waits while another
    // Brasmere of this PC (the window, a play session from Steam) changes them.
    int wait_seconds = 60;
};

// Parses the arguments after the program name. Options may stand anywhere; "--" ends them, so
// a world whose name begins with "-" can be named. Throws CommandError (Exit::usage) naming
// what is wrong: no or an unknown subcommand, an unknown option, an option the subcommand does
// not take, or a wrong number of operands.
Invocation parse_args(const std::vector<std::string>& args);

// "uso: brasmere [--si] [--json] [--servidor] [--esperar SEGUNDOS] COMANDO [NOMBRE [ETIQUETA]]"
std::string usage_line();
// The full help: the subcommands, the options and the table of exit statuses.
std::string help_text();

}  // namespace brm::cli
