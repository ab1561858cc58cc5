#include <gtest/gtest.h>

#include "core/locations.h"
#include "support/temp_dir.h"

namespace brm::config {
namespace {

namespace fs = std::filesystem;

TEST(ComputeLocations, FollowsTheEnvironmentWithItsFallbacks) {
    const fs::path home = "/home/ana";
    const struct {
        const char* what;
        std::optional<fs::path> brm_home, appdata, userprofile;
        fs::path app_dir, valheim_data;
    } cases[] = {
        {"everything set", "/srv/brm", "/win/AppData/Roaming", "/win/Users/ana", "/srv/brm",
         "/win/Users/ana/AppData/LocalLow/IronGate/Valheim"},
        {"BRM_CLIENT_HOME empty", fs::path(), "/win/AppData/Roaming", "/win/Users/ana",
         "/win/AppData/Roaming/Brasmere", "/win/Users/ana/AppData/LocalLow/IronGate/Valheim"},
        {"no APPDATA", std::nullopt, std::nullopt, "/win/Users/ana", "/home/ana/Brasmere",
         "/win/Users/ana/AppData/LocalLow/IronGate/Valheim"},
        {"nothing set", std::nullopt, std::nullopt, std::nullopt, "/home/ana/Brasmere",
         "/home/ana/AppData/LocalLow/IronGate/Valheim"},
    };
    for (const auto& c : cases) {
        Environment env{c.brm_home, c.appdata, c.userprofile, home};
        const Locations where = compute_locations(env);
        EXPECT_EQ(where.app_dir, c.app_dir) << c.what;
#ifdef _WIN32
        EXPECT_EQ(where.valheim_data, c.valheim_data) << c.what;
        EXPECT_EQ(where.valheim_data_reason, "") << c.what;
#else
        // No trace of the game in a home that does not exist: the native build's folder.
        EXPECT_EQ(where.valheim_data, home / ".config/unity3d/IronGate/Valheim") << c.what;
        EXPECT_NE(where.valheim_data_reason, "") << c.what;
#endif
        EXPECT_EQ(where.config_path, c.app_dir / "config.json") << c.what;
        EXPECT_EQ(where.state_path, c.app_dir / "state.json") << c.what;
        EXPECT_EQ(where.log_path, c.app_dir / "client.log") << c.what;
#ifdef _WIN32
        EXPECT_EQ(where.default_valheim_dir,
                  fs::path(R"(C:\Program Files (x86)\Steam\steamapps\common\Valheim)"));
#else
        // No Steam library in that home: the picker opens where the platform chooses.
        EXPECT_EQ(where.default_valheim_dir, fs::path()) << c.what;
#endif
    }
}

TEST(EnvironmentFromProcess, CountsAnEmptyVariableAsUnset) {
    test::ScopedEnv brm("BRM_CLIENT_HOME", "");
    test::ScopedEnv appdata("APPDATA", "/datos/roaming");
    test::ScopedEnv profile("USERPROFILE", std::nullopt);
    test::ScopedEnv home("HOME", "/home/luz");
    test::ScopedEnv xdg("XDG_CONFIG_HOME", "/home/luz/.cfg");
    const Environment env = Environment::from_process();
    EXPECT_EQ(env.brm_client_home, std::nullopt);
    EXPECT_EQ(env.appdata, fs::path("/datos/roaming"));
    EXPECT_EQ(env.userprofile, std::nullopt);
#ifndef _WIN32
    EXPECT_EQ(env.home, fs::path("/home/luz"));
    EXPECT_EQ(env.xdg_config_home, fs::path("/home/luz/.cfg"));
    EXPECT_EQ(compute_locations(env).valheim_data,
              fs::path("/home/luz/.cfg/unity3d/IronGate/Valheim"));
#endif
    EXPECT_EQ(compute_locations(env).app_dir, fs::path("/datos/roaming/Brasmere"));
}

}  // namespace
}  // namespace brm::config
