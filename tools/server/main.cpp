// brasmere-server: the server a group runs, for operators. `servir` serves the data folder on
// 127.0.0.1 (a reverse proxy in front speaks TLS to the world); every other command manages
// users, tokens, worlds and client releases, through the running server when there is one.

#include <sys/stat.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/sinks/stdout_sinks.h>

#include "core/file_lock.h"
#include "core/log.h"
#include "core/versions.h"
#include "devserver/devserver.h"
#include "devserver/program_support.h"
#include "server/admin.h"
#include "server/control.h"

namespace {

namespace fs = std::filesystem;
using brm::server_admin::Outcome;

std::string usage_text() {
    return "Uso: brasmere-server servir --datos CARPETA --puerto N [--registro ARCHIVO]\n"
           "     brasmere-server COMANDO --datos CARPETA\n"
           "     brasmere-server --help | --version\n";
}

int usage(const std::string& what) {
    std::cerr << "brasmere-server: " << what << "\n" << usage_text();
    return 2;
}

int help() {
    std::cout << usage_text()
              << "\nServidor de Brasmere para un grupo: escucha solo en 127.0.0.1; delante va un "
                 "proxy con TLS.\n\n"
                 "  servir --datos CARPETA --puerto N [--registro ARCHIVO]\n"
                 "      atiende a los clientes hasta recibir SIGINT o SIGTERM; con --puerto 0 "
                 "elige un puerto libre\n      y lo dice en la línea «Escuchando en»\n"
              << brm::server_admin::commands_help()
              << "\nCada comando funciona también con el servidor en marcha. Cada opción con "
                 "valor acepta la forma --opción=valor.\n";
    return 0;
}

struct Parsed {
    std::vector<std::string> words;  // the command and its own arguments
    fs::path data;
    std::optional<std::string> port, log;
};

// Takes --datos, --puerto and --registro out of the arguments, wherever they stand.
std::optional<int> parse(int argc, char** argv, Parsed& p) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> value;
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
        }
        if (arg == "--help" || arg == "-h")
            return help();
        if (arg == "--version") {
            std::cout << "brasmere-server " << brm::VERSION << "\n";
            return 0;
        }
        if (arg == "--datos" || arg == "--puerto" || arg == "--registro") {
            if (!value) {
                if (i + 1 >= args.size())
                    return usage(arg + " necesita un valor.");
                value = args[++i];
            }
            if (arg == "--datos")
                p.data = *value;
            else if (arg == "--puerto")
                p.port = *value;
            else
                p.log = *value;
            continue;
        }
        p.words.push_back(args[i]);
    }
    if (p.words.empty())
        return usage("falta el comando.");
    if (p.data.empty())
        return usage("falta --datos CARPETA.");
    return std::nullopt;
}

int serve(const Parsed& p) {
    if (!p.port)
        return usage("servir necesita --puerto N.");
    // 0 asks the system for a free port; the "Escuchando en" line names the one it gave.
    const auto port = brm::devserver::whole_number(*p.port, 0, 65535);
    if (!port)
        return usage("--puerto necesita un número de 0 a 65535, no «" + *p.port + "».");
    // Before any thread starts, so only the wait below receives them.
    brm::devserver::StopSignals stop_signals;

    brm::devserver::Options options;
    options.data_dir = p.data;
    options.port = static_cast<int>(*port);
    options.keep_requests = false;
    if (p.log)
        brm::log::open(*p.log);
    brm::devserver::Server server(options);
    brm::server_admin::ControlSocket control(
        brm::server_admin::control_path(p.data), [&server](const std::vector<std::string>& w) {
            if (!w.empty() && w[0] == "servir")
                return Outcome{2, "El servidor ya está en marcha.\n"};
            return brm::server_admin::run(server, w);
        });
    std::cout << "Escuchando en " << server.url() << std::endl;
    stop_signals.wait();
    server.stop();
    return 0;
}

// A command on the data folder: through the server that holds it, or directly when none does.
int command(const Parsed& p) {
    const fs::path lock = p.data / "servidor.lock";
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::optional<Outcome> o;
        if (brm::config::FileLock::is_held(lock)) {
            o = brm::server_admin::ask(brm::server_admin::control_path(p.data), p.words);
            if (!o) {
                std::cerr << "Hay un servidor con esa carpeta de datos, pero no responde.\n";
                return 1;
            }
        } else {
            try {
                brm::devserver::Options options;
                options.data_dir = p.data;
                options.listen = false;
                brm::devserver::Server server(options);
                o = brm::server_admin::run(server, p.words);
            } catch (const std::runtime_error&) {
                continue;  // a server took the folder meanwhile: ask it
            }
        }
        (o->status == 0 ? std::cout : std::cerr) << o->out;
        return o->status;
    }
    std::cerr << "No pude usar la carpeta de datos «" << p.data.string() << "».\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    Parsed p;
    if (const auto status = parse(argc, argv, p))
        return *status;
    // Users' token digests, worlds and the log are for the operator's user alone.
    ::umask(077);
    brm::log::add_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    int status = 1;
    try {
        status = p.words[0] == "servir" ? serve(p) : command(p);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
    }
    brm::log::flush();
    return status;
}
