#include "core/startup.h"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <ostream>
#include <string_view>
#include <system_error>

#include "core/errors.h"
#include "core/log.h"
#include "core/versions.h"

namespace brm::startup {
namespace {

constexpr std::string_view kOption = "--valheim-path";

// As the standard parsers see it: "-x", "--x" are options; "-", "-5" and texts with a blank
// are values.
bool looks_like_option(const std::string& arg) {
    if (arg.size() < 2 || arg[0] != '-')
        return false;
    if (arg.find(' ') != std::string::npos)
        return false;
    std::string_view rest(arg);
    rest.remove_prefix(1);
    bool digits = !rest.empty();
    bool dot = false;
    for (char c : rest) {
        if (c == '.' && !dot)
            dot = true;
        else if (c < '0' || c > '9')
            digits = false;
    }
    return !(digits && rest.back() != '.');
}

void append_repr(std::string& out, const std::string& text) {
    const bool has_single = text.find('\'') != std::string::npos;
    const bool has_double = text.find('"') != std::string::npos;
    const char quote = has_single && !has_double ? '"' : '\'';
    out += quote;
    for (unsigned char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c == static_cast<unsigned char>(quote)) {
                    out += '\\';
                    out += static_cast<char>(c);
                } else if (c < 0x20 || c == 0x7f) {
                    static constexpr char hex[] = "0123456789abcdef";
                    out += "\\x";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += quote;
}

// Opens the log file for appending once ourselves, for a Spanish reason when it cannot be.
void check_log_file(const std::filesystem::path& path) {
#ifdef _WIN32
    std::FILE* f = ::_wfopen(path.c_str(), L"ab");
#else
    std::FILE* f = std::fopen(path.c_str(), "ab");
#endif
    if (!f)
        throw fs_error("No se pudo abrir el registro", path, {errno, std::generic_category()});
    std::fclose(f);
}

void prepare_folder_and_log(const config::Locations& where) {
    std::error_code ec;
    std::filesystem::create_directories(where.app_dir, ec);
    if (!ec && !std::filesystem::is_directory(where.app_dir, ec) && !ec)
        ec = std::make_error_code(std::errc::not_a_directory);
    throw_if(ec, "No se pudo crear la carpeta", where.app_dir);
    check_log_file(where.log_path);
    log::open(where.log_path);
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine cmd;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            // Everything from here on belongs to the game, untouched.
            cmd.extra.insert(cmd.extra.end(), args.begin() + static_cast<std::ptrdiff_t>(i),
                             args.end());
            break;
        }
        if (arg == "-h" || arg == "--help") {
            cmd.help = true;
            return cmd;
        }
        if (arg == "--version") {
            cmd.version = true;
            return cmd;
        }
        if (arg == kOption) {
            if (i + 1 >= args.size() || looks_like_option(args[i + 1]))
                throw UsageError("el argumento --valheim-path necesita un valor");
            cmd.valheim_path = args[++i];
        } else if (arg.size() > kOption.size() && arg.compare(0, kOption.size(), kOption) == 0 &&
                   arg[kOption.size()] == '=') {
            cmd.valheim_path = arg.substr(kOption.size() + 1);
        } else {
            cmd.extra.push_back(arg);
        }
    }
    return cmd;
}

std::string usage_line() {
    return "uso: brasmereclient [-h] [--version] [--valheim-path VALHEIM_PATH]";
}

std::string help_text() {
    return usage_line() +
           "\n"
           "\n"
           "Sincroniza mundos de Valheim con Brasmere.\n"
           "\n"
           "opciones:\n"
           "  -h, --help            muestra esta ayuda y termina\n"
           "  --version             muestra la versión y termina\n"
           "  --valheim-path VALHEIM_PATH\n"
           "                        Ruta a valheim.exe. El resto de los argumentos se le pasan "
           "al juego.\n";
}

std::string render_arguments(const std::vector<std::string>& args) {
    std::string out = "[";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i)
            out += ", ";
        append_repr(out, args[i]);
    }
    out += "]";
    return out;
}

int run(const std::vector<std::string>& args, const Modes& modes, const config::Locations& where) {
    std::ostream& out = modes.out ? *modes.out : std::cout;
    std::ostream& err = modes.err ? *modes.err : std::cerr;

    const auto reach_console = [&] {
        if (modes.attach_console)
            modes.attach_console();
    };

    CommandLine cmd;
    try {
        cmd = parse_command_line(args);
    } catch (const UsageError& e) {
        reach_console();
        err << usage_line() << "\nbrasmereclient: error: " << e.what() << "\n";
        return 2;
    }
    if (cmd.help) {
        reach_console();
        out << help_text();
        return 0;
    }
    if (cmd.version) {
        out << "brasmereclient " << VERSION << "\n";
        return 0;
    }

    try {
        prepare_folder_and_log(where);
    } catch (const std::exception& e) {
        // No window exists yet and the log is not open: the console is all there is.
        const std::string message = std::string("BrasmereClient no pudo iniciarse: ") + e.what();
        reach_console();
        err << message << "\n";
        if (modes.report_failure)
            modes.report_failure(message);
        return 1;
    }

    auto logger = log::get("brm");
    logger->info("BrasmereClient {} {}", VERSION, render_arguments(args));

    try {
        if (modes.cleanup_old)
            modes.cleanup_old();
    } catch (...) {
        // Leftovers of an update must not keep the client from starting.
        log::error_with_cause(*logger, "No se pudieron borrar los restos de la actualización.",
                              std::current_exception());
    }
    try {
        if (modes.settle_interrupted)
            modes.settle_interrupted();
    } catch (...) {
        // Like the update's leftovers: the client starts all the same.
        log::error_with_cause(*logger,
                              "No se pudo poner en orden lo que dejó una ejecución "
                              "interrumpida.",
                              std::current_exception());
    }

    try {
        int status = 0;
        if (cmd.valheim_path && !cmd.valheim_path->empty()) {
            if (!modes.run_launcher)
                throw ProgrammingError("Falta el modo de acceso directo.");
            status = modes.run_launcher(*cmd.valheim_path, cmd.extra);
        } else {
            if (!modes.run_gui)
                throw ProgrammingError("Falta el modo de ventana.");
            status = modes.run_gui();
        }
        log::flush();
        return status;
    } catch (...) {
        auto ep = std::current_exception();
        log::error_with_cause(*logger, "BrasmereClient terminó por un error.", ep);
        log::flush();
        reach_console();
        err << "BrasmereClient terminó por un error.\n" << describe_error(ep) << "\n";
        return 1;
    }
}

}  // namespace brm::startup
