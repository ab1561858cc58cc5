#pragma once
// Where the client keeps its own files and where the game keeps its worlds.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brm::config {

// The environment that decides the locations. An empty variable counts as unset.
struct Environment {
    std::optional<std::filesystem::path> brm_client_home;  // BRM_CLIENT_HOME
    std::optional<std::filesystem::path> appdata;          // APPDATA
    std::optional<std::filesystem::path> userprofile;      // USERPROFILE
    std::filesystem::path home;                            // the user's home folder
    std::optional<std::filesystem::path> xdg_config_home;  // XDG_CONFIG_HOME (Linux)

    // Reads the process's environment (and the account's home folder when HOME is unset).
    static Environment from_process();
};

// Every location, computed together from one environment.
struct Locations {
    std::filesystem::path app_dir;              // APP_DIR
    std::filesystem::path config_path;          // CONFIG_PATH: "config.json" in app_dir
    std::filesystem::path state_path;           // STATE_PATH: "state.json" in app_dir
    std::filesystem::path log_path;             // LOG_PATH: "client.log" in app_dir
    std::filesystem::path valheim_data;         // VALHEIM_DATA
    std::filesystem::path default_valheim_dir;  // DEFAULT_VALHEIM_DIR
    // Outside Windows: why valheim_data is the folder it is (Spanish, for the log); empty on
    // Windows, where the folder follows from the profile alone.
    std::string valheim_data_reason;
};

// The locations for `env`: app_dir is BRM_CLIENT_HOME when set, else "Brasmere" in APPDATA
// (in the home folder when APPDATA is unset). On Windows valheim_data is USERPROFILE (else the
// home folder) / "AppData" / "LocalLow" / "IronGate" / "Valheim"; elsewhere it is the data
// folder of the build of the game found in the home folder (choose_linux_game_data), and
// USERPROFILE is not read. default_valheim_dir is the game's folder in the default Steam
// library of Windows; elsewhere the one linux_valheim_install() finds, or empty. Outside
// Windows it reads the folders of the game and of Steam's
// libraries (below env.home and wherever libraryfolders.vdf points), nothing else; for tests
// and start-up.
Locations compute_locations(const Environment& env);

// The process's locations, computed from its environment on the first call and never again
// (later changes of the environment have no effect). Thread-safe.
const Locations& locations();

// The path named by UTF-8 `text` (on Windows a plain std::string would be read in the ANSI
// code page). The inverse is brm::path_text.
std::filesystem::path utf8_path(std::string_view text);

// Shorthands for the fields of locations().
const std::filesystem::path& APP_DIR();
const std::filesystem::path& CONFIG_PATH();
const std::filesystem::path& STATE_PATH();
const std::filesystem::path& LOG_PATH();
const std::filesystem::path& VALHEIM_DATA();
const std::filesystem::path& DEFAULT_VALHEIM_DIR();

}  // namespace brm::config
