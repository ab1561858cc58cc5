// The game's data folder on Linux, chosen over fake home trees shaped like a player's: the
// native build's folder, Steam's roots (one a link to another, as Steam makes them), Proton's
// prefix in the default library and in a second one listed in libraryfolders.vdf.
#include <gtest/gtest.h>

#include <functional>

#include "core/config.h"
#include "core/linux_game_data.h"
#include "support/temp_dir.h"

namespace brm::config {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::file_time_type OLDER = fs::file_time_type::clock::now() - 240h;
const fs::file_time_type NEWER = OLDER + 1h;

fs::path valheim_in(const fs::path& local_low) {
    return local_low / "IronGate" / "Valheim";
}
fs::path native(const fs::path& config_home) {
    return valheim_in(config_home / "unity3d");
}
fs::path proton(const fs::path& library) {
    return valheim_in(library / "steamapps" / "compatdata" / "892970" / "pfx" / "drive_c" /
                      "users" / "steamuser" / "AppData" / "LocalLow");
}

// A legacy world (its two loose files) in `data`/worlds_local, written at `when`.
void world(const fs::path& data, const std::string& name, fs::file_time_type when) {
    for (const char* ext : {".fwl", ".db"}) {
        const auto file = data / "worlds_local" / (name + ext);
        test::write_file(file, "world " + name);
        fs::last_write_time(file, when);
    }
}

// A world in the folder format whose newest file is a minimap cache: only the other counts.
void folder_world(const fs::path& data, const std::string& name, fs::file_time_type when) {
    const auto dir = data / "worlds_local" / name;
    test::write_file(dir / "world.db", "db");
    fs::last_write_time(dir / "world.db", when);
    test::write_file(dir / "cacheMinimap_1", "map");
    fs::last_write_time(dir / "cacheMinimap_1", when + 48h);
}

// Steam's layout on a desktop: the data under ~/.local/share/Steam, ~/.steam/steam a link to it.
fs::path steam_root(const fs::path& home) {
    const auto root = home / ".local" / "share" / "Steam";
    fs::create_directories(root / "steamapps");
    fs::create_directories(home / ".steam");
    fs::create_directory_symlink(root, home / ".steam" / "steam");
    return root;
}

void library_file(const fs::path& root, const std::vector<fs::path>& extra) {
    std::string vdf = "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + root.string() +
                      "\"\n\t\t\"label\"\t\t\"\"\n\t}\n";
    for (std::size_t i = 0; i < extra.size(); ++i) {
        vdf += "\t\"" + std::to_string(i + 1) + "\"\n\t{\n\t\t\"path\"\t\t\"" + extra[i].string() +
               "\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"892970\"\t\t\"1576165376\"\n\t\t}\n\t}\n";
    }
    test::write_file(root / "steamapps" / "libraryfolders.vdf", vdf + "}\n");
}

struct Case {
    const char* what;
    // Builds the tree under `root` (home is root/"home"); returns the expected data folder.
    std::function<fs::path(const fs::path& root, const fs::path& home)> build;
    const char* reason;  // a part of the log's reason
    bool xdg = false;    // XDG_CONFIG_HOME set to root/"xdg"
};

TEST(LinuxGameData, ChoosesTheFolderTheGameUses) {
    const Case cases[] = {
        {"native only",
         [](const fs::path&, const fs::path& home) {
             world(native(home / ".config"), "Mundo", OLDER);
             return native(home / ".config");
         },
         "es la única que tiene mundos"},
        {"native under XDG_CONFIG_HOME, not ~/.config",
         [](const fs::path& root, const fs::path& home) {
             fs::create_directories(native(home / ".config") / "worlds_local");
             world(native(root / "xdg"), "Mundo", OLDER);
             return native(root / "xdg");
         },
         "es la única", true},
        {"Proton in the default library",
         [](const fs::path&, const fs::path& home) {
             const auto lib = steam_root(home);
             library_file(lib, {});
             folder_world(proton(lib), "Brasmere", OLDER);
             return proton(lib);
         },
         "Proton, biblioteca de Steam"},
        {"Proton in a second library listed in libraryfolders.vdf",
         [](const fs::path& root, const fs::path& home) {
             const auto lib = steam_root(home);
             library_file(lib, {root / "SD card"});
             fs::create_directories(proton(lib));  // the prefix exists in the default one too
             world(proton(root / "SD card"), "Mundo", OLDER);
             return proton(root / "SD card");
         },
         "es la única"},
        {"native and Proton, Proton written last",
         [](const fs::path& root, const fs::path& home) {
             const auto lib = steam_root(home);
             library_file(lib, {root / "SD card"});
             world(native(home / ".config"), "Mundo", OLDER);
             world(proton(root / "SD card"), "Mundo", NEWER);
             return proton(root / "SD card");
         },
         "de las 2 que tienen mundos es la que el juego escribió último"},
        {"native and Proton, native written last",
         [](const fs::path& root, const fs::path& home) {
             const auto lib = steam_root(home);
             library_file(lib, {root / "SD card"});
             world(native(home / ".config"), "Mundo", NEWER);
             world(proton(root / "SD card"), "Mundo", OLDER);
             return native(home / ".config");
         },
         "las otras: "},
        {"a minimap cache rewritten later does not count as a write",
         [](const fs::path&, const fs::path& home) {
             const auto lib = steam_root(home);
             library_file(lib, {});
             folder_world(proton(lib), "Brasmere", OLDER);  // its cache is 48 h newer
             world(native(home / ".config"), "Mundo", NEWER);
             return native(home / ".config");
         },
         "escribió último"},
        {"the Flatpak Steam's library, its libraryfolders.vdf damaged",
         [](const fs::path&, const fs::path& home) {
             const auto lib = home / ".var/app/com.valvesoftware.Steam/.local/share/Steam";
             test::write_file(lib / "steamapps" / "libraryfolders.vdf", "\"libraryfolders\"\n{\n");
             world(proton(lib), "Mundo", OLDER);
             return proton(lib);
         },
         "es la única"},
        {"the Snap Steam's library",
         [](const fs::path&, const fs::path& home) {
             const auto lib = home / "snap/steam/common/.local/share/Steam";
             library_file(lib, {});
             world(proton(lib), "Mundo", OLDER);
             return proton(lib);
         },
         "es la única"},
        {"no worlds anywhere, Proton's prefix prepared by Steam",
         [](const fs::path&, const fs::path& home) {
             const auto lib = steam_root(home);
             fs::create_directories(lib / "steamapps" / "compatdata" / "892970" / "pfx");
             return proton(lib);
         },
         "prefijo de Proton"},
        {"no worlds anywhere, an empty worlds folder of the native build",
         [](const fs::path&, const fs::path& home) {
             const auto lib = steam_root(home);
             fs::create_directories(lib / "steamapps" / "compatdata" / "892970" / "pfx");
             fs::create_directories(native(home / ".config") / "worlds_local");
             return native(home / ".config");
         },
         "es la primera que existe"},
        {"none at all",
         [](const fs::path&, const fs::path& home) {
             fs::create_directories(home);
             return native(home / ".config");
         },
         "no encontré ningún rastro del juego"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const fs::path home = dir / "home";
        const fs::path expected = c.build(dir.path(), home);
        Environment env;
        env.home = home;
        if (c.xdg)
            env.xdg_config_home = dir / "xdg";
        const GameDataChoice choice = choose_linux_game_data(env);
        EXPECT_EQ(fs::weakly_canonical(choice.data), fs::weakly_canonical(expected)) << c.what;
        EXPECT_EQ(
            choice.reason.rfind("Carpeta de mundos: " + (choice.data / "worlds_local").string(), 0),
            0u)
            << c.what << ": " << choice.reason;
        EXPECT_NE(choice.reason.find(c.reason), std::string::npos)
            << c.what << ": " << choice.reason;

        // The settings' defaults sit in the chosen folder, the backups beside the worlds.
        Config cfg;
        EXPECT_EQ(cfg.worlds_path_in(choice.data), choice.data / "worlds_local") << c.what;
        EXPECT_EQ(cfg.backup_path_in(choice.data), choice.data / "worlds_local_bkp") << c.what;
    }
}

TEST(LinuxGameData, AFolderSetByHandWins) {
    test::TempDir dir;
    const fs::path home = dir / "home";
    const auto lib = steam_root(home);
    library_file(lib, {});
    world(native(home / ".config"), "Mundo", OLDER);
    world(proton(lib), "Mundo", NEWER);
    Environment env;
    env.home = home;
    const auto choice = choose_linux_game_data(env);
    ASSERT_EQ(fs::weakly_canonical(choice.data), fs::weakly_canonical(proton(lib)));

    Config cfg;
    cfg.set_worlds_dir((dir / "mis mundos").string());
    EXPECT_EQ(cfg.worlds_path_in(choice.data), dir / "mis mundos");
    // Only the folder set by hand moves; the backups stay beside the game's worlds.
    EXPECT_EQ(cfg.backup_path_in(choice.data), choice.data / "worlds_local_bkp");
    cfg.set_backup_dir((dir / "copias").string());
    EXPECT_EQ(cfg.backup_path_in(choice.data), dir / "copias");
}

// The file picker's first folder: the game's installation in a Steam library.
TEST(LinuxGameData, FindsTheGamesInstallationInASteamLibrary) {
    const struct {
        const char* what;
        // Builds the tree; returns the expected folder, empty for none.
        std::function<fs::path(const fs::path& root, const fs::path& home)> build;
    } cases[] = {
        {"no Steam at all",
         [](const fs::path&, const fs::path& home) {
             fs::create_directories(home);
             return fs::path();
         }},
        {"a Steam library without the game",
         [](const fs::path&, const fs::path& home) {
             library_file(steam_root(home), {});
             return fs::path();
         }},
        {"the default library",
         [](const fs::path&, const fs::path& home) {
             const auto lib = steam_root(home);
             library_file(lib, {});
             fs::create_directories(lib / "steamapps/common/Valheim");
             return lib / "steamapps/common/Valheim";
         }},
        {"a second library listed in libraryfolders.vdf",
         [](const fs::path& root, const fs::path& home) {
             library_file(steam_root(home), {root / "SD card"});
             fs::create_directories(root / "SD card/steamapps/common/Valheim");
             return root / "SD card/steamapps/common/Valheim";
         }},
        {"the Snap Steam",
         [](const fs::path&, const fs::path& home) {
             const auto lib = home / "snap/steam/common/.local/share/Steam";
             fs::create_directories(lib / "steamapps/common/Valheim");
             return lib / "steamapps/common/Valheim";
         }},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const fs::path home = dir / "home";
        const fs::path expected = c.build(dir.path(), home);
        Environment env;
        env.home = home;
        const auto found = linux_valheim_install(env);
        if (expected.empty()) {
            EXPECT_EQ(found, std::nullopt) << c.what;
            continue;
        }
        ASSERT_TRUE(found) << c.what;
        EXPECT_EQ(fs::weakly_canonical(*found), fs::weakly_canonical(expected)) << c.what;
    }
}

TEST(LinuxGameData, ListsEachLibraryOnceThroughSteamsLinks) {
    test::TempDir dir;
    const fs::path home = dir / "home";
    const auto lib = steam_root(home);
    // The vdf names the default library through the link, and a second one twice.
    library_file(lib, {home / ".steam" / "steam", dir / "otra", dir / "otra"});
    Environment env;
    env.home = home;
    int proton_candidates = 0;
    for (const auto& c : linux_game_data_candidates(env))
        proton_candidates += !c.prefix.empty();
    EXPECT_EQ(proton_candidates, 2);
}

}  // namespace
}  // namespace brm::config
