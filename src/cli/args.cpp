#include "cli/args.h"

#include <charconv>
#include <sstream>
#include <system_error>

#include "cli/exit_codes.h"

namespace brm::cli {
namespace {

struct CommandSpec {
    const char* name;
    std::size_t operands;
    bool json;
    bool server;
    const char* synopsis;
    const char* help;
};

constexpr CommandSpec COMMANDS[] = {
    {CMD_STATUS, 0, true, false, "estado", "tus mundos frente al servidor, y quién está jugando"},
    {CMD_UPLOAD, 1, false, false, "subir NOMBRE", "sube tu copia de NOMBRE como versión nueva"},
    {CMD_DOWNLOAD, 1, false, false, "bajar NOMBRE",
     "baja la última versión de NOMBRE (tu copia pasa a los backups)"},
    {CMD_BACKUPS, 1, true, true, "backups NOMBRE",
     "los backups de NOMBRE en esta PC (con --servidor, sus versiones)"},
    {CMD_RESTORE, 2, false, true, "restaurar NOMBRE ETIQUETA",
     "vuelve NOMBRE al backup ETIQUETA (con --servidor, a esa versión)"},
    {CMD_CONFIGURE, 1, false, false, "configurar SERVIDOR",
     "prueba y guarda el servidor y el token (leído de la entrada)"},
};

const CommandSpec* find_command(const std::string& name) {
    for (const auto& c : COMMANDS) {
        if (name == c.name)
            return &c;
    }
    return nullptr;
}

[[noreturn]] void refuse(const std::string& what) {
    throw CommandError(Exit::usage, "Línea de comandos", what);
}

void check(const Invocation& inv) {
    const CommandSpec* entry = find_command(inv.command);
    if (!entry)
        refuse("No conozco el comando «" + inv.command + "».");
    if (inv.json && !entry->json)
        refuse("«" + inv.command + "» no tiene salida --json.");
    if (inv.server && !entry->server)
        refuse("«" + inv.command + "» no lleva --servidor.");
    if (inv.operands.size() != entry->operands)
        refuse("Se usa así: brasmere " + std::string(entry->synopsis));
    for (const auto& operand : inv.operands) {
        if (operand.empty())
            refuse("Un nombre o una etiqueta vacíos no sirven.");
    }
}

// The value of --esperar: whole seconds, 0 up to a day.
int seconds(const std::string& text) {
    int value = -1;
    const auto* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || at != end || value < 0 || value > 86400)
        refuse("--esperar lleva una cantidad de segundos, de 0 a 86400.");
    return value;
}

}  // namespace

Invocation parse_args(const std::vector<std::string>& args) {
    Invocation inv;
    std::vector<std::string> words;
    bool options_end = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options_end || arg.size() < 2 || arg[0] != '-') {
            words.push_back(arg);
        } else if (arg == "--") {
            options_end = true;
        } else if (arg == "-h" || arg == "--help") {
            inv.help = true;
        } else if (arg == "--si" || arg == "--sí") {
            inv.defaults = true;
        } else if (arg == "--json") {
            inv.json = true;
        } else if (arg == "--servidor") {
            inv.server = true;
        } else if (arg == "--esperar") {
            inv.wait_seconds = seconds(i + 1 < args.size() ? args[++i] : std::string());
        } else {
            refuse("No conozco la opción «" + arg + "».");
        }
    }
    if (inv.help)
        return inv;
    if (words.empty())
        refuse("Falta el comando.");
    inv.command = words.front();
    inv.operands.assign(words.begin() + 1, words.end());
    check(inv);
    return inv;
}

std::string usage_line() {
    return "uso: brasmere [--si] [--json] [--servidor] [--esperar SEGUNDOS] COMANDO [NOMBRE "
           "[ETIQUETA]]";
}

std::string help_text() {
    std::ostringstream out;
    out << usage_line() << "\n\n"
        << "Sincroniza mundos de Valheim con Brasmere desde la terminal, con la configuración\n"
           "de la ventana (servidor, token y carpetas).\n\ncomandos:\n";
    for (const auto& c : COMMANDS) {
        std::string synopsis = c.synopsis;
        synopsis.resize(std::max<std::size_t>(synopsis.size() + 2, 28), ' ');
        out << "  " << synopsis << c.help << "\n";
    }
    out << "\nopciones:\n"
           "  -h, --help                  muestra esta ayuda\n"
           "  --si                        contesta cada pregunta con su opción por defecto, la\n"
           "                              prudente (sin terminal y sin --si, una pregunta es un\n"
           "                              error)\n"
           "  --json                      estado y backups en JSON\n"
           "  --servidor                  backups y restaurar con las versiones del servidor\n"
           "  --esperar SEGUNDOS          subir, bajar y restaurar: cuánto esperar mientras la\n"
           "                              ventana u otra partida de esta PC cambia los mundos\n"
           "                              (60 si no se dice)\n"
           "\nCtrl-C detiene una transferencia sin tocar tu mundo; otro Ctrl-C corta en el acto.\n"
           "\ncódigos de salida:\n";
    for (const auto& e : EXIT_TABLE) {
        const int code = static_cast<int>(e.code);
        out << (code < 10 ? "   " : "  ") << code << "  " << e.meaning << "\n";
    }
    return out.str();
}

}  // namespace brm::cli
