#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/config.h"
#include "core/errors.h"
#include "core/state.h"
#include "memory_store.h"
#include "native_lines.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace brm::config {
namespace {

namespace fs = std::filesystem;
using test::MemoryStore;
using test::read_file;
using test::TempDir;
using test::write_file;

struct Fields {
    std::string server_url, token, valheim_path, worlds_dir, backup_dir;
    int keep = 15;
};

Fields fields_of(const Config& c) {
    return {c.server_url(), c.token(),      c.valheim_path(),
            c.worlds_dir(), c.backup_dir(), c.keep_local_backups()};
}

void expect_fields(const Config& c, const Fields& f, const std::string& what) {
    EXPECT_EQ(c.server_url(), f.server_url) << what;
    EXPECT_EQ(c.token(), f.token) << what;
    EXPECT_EQ(c.valheim_path(), f.valheim_path) << what;
    EXPECT_EQ(c.worlds_dir(), f.worlds_dir) << what;
    EXPECT_EQ(c.backup_dir(), f.backup_dir) << what;
    EXPECT_EQ(c.keep_local_backups(), f.keep) << what;
}

class ConfigTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path path = dir / "config.json";
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
};

TEST_F(ConfigTest, LoadTakesWhatIsValidAndKeepsDefaultsForTheRest) {
    const struct {
        const char* what;
        std::optional<std::string> file;
        Fields expected;
    } cases[] = {
        {"no file", std::nullopt, {}},
        {"not JSON", "{\"server_url\": ", {}},
        {"top level not an object", R"(["https://b.example"])", {}},
        {"every field",
         R"({"server_url": "https://b.example", "valheim_path": "C:\\V\\valheim.exe",
             "worlds_dir": "D:\\mundos", "backup_dir": "", "keep_local_backups": 3})",
         {"https://b.example", "", "C:\\V\\valheim.exe", "D:\\mundos", "", 3}},
        {"extra key ignored", R"({"server_url": "u", "tema": "oscuro"})", {"u"}},
        {"wrong types keep defaults, others read",
         R"({"server_url": 5, "valheim_path": "v", "worlds_dir": null, "backup_dir": ["b"],
             "keep_local_backups": "7"})",
         {"", "", "v"}},
        {"keep as float or bool keeps default",
         R"({"keep_local_backups": 2.5, "server_url": "u"})",
         {"u"}},
        {"keep zero and negative taken", R"({"keep_local_backups": -4})", {"", "", "", "", "", -4}},
        {"keep at the ends of int taken",
         R"({"keep_local_backups": 2147483647, "server_url": "u"})",
         {"u", "", "", "", "", 2147483647}},
        {"huge keep keeps default", R"({"keep_local_backups": 18446744073709551615})", {}},
        {"very negative keep keeps default", R"({"keep_local_backups": -9000000000})", {}},
        {"older token in file", R"({"server_url": "u", "token": "viejo"})", {"u", "viejo"}},
    };
    for (const auto& c : cases) {
        fs::remove(path);
        if (c.file)
            write_file(path, *c.file);
        expect_fields(Config::load(store, path), c.expected, c.what);
    }
}

TEST_F(ConfigTest, TheStoreTokenWinsAndAFailingStoreLeavesTheFileToken) {
    write_file(path, R"({"server_url": "u", "token": "del-archivo"})");
    store->token = "del-almacen";
    EXPECT_EQ(Config::load(store, path).token(), "del-almacen");

    store->fail_read = true;
    EXPECT_EQ(Config::load(store, path).token(), "del-archivo");
}

TEST_F(ConfigTest, SaveWritesFiveKeysInOrderAndTheTokenOnlyToTheStore) {
    write_file(path, R"({"tema": "oscuro", "token": "viejo", "server_url": "u"})");
    Config cfg = Config::load(store, path);
    EXPECT_EQ(cfg.token(), "viejo");
    cfg.set_valheim_path("C:\\Juegos\\Valheim ñ\\valheim.exe");
    cfg.set_keep_local_backups(0);
    cfg.save();
    EXPECT_EQ(
        read_file(path),
        test::native_lines("{\n"
                           "  \"server_url\": \"u\",\n"
                           "  \"valheim_path\": \"C:\\\\Juegos\\\\Valheim ñ\\\\valheim.exe\",\n"
                           "  \"worlds_dir\": \"\",\n"
                           "  \"backup_dir\": \"\",\n"
                           "  \"keep_local_backups\": 0\n"
                           "}"));
    EXPECT_EQ(store->token, "viejo");
    expect_fields(Config::load(store, path), fields_of(cfg), "reloaded");
}

