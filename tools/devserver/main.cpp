// brasmere-devserver --data DIR [--port N] [--host 127.0.0.1] [--demo]
//                    [--client-version V --client-exe PATH]
//                    [--fail METHOD PATTERN STATUS]... [--slow METHOD PATTERN MS]...
//                    [--throttle METHOD PATTERN BYTES_PER_SECOND]...
// brasmere-devserver --help | --version
// Every option that takes a value also takes it joined by "=" (--port=8080).
// Runs the reference server until SIGINT or SIGTERM.

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <tuple>
#include <vector>

#include <spdlog/sinks/stdout_sinks.h>

#include "core/log.h"
#include "core/versions.h"
#include "devserver/devserver.h"

namespace {

constexpr const char* USAGE =
    "Uso: brasmere-devserver --data CARPETA [--port N] [--host 127.0.0.1] [--demo]\n"
    "                        [--client-version V --client-exe ARCHIVO]\n"
    "                        [--fail MÉTODO RUTA ESTADO]... [--slow MÉTODO RUTA MS]...\n"
    "                        [--throttle MÉTODO RUTA BYTES_POR_SEGUNDO]...\n";

int usage() {
    std::cerr << USAGE;
    return 2;
}

// Asked for: the usage goes to stdout, and it is no error.
int help() {
    std::cout << USAGE
              << "\nServidor de referencia de Brasmere: escucha en 127.0.0.1 hasta recibir SIGINT "
                 "o SIGTERM.\n"
                 "  --data CARPETA        dónde guarda usuarios, mundos y versiones\n"
                 "  --port N              puerto (0 o sin indicar: uno libre)\n"
                 "  --host DIRECCIÓN      dónde escucha (127.0.0.1 si no se indica)\n"
                 "  --demo                agrega usuarios y mundos de demostración\n"
                 "  --client-version V    versión del cliente que publica, con --client-exe\n"
                 "  --fail M R E          responde el estado E a los pedidos M a la ruta R\n"
                 "  --slow M R MS         demora MS milisegundos esas respuestas\n"
                 "  --throttle M R B      manda el cuerpo de esas respuestas a B bytes/s\n"
                 "  --version             muestra la versión y termina\n"
                 "Cada opción con valor lo acepta también pegado con «=» (--port=8080).\n";
    return 0;
}

// A steady `bytes_per_second`: one piece every 10 ms, fine enough for the benchmarks' rates.
brm::devserver::Fault throttle_to(std::size_t bytes_per_second) {
    const std::size_t piece = std::max<std::size_t>(1, bytes_per_second / 100);
    return brm::devserver::Fault::throttled(piece, std::chrono::milliseconds(10));
}

// The arguments with every "--option=value" split into "--option" and "value", so that both
// spellings read the same.
std::vector<std::string> split_joined(int argc, char** argv) {
    std::vector<std::string> out;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos && eq > 2) {
            out.push_back(arg.substr(0, eq));
            out.push_back(arg.substr(eq + 1));
        } else {
            out.push_back(arg);
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = split_joined(argc, argv);
    const std::size_t count = args.size();
    brm::devserver::Options options;
    bool demo = false;
    std::string client_version, client_exe;
    // Misbehaviour for the demo: every matching request, for the whole run.
    std::vector<std::tuple<std::string, std::string, brm::devserver::Fault>> faults;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& arg = args[i];
        const bool has_value = i + 1 < count;
        if (arg == "--help" || arg == "-h") {
            return help();
        } else if (arg == "--version") {
            std::cout << "brasmere-devserver " << brm::VERSION << "\n";
            return 0;
        } else if (arg == "--data" && has_value) {
            options.data_dir = args[++i];
        } else if (arg == "--port" && has_value) {
            options.port = std::atoi(args[++i].c_str());
        } else if (arg == "--host" && has_value) {
            options.host = args[++i];
        } else if (arg == "--client-version" && has_value) {
            client_version = args[++i];
        } else if (arg == "--client-exe" && has_value) {
            client_exe = args[++i];
        } else if ((arg == "--fail" || arg == "--slow" || arg == "--throttle") && i + 3 < count) {
            std::string method = args[i + 1], pattern = args[i + 2];
            const long long value = std::atoll(args[i + 3].c_str());
            i += 3;
            if (value <= 0 && arg == "--throttle")
                return usage();
            auto fault =
                arg == "--fail"
                    ? brm::devserver::Fault::answer_json(
                          static_cast<int>(value), {{"detail", "Falla de prueba del servidor."}})
                : arg == "--slow" ? brm::devserver::Fault::delayed(std::chrono::milliseconds(value))
                                  : throttle_to(static_cast<std::size_t>(value));
            faults.emplace_back(method, pattern, fault.always());
        } else if (arg == "--demo") {
            demo = true;
        } else {
            return usage();
        }
    }
    if (options.data_dir.empty() || client_version.empty() != client_exe.empty())
        return usage();

    // Block the stop signals before any thread starts, so only sigwait below receives them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    brm::log::add_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    try {
        const bool fresh = !std::filesystem::exists(options.data_dir / "store.json");
        brm::devserver::Server server(options);
        if (demo) {
            if (fresh) {
                brm::devserver::fill_demo(server, std::cout);
            } else {
                std::cout << "La carpeta de datos ya tiene datos: no agrego los de demostración.\n";
            }
        }
        if (!client_version.empty()) {
            brm::devserver::ClientRelease release;
            release.version = client_version;
            release.exe = client_exe;
            server.set_client_release(release);
        }
        for (auto& [method, pattern, fault] : faults)
            server.faults().add(method, pattern, fault);
        std::cout << "Escuchando en " << server.url() << std::endl;
        int sig = 0;
        sigwait(&stop_signals, &sig);
        server.stop();
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        brm::log::flush();
        return 1;
    }
    brm::log::flush();
    return 0;
}
