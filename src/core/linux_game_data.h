#pragma once
// Where the game keeps its data folder (the one that holds "worlds_local") on Linux: the
// native build writes under the XDG configuration folder, the Windows build under Proton
// writes inside the prefix Steam keeps for it in one of its libraries. Portable code, so its
// tests run on every build machine; only Linux start-up uses it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brm::config {

struct Environment;

// Valheim's Steam application id, the name of its Proton prefix under steamapps/compatdata.
inline constexpr const char* VALHEIM_APP_ID = "892970";

// One place where a build of the game may keep its data.
struct GameDataCandidate {
    std::filesystem::path data;    // the folder that holds "worlds_local"
    std::string origin;            // Spanish, for the log: which build and library
    std::filesystem::path prefix;  // Proton: the game's prefix; empty for the native build
};

// What the choice settled on, and why (a Spanish sentence for the log).
struct GameDataChoice {
    std::filesystem::path data;
    std::string reason;
};

// Every Steam library below env.home and wherever Steam's lists point: for each Steam root
// that exists (~/.steam/steam, ~/.local/share/Steam, the Flatpak Steam's
// ~/.var/app/com.valvesoftware.Steam/.local/share/Steam, the Snap Steam's
// ~/snap/steam/common/.local/share/Steam) the root itself and the libraries its
// libraryfolders.vdf lists, by their real path. A library met twice (the roots are often links
// to one folder) is listed once. An unreadable or malformed libraryfolders.vdf adds nothing.
std::vector<std::filesystem::path> linux_steam_libraries(const Environment& env);

// The game's installation folder, steamapps/common/Valheim, in the first of
// linux_steam_libraries() that has one; nullopt when none has.
std::optional<std::filesystem::path> linux_valheim_install(const Environment& env);

// Every candidate, in order of evidence: the native build ($XDG_CONFIG_HOME, else
// ~/.config, then the Flatpak Steam's own configuration folders), then Proton's prefix in each
// of linux_steam_libraries().
std::vector<GameDataCandidate> linux_game_data_candidates(const Environment& env);

// The newest write time of a world in `worlds` (a "*.fwl" or "*.db" file in it, or a file in
// one of its folders other than a minimap cache); nullopt when it holds no world.
std::optional<std::filesystem::file_time_type> newest_world_write(
    const std::filesystem::path& worlds);

// The data folder to use: of the candidates whose "worlds_local" holds worlds, the one the
// game wrote last (the first in evidence order on a tie); when none holds worlds, the first
// whose "worlds_local" exists, else the first whose data folder exists, else the first Proton
// candidate whose prefix exists, else the native one.
GameDataChoice choose_linux_game_data(const Environment& env);

}  // namespace brm::config
