// brasmere-devserver --data DIR [--port N] [--host 127.0.0.1] [--demo]
//                    [--client-version V --client-exe PATH]
//                    [--fail METHOD PATTERN STATUS]... [--slow METHOD PATTERN MS]...
// Runs the reference server until SIGINT or SIGTERM.

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <tuple>
#include <vector>

#include <spdlog/sinks/stdout_sinks.h>

#include "core/log.h"
#include "devserver/devserver.h"

namespace {

int usage() {
    std::cerr
        << "Uso: brasmere-devserver --data CARPETA [--port N] [--host 127.0.0.1] [--demo]\n"
           "                        [--client-version V --client-exe ARCHIVO]\n"
           "                        [--fail MÉTODO RUTA ESTADO]... [--slow MÉTODO RUTA MS]...\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    brm::devserver::Options options;
    bool demo = false;
    std::string client_version, client_exe;
    // Misbehaviour for the demo: every matching request, for the whole run.
    std::vector<std::tuple<std::string, std::string, brm::devserver::Fault>> faults;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--data" && has_value) {
            options.data_dir = argv[++i];
        } else if (arg == "--port" && has_value) {
            options.port = std::atoi(argv[++i]);
        } else if (arg == "--host" && has_value) {
            options.host = argv[++i];
        } else if (arg == "--client-version" && has_value) {
            client_version = argv[++i];
        } else if (arg == "--client-exe" && has_value) {
            client_exe = argv[++i];
        } else if ((arg == "--fail" || arg == "--slow") && i + 3 < argc) {
            std::string method = argv[i + 1], pattern = argv[i + 2];
            const int value = std::atoi(argv[i + 3]);
            i += 3;
            auto fault = arg == "--fail"
                             ? brm::devserver::Fault::answer_json(
                                   value, {{"detail", "Falla de prueba del servidor."}})
                             : brm::devserver::Fault::delayed(std::chrono::milliseconds(value));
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
