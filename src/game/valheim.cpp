#include "game/valheim.h"

#include <system_error>
#include <thread>

#include "core/errors.h"
#include "core/locations.h"
#include "core/log.h"
#include "core/text.h"
#include "game/process.h"

namespace brm::valheim {
namespace {

std::shared_ptr<spdlog::logger> logger() {
    return log::get("brm.valheim");
}

bool ends_with_exe(const std::string& text) {
    return text.size() >= 4 && ascii_lower(text.substr(text.size() - 4)) == ".exe";
}

bool is_regular_file(const std::string& text) {
    std::error_code ec;
    return std::filesystem::is_regular_file(config::utf8_path(text), ec);
}

std::string join(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i)
            out += ' ';
        out += parts[i];
    }
    return out;
}

// One watch cycle: returns once the game has been missing for the required listings in a row.
void watch(std::chrono::milliseconds poll, const System& sys) {
    int misses = 0;
    while (misses < sys.timings.misses_to_close) {
        sys.sleep(poll);
        misses = is_running(sys) ? 0 : misses + 1;
    }
}

}  // namespace

std::vector<std::string> tasklist_command(const std::string& image) {
    return {"tasklist", "/FI", "IMAGENAME eq " + image, "/NH", "/FO", "CSV"};
}

System system() {
    System sys;
    sys.listing = [](const std::string& image, std::chrono::milliseconds limit) {
        return os::list_processes(image, limit);
    };
    sys.now = [] { return std::chrono::steady_clock::now(); };
    sys.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    return sys;
}

std::function<std::optional<std::string>(const std::string&, std::chrono::milliseconds)>
listing_by_command(Command cmd) {
    return [cmd = std::move(cmd)](const std::string&,
                                  std::chrono::milliseconds limit) -> std::optional<std::string> {
        auto result = os::run_capture(cmd, limit);
        if (!result)
            return std::nullopt;
        return std::move(result->out);
    };
}

bool is_running(const System& sys) {
    try {
        const auto out = sys.listing(sys.image, sys.timings.listing_timeout);
        // Only the ASCII image name is looked for, so the output's encoding does not matter.
        return out && ascii_lower(*out).find(ascii_lower(sys.image)) != std::string::npos;
    } catch (...) {
        return false;
    }
}

Command resolve_command(const std::string& valheim_path, const std::vector<std::string>& extra) {
    std::vector<std::string> parts{valheim_path};
    parts.insert(parts.end(), extra.begin(), extra.end());
    for (std::size_t k = 1; k <= parts.size(); ++k) {
        const std::string program = join(parts, k);
        if (ends_with_exe(program) && is_regular_file(program)) {
            Command cmd{program};
            cmd.insert(cmd.end(), parts.begin() + static_cast<std::ptrdiff_t>(k), parts.end());
            return cmd;
        }
    }
    throw FsError("No encuentro valheim.exe en:\n" + join(parts, parts.size()));
}

bool _wait_until(const std::function<bool()>& predicate, std::chrono::milliseconds timeout,
                 std::chrono::milliseconds poll, const System& sys) {
    const auto start = sys.now();
    for (;;) {
        if (predicate())
            return true;
        if (sys.now() - start > timeout)
            return false;
        sys.sleep(poll);
    }
}

void launch_and_wait(const Command& cmd, std::chrono::milliseconds poll, const System& sys) {
    logger()->info("lanzando {}", command_text(cmd));
    if (cmd.empty())
        throw FsError("No se pudo iniciar el juego: falta la ruta.");
    // A bare or relative path names a file in the client's current folder, where
    // resolve_command found it (no search elsewhere, where a planted file could be met first):
    // the game starts from that file, with the folder that holds it as its working folder.
    auto program = config::utf8_path(cmd[0]);
    std::error_code ec;
    if (auto full = std::filesystem::absolute(program, ec); !ec)
        program = std::move(full);
    Command started = cmd;
    started[0] = path_text(program);
    os::start_detached(started, program.parent_path());

    const auto running = [&sys] { return is_running(sys); };
    if (!_wait_until(running, sys.timings.start_timeout, poll, sys)) {
        throw GameNotStartedError("Valheim no arrancó: pasaron 3 minutos sin ver valheim.exe.");
    }
    for (;;) {
        const auto cycle_start = sys.now();
        watch(poll, sys);
        if (sys.now() - cycle_start > sys.timings.quick_exit)
            break;
        // Started outside Steam, the game exits at once and Steam starts it again.
        logger()->info("valheim.exe se cerró enseguida; espero por si Steam lo reabre");
        if (!_wait_until(running, sys.timings.restart_wait, poll, sys))
            break;
    }
    logger()->info("Valheim cerrado");
}

std::string command_text(const Command& cmd) {
    std::string out = "[";
    for (std::size_t i = 0; i < cmd.size(); ++i) {
        if (i)
            out += ", ";
        out += '"';
        for (char c : cmd[i]) {
            if (c == '"')
                out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "]";
}

}  // namespace brm::valheim