TEST_F(ConfigTest, DesktopSwitchesDefaultOnAndAreWrittenOnlyWhenOff) {
    write_file(path, R"({"server_url": "u", "notify_sessions": "no", "taskbar_attention": false})");
    Config cfg = Config::load(store, path);
    EXPECT_TRUE(cfg.tray_icon());
    EXPECT_TRUE(cfg.notify_sessions()) << "a value of another type keeps the default";
    EXPECT_TRUE(cfg.notify_client_update());
    EXPECT_FALSE(cfg.taskbar_attention());
    cfg.set_tray_icon(false);
    cfg.set_taskbar_attention(true);
    cfg.save();
    EXPECT_EQ(read_file(path), test::native_lines("{\n"
                                                  "  \"server_url\": \"u\",\n"
                                                  "  \"valheim_path\": \"\",\n"
                                                  "  \"worlds_dir\": \"\",\n"
                                                  "  \"backup_dir\": \"\",\n"
                                                  "  \"keep_local_backups\": 15,\n"
                                                  "  \"tray_icon\": false\n"
                                                  "}"));
    const Config again = Config::load(store, path);
    EXPECT_FALSE(again.tray_icon());
    EXPECT_TRUE(again.taskbar_attention());
}

TEST_F(ConfigTest, AnEmptyTokenRemovesTheStoreEntry) {
    store->token = "t";
    Config cfg = Config::load(store, path);
    cfg.set_token("");
    cfg.save();
    EXPECT_EQ(store->token, std::nullopt);
    EXPECT_EQ(store->removes, 1);
}

TEST_F(ConfigTest, AStoreThatCannotBeWrittenFailsTheSaveAndLeavesTheFile) {
    write_file(path, R"({"server_url": "antes"})");
    for (bool unavailable : {false, true}) {
        Config cfg = Config::load(store, path);
        cfg.set_server_url("despues");
        cfg.set_token("t");
        store->fail_write = !unavailable;
        store->unavailable = unavailable;
        EXPECT_THROW(cfg.save(), FsError) << "unavailable=" << unavailable;
        EXPECT_EQ(read_file(path), R"({"server_url": "antes"})");
        store->unavailable = false;
    }
}

TEST_F(ConfigTest, AFileThatCannotBeWrittenRaisesFsError) {
    write_file(dir / "bloqueo", "x");
    Config cfg(store, dir / "bloqueo" / "config.json");
    EXPECT_THROW(cfg.save(), FsError);
}

TEST(ConfigValues, IsCompleteNeedsTextBesidesBlanksInBoth) {
    const struct {
        const char* server;
        const char* token;
        bool complete;
    } cases[] = {
        {"", "", false},     {"https://b", "", false},        {"", "t", false},
        {"   ", "t", false}, {"https://b", " \t\r\n", false}, {" https://b ", " t ", true},
    };
    for (const auto& c : cases) {
        Config cfg;
        cfg.set_server_url(c.server);
        cfg.set_token(c.token);
        EXPECT_EQ(cfg.is_complete(), c.complete) << "'" << c.server << "' '" << c.token << "'";
    }
}

TEST(ConfigValues, FoldersDefaultBesideTheGameDataAndOtherwiseAreTakenUnchanged) {
    Config cfg;
    EXPECT_EQ(cfg.worlds_path(), VALHEIM_DATA() / "worlds_local");
    EXPECT_EQ(cfg.backup_path(), VALHEIM_DATA() / "worlds_local_bkp");
    cfg.set_worlds_dir("/juegos/mundos ñ");
    cfg.set_backup_dir("rel/copias");
    // The settings hold UTF-8; a narrow literal would be read in the ANSI code page on Windows.
    EXPECT_EQ(cfg.worlds_path(), utf8_path("/juegos/mundos ñ"));
    EXPECT_EQ(cfg.backup_path(), fs::path("rel/copias"));
}

// A worker reads the folders and the count while the settings dialog writes and saves.
TEST_F(ConfigTest, WorkersReadWhileTheDialogSaves) {
    Config cfg(store, path);
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        std::size_t seen = 0;
        while (!stop)
            seen += cfg.worlds_path().native().size() + cfg.keep_local_backups();
        EXPECT_GT(seen, 0u);
    });
    for (int i = 0; i < 200; ++i) {
        cfg.set_worlds_dir(std::string(40 + i % 7, 'w'));
        cfg.set_keep_local_backups(i);
        cfg.save();
    }
    stop = true;
    worker.join();
    EXPECT_EQ(Config::load(store, path).keep_local_backups(), 199);
}

}  // namespace
}  // namespace brm::config

