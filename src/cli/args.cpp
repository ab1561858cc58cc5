#include "cli/args.h"

#include <charconv>
#include <iomanip>
#include <optional>
#include <sstream>
#include <system_error>

#include "cli/command_table.h"
#include "cli/exit_codes.h"

namespace brm::cli {
namespace {

[[noreturn]] void refuse(const std::string& what) {
    throw CommandError(Exit::usage, "Línea de comandos", what);
}

void check(const Invocation& inv) {
    const Command* entry = find_command(inv.command);
    if (!entry)
        refuse("No conozco el comando «" + inv.command + "».");
    if (inv.json && !entry->json)
        refuse("«" + inv.command + "» no tiene salida --json.");
    if (inv.server && !entry->server)
        refuse("«" + inv.command + "» no lleva --servidor.");
    if (inv.replace && !entry->replace)
        refuse("«" + inv.command + "» no lleva --reemplazar: no pregunta si reemplazar un mundo.");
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

// One option as given: its name and, when joined by "=", its value.
struct Given {
    std::string name;
    std::optional<std::string> value;
};

Given split_option(const std::string& arg) {
    const auto eq = arg.find('=');
    if (arg.rfind("--", 0) != 0 || eq == std::string::npos)
        return {arg, std::nullopt};
    return {arg.substr(0, eq), arg.substr(eq + 1)};
}

// Sets the flag of a switch; false when `name` is none.
bool set_switch(Invocation& inv, const std::string& name) {
    if (name == "-h" || name == "--help")
        inv.help = true;
    else if (name == "--version")
        inv.version = true;
    else if (name == "--si" || name == "--sí")
        inv.defaults = true;
    else if (name == "--reemplazar")
        inv.replace = true;
    else if (name == "--json")
        inv.json = true;
    else if (name == "--servidor")
        inv.server = true;
    else
        return false;
    return true;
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
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        const Given given = split_option(arg);
        if (given.name == "--esperar") {
            const bool next = !given.value && i + 1 < args.size();
            inv.wait_seconds = seconds(given.value ? *given.value : next ? args[++i] : "");
        } else if (set_switch(inv, given.name)) {
            if (given.value)
                refuse("«" + given.name + "» no lleva valor.");
        } else {
            refuse("No conozco la opción «" + given.name + "».");
        }
    }
    if (inv.help || inv.version)
        return inv;
    if (inv.replace && !inv.defaults)
        refuse(
            "--reemplazar va junto con --si: sin --si, las preguntas se contestan en la "
            "terminal.");
    if (words.empty())
        refuse("Falta el comando.");
    inv.command = words.front();
    inv.operands.assign(words.begin() + 1, words.end());
    check(inv);
    return inv;
}

std::string usage_line() {
    return "uso: brasmere [--si [--reemplazar]] [--json] [--servidor] [--esperar SEGUNDOS] "
           "COMANDO [NOMBRE [ETIQUETA]]";
}

std::string help_text() {
    std::ostringstream out;
    out << usage_line() << "\n\n"
        << "Sincroniza mundos de Valheim con Brasmere desde la terminal, con la configuración\n"
           "de la ventana (servidor, token y carpetas).\n\ncomandos:\n";
    for (const Command& c : commands()) {
        std::string synopsis = c.synopsis;
        synopsis.resize(std::max<std::size_t>(synopsis.size() + 2, 28), ' ');
        out << "  " << synopsis << c.help << "\n";
    }
    out << "\nopciones (las que llevan valor lo aceptan también pegado: --esperar=30):\n"
           "  -h, --help                  muestra esta ayuda\n"
           "  --version                   muestra la versión\n"
           "  --si                        contesta cada pregunta con su opción por defecto, la\n"
           "                              prudente (sin terminal y sin --si, una pregunta es un\n"
           "                              error)\n"
           "  --reemplazar                con --si (subir, bajar): contesta que sí a reemplazar\n"
           "                              («Bajar igual» pisa tu copia, que pasa a los backups;\n"
           "                              «Subir igual» sube pese a las advertencias)\n"
           "  --json                      estado y backups en JSON\n"
           "  --servidor                  backups y restaurar con las versiones del servidor\n"
           "  --esperar SEGUNDOS          subir, bajar y restaurar: cuánto esperar mientras la\n"
           "                              ventana u otra partida de esta PC cambia los mundos\n"
           "                              (60 si no se dice)\n"
           "\nCtrl-C detiene una transferencia sin tocar tu mundo; otro Ctrl-C (o uno mientras\n"
           "espera una respuesta o a los mundos) corta en el acto.\n"
           "\ncódigos de salida:\n";
    for (const auto& e : EXIT_TABLE) {
        const int code = static_cast<int>(e.code);
        out << std::setw(5) << code << "  " << e.meaning << "\n";
    }
    return out.str();
}

}  // namespace brm::cli
