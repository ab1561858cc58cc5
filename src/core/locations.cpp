#include "core/locations.h"

#include "core/environment.h"
#include "core/linux_game_data.h"

#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace brm::config {
namespace {

std::filesystem::path home_folder() {
#ifdef _WIN32
    if (auto profile = env_path("USERPROFILE"))
        return *profile;
    auto drive = env_path("HOMEDRIVE");
    auto rest = env_path("HOMEPATH");
    if (drive && rest)
        return drive->native() + rest->native();
    return std::filesystem::path(L"C:\\");
#else
    if (auto home = env_path("HOME"))
        return *home;
    // A service account may lack HOME; its passwd entry still names the folder.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return pw->pw_dir;
    return "/";
#endif
}

}  // namespace

Environment Environment::from_process() {
    Environment env;
    env.brm_client_home = env_path("BRM_CLIENT_HOME");
    env.appdata = env_path("APPDATA");
    env.userprofile = env_path("USERPROFILE");
    env.home = home_folder();
    env.xdg_config_home = env_path("XDG_CONFIG_HOME");
    return env;
}

Locations compute_locations(const Environment& env) {
    Locations where;
    if (env.brm_client_home && !env.brm_client_home->empty())
        where.app_dir = *env.brm_client_home;
    else if (env.appdata && !env.appdata->empty())
        where.app_dir = *env.appdata / "Brasmere";
    else
        where.app_dir = env.home / "Brasmere";
    where.config_path = where.app_dir / "config.json";
    where.state_path = where.app_dir / "state.json";
    where.log_path = where.app_dir / "client.log";
#ifdef _WIN32
    const auto& profile =
        env.userprofile && !env.userprofile->empty() ? *env.userprofile : env.home;
    where.valheim_data = profile / "AppData" / "LocalLow" / "IronGate" / "Valheim";
#else
    // No Linux player has a Windows profile: the game's own folders are looked for instead.
    auto choice = choose_linux_game_data(env);
    where.valheim_data = std::move(choice.data);
    where.valheim_data_reason = std::move(choice.reason);
#endif
#ifdef _WIN32
    where.default_valheim_dir =
        utf8_path(R"(C:\Program Files (x86)\Steam\steamapps\common\Valheim)");
#else
    // Empty when no library holds the game: the picker then opens where the platform chooses.
    where.default_valheim_dir = linux_valheim_install(env).value_or(std::filesystem::path());
#endif
    return where;
}

const Locations& locations() {
    // Leaked on purpose: worker threads may read it while static destructors run.
    static const Locations* where = new Locations(compute_locations(Environment::from_process()));
    return *where;
}

std::filesystem::path utf8_path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

const std::filesystem::path& APP_DIR() {
    return locations().app_dir;
}
const std::filesystem::path& CONFIG_PATH() {
    return locations().config_path;
}
const std::filesystem::path& STATE_PATH() {
    return locations().state_path;
}
const std::filesystem::path& LOG_PATH() {
    return locations().log_path;
}
const std::filesystem::path& VALHEIM_DATA() {
    return locations().valheim_data;
}
const std::filesystem::path& DEFAULT_VALHEIM_DIR() {
    return locations().default_valheim_dir;
}

}  // namespace brm::config
