#include "core/linux_game_data.h"

#include <ctime>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include "core/errors.h"
#include "core/keyvalues.h"
#include "core/locations.h"
#include "core/text.h"

namespace brm::config {
namespace {

namespace fs = std::filesystem;

const char* const FLATPAK_STEAM = ".var/app/com.valvesoftware.Steam";
// The Snap Steam's home, which holds its own ~/.local/share/Steam.
const char* const SNAP_STEAM = "snap/steam/common";

fs::path valheim_under(const fs::path& base) {
    return base / "IronGate" / "Valheim";
}

fs::path proton_data(const fs::path& prefix) {
    return valheim_under(prefix / "pfx" / "drive_c" / "users" / "steamuser" / "AppData" /
                         "LocalLow");
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// The text of a small file; nullopt when it cannot be read.
std::optional<std::string> read_small(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The same folder reached through another link compares equal.
fs::path identity(const fs::path& p) {
    std::error_code ec;
    auto canonical = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : canonical;
}

// A Steam root and every library its libraryfolders.vdf lists (Steam writes the file under
// steamapps; newer clients keep a copy under config).
std::vector<fs::path> libraries_of(const fs::path& root) {
    std::vector<fs::path> out{root};
    for (const auto& vdf :
         {root / "steamapps" / "libraryfolders.vdf", root / "config" / "libraryfolders.vdf"}) {
        const auto text = read_small(vdf);
        if (!text)
            continue;
        try {
            for (auto& lib : steam_library_paths(*text))
                out.push_back(std::move(lib));
        } catch (const KeyValuesError&) {
            // A file Steam is rewriting, or damaged: the root itself is still a library.
        }
    }
    return out;
}

bool ends_with_ci(const std::string& name, std::string_view suffix) {
    return name.size() >= suffix.size() &&
           ascii_lower(name.substr(name.size() - suffix.size())) == suffix;
}

void keep_newest(std::optional<fs::file_time_type>& newest, fs::file_time_type t) {
    if (!newest || t > *newest)
        newest = t;
}

// The newest file below a world folder, minimap caches (which the game rewrites on every
// load) left out.
std::optional<fs::file_time_type> newest_in_folder(const fs::path& dir) {
    std::optional<fs::file_time_type> newest;
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        if (!it->is_regular_file(fec))
            continue;
        if (ascii_lower(path_text(it->path().filename())).rfind("cacheminimap", 0) == 0)
            continue;
        const auto t = it->last_write_time(fec);
        if (!fec)
            keep_newest(newest, t);
    }
    return newest;
}

std::string local_time_text(fs::file_time_type t) {
    const auto sys = std::chrono::file_clock::to_sys(t);
    const std::time_t secs = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(sys));
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &secs);
#else
    localtime_r(&secs, &tm);
#endif
    char buf[32];
    std::strftime(buf, sizeof buf, "%d/%m/%Y %H:%M:%S", &tm);
    return buf;
}

std::string worlds_text(const GameDataCandidate& c) {
    return path_text(c.data / "worlds_local") + " (" + c.origin + ")";
}

GameDataChoice chosen(const GameDataCandidate& c, const std::string& why) {
    return {c.data, "Carpeta de mundos: " + worlds_text(c) + ", " + why};
}

// The choice when no candidate holds a world: the strongest trace of the game wins.
GameDataChoice without_worlds(const std::vector<GameDataCandidate>& all) {
    for (const auto& c : all) {
        if (is_dir(c.data / "worlds_local"))
            return chosen(c, "porque ninguna tiene mundos todavía y es la primera que existe.");
    }
    for (const auto& c : all) {
        if (is_dir(c.data))
            return chosen(c, "porque ninguna tiene mundos todavía y el juego ya guardó datos ahí.");
    }
    for (const auto& c : all) {
        if (!c.prefix.empty() && is_dir(c.prefix))
            return chosen(c,
                          "porque ninguna tiene mundos todavía y Steam preparó ahí el "
                          "prefijo de Proton de Valheim.");
    }
    return chosen(all.front(),
                  "porque no encontré ningún rastro del juego: es la del Valheim "
                  "nativo de Linux.");
}

}  // namespace

