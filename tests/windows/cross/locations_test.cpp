// The client's and the game's folders from the Windows environment.
#include <gtest/gtest.h>

#include <windows.h>
// After windows.h, whose types they use.
#include <knownfolders.h>
#include <shlobj.h>

#include "core/locations.h"
#include "support.h"

namespace brm::wintest {
namespace {

fs::path known_folder(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    if (FAILED(::SHGetKnownFolderPath(id, 0, nullptr, &raw)))
        return {};
    fs::path out(raw);
    ::CoTaskMemFree(raw);
    return out;
}

TEST(WindowsLocations, TheSystemsFoldersAreTheOnesUsed) {
    const auto env = config::Environment::from_process();
    ASSERT_TRUE(env.appdata.has_value());
    ASSERT_TRUE(env.userprofile.has_value());
    EXPECT_EQ(*env.appdata, known_folder(FOLDERID_RoamingAppData));
    EXPECT_EQ(*env.userprofile, known_folder(FOLDERID_Profile));
    EXPECT_FALSE(env.brm_client_home.has_value());

    const auto where = config::compute_locations(env);
    EXPECT_EQ(where.app_dir, known_folder(FOLDERID_RoamingAppData) / "Brasmere");
    EXPECT_EQ(where.config_path, where.app_dir / "config.json");
    // The game keeps its worlds in LocalLow, the sibling of LOCALAPPDATA's "Local".
    EXPECT_EQ(where.valheim_data, known_folder(FOLDERID_LocalAppDataLow) / "IronGate" / "Valheim");
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(where.valheim_data.parent_path().parent_path(),
              fs::path(local).parent_path() / "LocalLow");
}

TEST(WindowsLocations, NonAsciiValuesAreReadWhole) {
    const std::wstring roaming = L"C:\\Usuarios\\Íñigo Ωμέγα 世界\\AppData\\Roaming";
    const std::wstring profile = L"C:\\Usuarios\\Íñigo Ωμέγα 世界";
    EnvVar a(L"APPDATA", roaming);
    EnvVar u(L"USERPROFILE", profile);
    const auto where = config::compute_locations(config::Environment::from_process());
    EXPECT_EQ(where.app_dir.native(), roaming + L"\\Brasmere");
    EXPECT_EQ(where.valheim_data.native(), profile + L"\\AppData\\LocalLow\\IronGate\\Valheim");
}

TEST(WindowsLocations, ClientHomeWinsAndUnsetVariablesFallBack) {
    {
        EnvVar home(L"BRM_CLIENT_HOME", L"D:\\Brasmere portátil");
        EXPECT_EQ(config::compute_locations(config::Environment::from_process()).app_dir.native(),
                  L"D:\\Brasmere portátil");
    }
    EnvVar a(L"APPDATA", L"");
    EnvVar u(L"USERPROFILE", L"");
    EnvVar drive(L"HOMEDRIVE", L"E:");
    EnvVar path(L"HOMEPATH", L"\\Usuarios\\ana");
    const auto env = config::Environment::from_process();
    EXPECT_FALSE(env.appdata.has_value());
    EXPECT_FALSE(env.userprofile.has_value());
    const auto where = config::compute_locations(env);
    EXPECT_EQ(where.app_dir.native(), L"E:\\Usuarios\\ana\\Brasmere");
    EXPECT_EQ(where.valheim_data.native(),
              L"E:\\Usuarios\\ana\\AppData\\LocalLow\\IronGate\\Valheim");
}

}  // namespace
}  // namespace brm::wintest
