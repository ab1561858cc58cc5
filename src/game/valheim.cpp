#include "game/valheim.h"

#include <fstream>
#include <system_error>
#include <thread>
#include <utility>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "core/errors.h"
#include "core/linux_game_data.h"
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

// Whether `program` (an existing regular file) may start the game.
bool qualifies(const std::string& program) {
#ifdef _WIN32
    return ends_with_exe(program);
#else
    // Steam's %command% here begins with a launcher of its own (reaper, the runtime's entry
    // point, proton) or with the native game; none of them ends in ".exe".
    return ends_with_exe(program) || ::access(program.c_str(), X_OK) == 0;
#endif
}

#ifndef _WIN32
bool is_game_image(const std::string& part) {
    const auto name = ascii_lower(path_text(config::utf8_path(part).filename()));
    for (const auto& image : game_images()) {
        if (name == image)
            return true;
    }
    return false;
}
#endif

// `text` as a path made absolute against the client's current folder; as it is when that fails.
std::filesystem::path absolute_here(const std::string& text) {
    auto path = config::utf8_path(text);
    std::error_code ec;
    if (auto full = std::filesystem::absolute(path, ec); !ec)
        path = std::move(full);
    return path;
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

#ifndef _WIN32
// Asks Steam for the game through the first of steam_start_commands() found on PATH.
void ask_steam(const Command& cmd) {
    for (const auto& ask : steam_start_commands()) {
        const auto program = os::find_on_path(ask.front());
        if (!program)
            continue;
        Command started = ask;
        started[0] = path_text(*program);
        logger()->info("Valheim de Windows: se lo pido a Steam ({})", command_text(started));
        os::start_detached(started, game_folder(cmd));
        return;
    }
    throw FsError(
        "No encuentro Steam para abrir Valheim: hace falta el programa steam o xdg-open. "
        "Abrí Valheim desde Steam.");
}
#endif

// Tells sys.on_steam_start that the start is over, however the wait for the game ends.
class SteamStartTold {
public:
    SteamStartTold(const System& sys, bool told) : sys_(sys), told_(told) {
        if (told_)
            sys_.on_steam_start(true);
    }
    ~SteamStartTold() { over(); }
    SteamStartTold(const SteamStartTold&) = delete;
    SteamStartTold& operator=(const SteamStartTold&) = delete;
    void over() {
        if (std::exchange(told_, false))
            sys_.on_steam_start(false);
    }

private:
    const System& sys_;
    bool told_;
};

}  // namespace

#ifdef _WIN32
const char* const NOT_FOUND_MESSAGE = "No encuentro valheim.exe en:";
const char* const NOT_FOUND_HINT =
    "Revisá el acceso directo: --valheim-path tiene que apuntar a valheim.exe.";
const char* const NOT_STARTED_MESSAGE =
    "Valheim no arrancó: pasaron 3 minutos sin ver valheim.exe.";
const char* const QUICK_EXIT_LOG = "valheim.exe se cerró enseguida; espero por si Steam lo reabre";
#else
const char* const NOT_FOUND_MESSAGE = "No encuentro Valheim en:";
const char* const NOT_FOUND_HINT =
    "Revisá las opciones de lanzamiento de Valheim en Steam: después de --valheim-path tiene "
    "que venir %command%.";
const char* const NOT_STARTED_MESSAGE =
    "Valheim no arrancó: pasaron 3 minutos sin ver valheim.x86_64 ni valheim.exe.";
const char* const QUICK_EXIT_LOG = "Valheim se cerró enseguida; espero por si Steam lo reabre";
#endif

std::vector<std::string> game_images() {
#ifdef _WIN32
    return {PROCESS};
#else
    return {NATIVE_PROCESS, PROCESS};
#endif
}