std::vector<GameDataCandidate> linux_game_data_candidates(const Environment& env) {
    const fs::path config_home = env.xdg_config_home && !env.xdg_config_home->empty()
                                     ? *env.xdg_config_home
                                     : env.home / ".config";
    const fs::path flatpak = env.home / FLATPAK_STEAM;
    std::vector<GameDataCandidate> out = {
        {valheim_under(config_home / "unity3d"), "Valheim nativo de Linux", {}},
        // The Flatpak Steam gives its games a configuration folder of their own.
        {valheim_under(flatpak / ".config" / "unity3d"), "Valheim nativo en Steam Flatpak", {}},
        {valheim_under(flatpak / "config" / "unity3d"), "Valheim nativo en Steam Flatpak", {}},
    };
    for (const auto& lib : linux_steam_libraries(env)) {
        const fs::path prefix = lib / "steamapps" / "compatdata" / VALHEIM_APP_ID;
        out.push_back({proton_data(prefix),
                       "Valheim de Windows con Proton, biblioteca de Steam " + path_text(lib),
                       prefix});
    }
    return out;
}

std::vector<fs::path> linux_steam_libraries(const Environment& env) {
    std::vector<fs::path> out;
    std::set<fs::path> seen;
    for (const auto& root : {env.home / ".steam" / "steam", env.home / ".local" / "share" / "Steam",
                             env.home / FLATPAK_STEAM / ".local" / "share" / "Steam",
                             env.home / SNAP_STEAM / ".local" / "share" / "Steam"}) {
        if (!is_dir(root))
            continue;
        for (const auto& listed : libraries_of(root)) {
            // The folder itself, not the link it was reached through, is what the log and the
            // settings dialog show.
            fs::path lib = identity(listed);
            if (seen.insert(lib).second)
                out.push_back(std::move(lib));
        }
    }
    return out;
}

std::optional<fs::path> linux_valheim_install(const Environment& env) {
    for (const auto& lib : linux_steam_libraries(env)) {
        fs::path folder = lib / "steamapps" / "common" / "Valheim";
        if (is_dir(folder))
            return folder;
    }
    return std::nullopt;
}

std::optional<fs::file_time_type> newest_world_write(const fs::path& worlds) {
    std::optional<fs::file_time_type> newest;
    std::error_code ec;
    for (fs::directory_iterator it(worlds, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        if (it->is_directory(fec)) {
            if (auto t = newest_in_folder(it->path()))
                keep_newest(newest, *t);
            continue;
        }
        const std::string name = path_text(it->path().filename());
        if (!it->is_regular_file(fec) || !(ends_with_ci(name, ".fwl") || ends_with_ci(name, ".db")))
            continue;
        const auto t = it->last_write_time(fec);
        if (!fec)
            keep_newest(newest, t);
    }
    return newest;
}

GameDataChoice choose_linux_game_data(const Environment& env) {
    const auto all = linux_game_data_candidates(env);
    const GameDataCandidate* best = nullptr;
    fs::file_time_type best_time{};
    std::vector<const GameDataCandidate*> with_worlds;
    for (const auto& c : all) {
        const auto t = newest_world_write(c.data / "worlds_local");
        if (!t)
            continue;
        with_worlds.push_back(&c);
        if (!best || *t > best_time) {
            best = &c;
            best_time = *t;
        }
    }
    if (!best)
        return without_worlds(all);
    if (with_worlds.size() == 1)
        return chosen(*best, "porque es la única que tiene mundos.");
    std::string others;
    for (const auto* c : with_worlds) {
        if (c == best)
            continue;
        others += (others.empty() ? "" : "; ") + worlds_text(*c);
    }
    return chosen(*best, "porque de las " + std::to_string(with_worlds.size()) +
                             " que tienen mundos es la que el juego escribió último (" +
                             local_time_text(best_time) + "); las otras: " + others + ".");
}

}  // namespace brm::config
