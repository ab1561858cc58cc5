// brasmere-devserver --data DIR [--port N] [--host 127.0.0.1] [--demo] [--log FILE]
//                    [--client-version V --client-exe PATH]
//                    [--fail METHOD PATTERN STATUS]... [--slow METHOD PATTERN MS]...
//                    [--throttle METHOD PATTERN BYTES_PER_SECOND]...
// brasmere-devserver --help | --version
// Runs the reference server until SIGINT or SIGTERM.

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <spdlog/sinks/stdout_sinks.h>

#include "core/log.h"
#include "core/versions.h"
#include "devserver/devserver.h"
#include "devserver/program_support.h"

namespace {

constexpr const char* USAGE =
    "Uso: brasmere-devserver --data CARPETA [--port N] [--host 127.0.0.1] [--demo]\n"
    "                        [--log ARCHIVO] [--client-version V --client-exe ARCHIVO]\n"
    "                        [--fail MÉTODO RUTA ESTADO]... [--slow MÉTODO RUTA MS]...\n"
    "                        [--throttle MÉTODO RUTA BYTES_POR_SEGUNDO]...\n"
    "       brasmere-devserver --help | --version\n";

// A usage error that names what was wrong; exit status 2.
int usage(const std::string& what) {
    std::cerr << "brasmere-devserver: " << what << "\n" << USAGE;
    return 2;
}

// Asked for: the usage goes to stdout, and it is no error.
int help() {
    std::cout << USAGE
              << "\nServidor de referencia de Brasmere: escucha en 127.0.0.1 hasta recibir SIGINT "
                 "o SIGTERM.\n"
                 "  --data CARPETA        dónde guarda usuarios, mundos y versiones\n"
                 "  --port N              puerto de 1 a 65535 (0 o sin indicar: uno libre)\n"
                 "  --host DIRECCIÓN      dónde escucha (127.0.0.1 si no se indica)\n"
                 "  --demo                agrega usuarios y mundos de demostración\n"
                 "  --log ARCHIVO         agrega una línea por pedido a ARCHIVO\n"
                 "  --client-version V    versión del cliente que publica, con --client-exe\n"
                 "  --fail M R E          responde el estado E a los pedidos M a la ruta R\n"
                 "  --slow M R MS         demora MS milisegundos esas respuestas\n"
                 "  --throttle M R B      manda el cuerpo de esas respuestas a B bytes/s\n"
                 "Cada opción con valor acepta también la forma --opción=valor.\n";
    return 0;
}

// A steady `bytes_per_second`: one piece every 10 ms, fine enough for the benchmarks' rates.
brm::devserver::Fault throttle_to(std::size_t bytes_per_second) {
    const std::size_t piece = std::max<std::size_t>(1, bytes_per_second / 100);
    return brm::devserver::Fault::throttled(piece, std::chrono::milliseconds(10));
}

struct Settings {
    brm::devserver::Options options;
    bool demo = false;
    std::string client_version, client_exe, log_file;
    // Misbehaviour for the demo: every matching request, for the whole run.
    std::vector<std::tuple<std::string, std::string, brm::devserver::Fault>> faults;
};

// Reads the arguments into `s`; an exit status when the program must end at once (help,
// version, a usage error).
std::optional<int> parse(int argc, char** argv, Settings& s) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // "--name=value" is "--name value".
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto eq = args[i].find('=');
        if (args[i].rfind("--", 0) == 0 && eq != std::string::npos) {
            args.insert(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args[i].substr(eq + 1));
            args[i].resize(eq);
            ++i;
        }
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const auto values = [&](std::size_t n) -> const std::string* {
            if (i + n >= args.size())
                return nullptr;
            const std::string* first = &args[i + 1];
            i += n;
            return first;
        };
        if (arg == "--help" || arg == "-h")
            return help();
        if (arg == "--version") {
            std::cout << "brasmere-devserver " << brm::VERSION << "\n";
            return 0;
        }
        if (arg == "--demo") {
            s.demo = true;
            continue;
        }
        const bool one = arg == "--data" || arg == "--port" || arg == "--host" ||
                         arg == "--client-version" || arg == "--client-exe" || arg == "--log";
        const bool three = arg == "--fail" || arg == "--slow" || arg == "--throttle";
        if (!one && !three)
            return usage("opción desconocida «" + arg + "».");
        const std::string* v = values(one ? 1 : 3);
        if (!v)
            return usage(arg + (one ? " necesita un valor." : " necesita MÉTODO, RUTA y un número."));
        if (arg == "--data") {
            s.options.data_dir = *v;
        } else if (arg == "--port") {
            const auto port = brm::devserver::whole_number(*v, 0, 65535);
            if (!port)
                return usage("--port necesita un número de 1 a 65535 (0: uno libre), no «" + *v +
                             "».");
            s.options.port = static_cast<int>(*port);
        } else if (arg == "--host") {
            s.options.host = *v;
        } else if (arg == "--client-version") {
            s.client_version = *v;
        } else if (arg == "--client-exe") {
            s.client_exe = *v;
        } else if (arg == "--log") {
            s.log_file = *v;
        } else {
            const auto value =
                brm::devserver::whole_number(v[2], 1, arg == "--fail" ? 599 : 1'000'000'000'000LL);
            if (!value || (arg == "--fail" && *value < 100))
                return usage(arg + " necesita un número válido como tercer valor, no «" + v[2] +
                             "».");
            auto fault =
                arg == "--fail"
                    ? brm::devserver::Fault::answer_json(
                          static_cast<int>(*value), {{"detail", "Falla de prueba del servidor."}})
                : arg == "--slow"
                    ? brm::devserver::Fault::delayed(std::chrono::milliseconds(*value))
                    : throttle_to(static_cast<std::size_t>(*value));
            s.faults.emplace_back(v[0], v[1], fault.always());
        }
    }
    if (s.options.data_dir.empty())
        return usage("falta --data CARPETA.");
    if (s.client_version.empty() != s.client_exe.empty())
        return usage("--client-version y --client-exe van juntas.");
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    if (const auto status = parse(argc, argv, s))
        return *status;
#ifndef _WIN32
    // What the server keeps (tokens' digests, worlds, its log) is for its own user only; on
    // Windows the data folder's inherited access list decides.
    ::umask(077);
#endif
    // A program's requests grow without end; only tests in the same process read them.
    s.options.keep_requests = false;

    // Before any thread starts, so only the wait below receives them.
    brm::devserver::StopSignals stop_signals;

    brm::log::add_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    try {
        if (!s.log_file.empty())
            brm::log::open(s.log_file);
        const bool fresh = !std::filesystem::exists(s.options.data_dir / "store.json");
        brm::devserver::Server server(s.options);
        if (s.demo) {
            if (fresh) {
                brm::devserver::fill_demo(server, std::cout);
            } else {
                std::cout << "La carpeta de datos ya tiene datos: no agrego los de demostración.\n";
            }
        }
        if (!s.client_version.empty()) {
            brm::devserver::ClientRelease release;
            release.version = s.client_version;
            release.exe = s.client_exe;
            server.set_client_release(release);
        }
        for (auto& [method, pattern, fault] : s.faults)
            server.faults().add(method, pattern, fault);
        std::cout << "Escuchando en " << server.url() << std::endl;
        stop_signals.wait();
        server.stop();
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        brm::log::flush();
        return 1;
    }
    brm::log::flush();
    return 0;
}