bool starts_through_steam(const Command& cmd) {
#ifdef _WIN32
    (void)cmd;
    return false;
#else
    if (cmd.empty())
        return false;
    std::ifstream in(config::utf8_path(cmd.front()), std::ios::binary);
    char mark[2] = {};
    return in.read(mark, 2) && mark[0] == 'M' && mark[1] == 'Z';
#endif
}

std::vector<Command> steam_start_commands() {
    const std::string url = std::string("steam://rungameid/") + config::VALHEIM_APP_ID;
    return {{"steam", url}, {"xdg-open", url}};
}

std::vector<std::string> tasklist_command(const std::string& image) {
    return {"tasklist", "/FI", "IMAGENAME eq " + image, "/NH", "/FO", "CSV"};
}

System system() {
    System sys;
    sys.listing = [](const std::vector<std::string>& images, std::chrono::milliseconds limit) {
        return os::list_processes(images, limit);
    };
    sys.now = [] { return std::chrono::steady_clock::now(); };
    sys.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    return sys;
}

std::function<std::optional<std::string>(const std::vector<std::string>&,
                                         std::chrono::milliseconds)>
listing_by_command(Command cmd) {
    return [cmd = std::move(cmd)](const std::vector<std::string>&,
                                  std::chrono::milliseconds limit) -> std::optional<std::string> {
        auto result = os::run_capture(cmd, limit);
        if (!result)
            return std::nullopt;
        return std::move(result->out);
    };
}

bool is_running(const System& sys) {
    try {
        const auto out = sys.listing(sys.images, sys.timings.listing_timeout);
        if (!out)
            return false;
        // Only the ASCII image names are looked for, so the output's encoding does not matter.
        const std::string text = ascii_lower(*out);
        for (const auto& image : sys.images) {
            if (text.find(ascii_lower(image)) != std::string::npos)
                return true;
        }
        return false;
    } catch (...) {
        return false;
    }
}

Command resolve_command(const std::string& valheim_path, const std::vector<std::string>& extra) {
    std::vector<std::string> parts{valheim_path};
    parts.insert(parts.end(), extra.begin(), extra.end());
    for (std::size_t k = 1; k <= parts.size(); ++k) {
        const std::string program = join(parts, k);
        if (is_regular_file(program) && qualifies(program)) {
            Command cmd{program};
            cmd.insert(cmd.end(), parts.begin() + static_cast<std::ptrdiff_t>(k), parts.end());
            return cmd;
        }
    }
    throw FsError(std::string(NOT_FOUND_MESSAGE) + "\n" + join(parts, parts.size()));
}

std::string game_executable(const Command& cmd) {
    if (cmd.empty())
        return {};
#ifndef _WIN32
    for (auto it = cmd.rbegin(); it != cmd.rend(); ++it) {
        if (is_game_image(*it) && is_regular_file(*it))
            return *it;
    }
#endif
    return cmd.front();
}

std::filesystem::path game_folder(const Command& cmd) {
    return absolute_here(game_executable(cmd)).parent_path();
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
    const bool through_steam = starts_through_steam(cmd);
    SteamStartTold told(sys, through_steam && sys.on_steam_start);
#ifndef _WIN32
    if (through_steam) {
        // This system cannot run the Windows build itself: Steam starts it with its Proton.
        ask_steam(cmd);
    } else
#endif
    {
        Command started = cmd;
        started[0] = path_text(absolute_here(cmd[0]));
        os::start_detached(started, game_folder(cmd));
    }

    const auto running = [&sys] { return is_running(sys); };
    if (!_wait_until(running, sys.timings.start_timeout, poll, sys)) {
        throw GameNotStartedError(NOT_STARTED_MESSAGE);
    }
    told.over();
    for (;;) {
        const auto cycle_start = sys.now();
        watch(poll, sys);
        if (sys.now() - cycle_start > sys.timings.quick_exit)
            break;
        // Started outside Steam, the game exits at once and Steam starts it again.
        logger()->info("{}", QUICK_EXIT_LOG);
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