namespace brm::config {
namespace {

// The files beside `path` kept aside by _keep_aside, by name.
std::vector<fs::path> kept_aside(const fs::path& path) {
    std::vector<fs::path> out;
    const auto prefix = path.filename().string() + ".ilegible-";
    for (const auto& e : fs::directory_iterator(path.parent_path()))
        if (e.path().filename().string().rfind(prefix, 0) == 0)
            out.push_back(e.path());
    return out;
}

// A settings or sync-state file the player can no longer have read survives the first save.
TEST(DamagedFiles, AreKeptAsideBeforeTheFirstSaveOverThem) {
    struct Case {
        const char* what;
        const char* file;
        std::string bytes;
    };
    const Case cases[] = {
        {"settings with a trailing comma", "config.json",
         "{\"server_url\": \"http://x\", \"worlds_dir\": \"D:/Mundos\",}"},
        {"settings of another shape", "config.json", "[\"http://x\"]"},
        {"sync state cut short", "state.json", "{\"worlds\": {\"7\": {\"name\": \"Mun"},
        {"sync state with invalid UTF-8", "state.json",
         "{\"worlds\": {\"7\": {\"name\": \"\xc3\x28\"}}}"},
        {"sync state nested too deep", "state.json", std::string(5000, '[')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path path = dir / c.file;
        write_file(path, c.bytes);
        test::LogCapture log;
        const bool settings = std::string(c.file) == "config.json";
        auto save = [&](bool first) {
            if (settings) {
                auto cfg = Config::load(std::make_shared<MemoryStore>(), path);
                if (first) {
                    EXPECT_EQ(cfg.server_url(), "") << "what the player sees stays as it is";
                }
                cfg.save();
            } else {
                auto state = State::load(path);
                if (first) {
                    EXPECT_TRUE(state.worlds().empty());
                }
                state.set(7, "Mundo", "20240101_000000", std::string(64, 'a'));
            }
        };
        save(true);
        const auto aside = kept_aside(path);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(read_file(aside[0]), c.bytes);
        EXPECT_NE(read_file(path), c.bytes);
        EXPECT_EQ(log.text().find("WARNING"), log.text().rfind("WARNING")) << log.text();
        EXPECT_TRUE(log.contains("WARNING brm: «" + path_text(path) + "» no se pudo leer"))
            << log.text();
        // The file now written is readable: a second load and save keeps nothing more aside.
        save(false);
        EXPECT_EQ(kept_aside(path).size(), 1u);
    }
}

// A value the client cannot take makes the file damaged for that value: the load names the key
// in the log, and the first save keeps the whole file aside before replacing the value by its
// default. Values of the right type, and keys the client does not know, are no damage.
TEST(DamagedFiles, ValuesOfTheWrongTypeOrRangeAreKeptAsideWithTheirKey) {
    const struct {
        const char* what;
        std::string bytes;
        std::vector<std::string> keys;  // named in the log; empty: no damage
    } cases[] = {
        {"server_url a number", R"({"server_url": 5, "worlds_dir": "D:/M"})", {"server_url"}},
        {"keep as text", R"({"keep_local_backups": "15"})", {"keep_local_backups"}},
        {"keep beyond int",
         R"({"keep_local_backups": 18446744073709551615})",
         {"keep_local_backups"}},
        {"keep below int", R"({"keep_local_backups": -2147483649})", {"keep_local_backups"}},
        {"keep a fraction", R"({"keep_local_backups": 2.5})", {"keep_local_backups"}},
        {"keep a boolean", R"({"keep_local_backups": true})", {"keep_local_backups"}},
        {"folders null and a list",
         R"({"worlds_dir": null, "backup_dir": ["b"]})",
         {"worlds_dir", "backup_dir"}},
        {"older token an object", R"({"token": {"v": 1}})", {"token"}},
        {"switch as text", R"({"tray_icon": "no"})", {"tray_icon"}},
        {"valid file", R"({"server_url": "u", "keep_local_backups": -1, "tray_icon": false})", {}},
        {"unknown key of any type", R"({"server_url": "u", "tema": 5})", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path path = dir / "config.json";
        write_file(path, c.bytes);
        test::LogCapture log;
        auto cfg = Config::load(std::make_shared<MemoryStore>(), path);
        for (const auto& key : c.keys) {
            EXPECT_TRUE(log.contains("WARNING brm: En «" + path_text(path) + "» el valor de «" +
                                     key + "» no es válido"))
                << log.text();
        }
        if (c.keys.empty()) {
            EXPECT_FALSE(log.contains("WARNING")) << log.text();
        }
        cfg.save();
        const auto aside = kept_aside(path);
        if (c.keys.empty()) {
            EXPECT_TRUE(aside.empty());
            continue;
        }
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(read_file(aside[0]), c.bytes);
        EXPECT_TRUE(log.contains("WARNING brm: «" + path_text(path) + "» no se pudo leer"))
            << log.text();
        // The file written holds only values of the right type: nothing more is set aside.
        Config::load(std::make_shared<MemoryStore>(), path).save();
        EXPECT_EQ(kept_aside(path).size(), 1u);
    }
}

TEST(DamagedFiles, AMissingFileIsNoDamage) {
    TempDir dir;
    test::LogCapture log;
    auto cfg = Config::load(std::make_shared<MemoryStore>(), dir / "config.json");
    cfg.save();
    State::load(dir / "state.json").set(1, "Mundo", "20240101_000000", std::string(64, 'a'));
    EXPECT_TRUE(kept_aside(dir / "config.json").empty());
    EXPECT_TRUE(kept_aside(dir / "state.json").empty());
    EXPECT_FALSE(log.contains("WARNING"));
}

}  // namespace
}  // namespace brm::config
