#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "core/errors.h"
#include "store/archive.h"
#include "store/backups.h"
#include "store/content.h"
#include "store/file_ops.h"
#include "store/install.h"
#include "store/install_undo.h"
#include "store_fixture.h"
#include "support/log_capture.h"
#include "zip_fixture.h"

namespace brm::local {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Writes a ZIP of the entries, in the given order, with the tests' own raw builder (not the
// client's writer): files Deflate, a name ending in "/" a stored directory entry, names with
// bytes above ASCII flagged UTF-8.
void make_zip(const fs::path& zip,
              const std::vector<std::pair<std::string, std::string>>& entries) {
    std::vector<test::RawEntry> raw;
    for (const auto& [name, bytes] : entries) {
        const bool ascii = std::all_of(name.begin(), name.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        raw.push_back({name, bytes, static_cast<std::uint16_t>(name.ends_with('/') ? 0 : 8),
                       static_cast<std::uint16_t>(ascii ? 0 : 0x0800)});
    }
    write_file(zip, test::build_zip(raw));
}

class InstallTest : public test::StoreTest {
protected:
    // A private system temporary folder, so leftovers of this test alone are counted.
    InstallTest() : tmpdir_(dir_ / "tmp") { fs::create_directories(dir_ / "tmp"); }
    fs::path zip() const { return dir_ / "version.zip"; }
    std::vector<std::string> entries(const fs::path& dir) { return tree_entries(dir); }
    int brm_temp_folders() {
        int n = 0;
        for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
            const auto name = e.path().filename().string();
            if (name.rfind("brm_x_", 0) == 0 || name.rfind("brm_restore_", 0) == 0)
                ++n;
        }
        return n;
    }

    test::ScopedTempFolder tmpdir_;
};

TEST_F(InstallTest, NewWorldIsPlacedWithTheVersionStamp) {
    test::LogCapture log;
    make_zip(zip(), {{"a.bin", "aaa"},
                     {"sub/", ""},
                     {"sub/empty", ""},
                     {"vacía/", ""},
                     {"cacheMinimap_1", "c"}});
    EXPECT_EQ(install_archive(cfg_, "Mundo", zip(), "folder", "20240305_210712"), std::nullopt);
    EXPECT_EQ(entries(worlds() / "Mundo"),
              (std::vector<std::string>{"a.bin", "cacheMinimap_1", "sub/", "sub/empty"}));
    for (const char* f : {"a.bin", "cacheMinimap_1", "sub/empty"}) {
        const auto st = os::stat_file(worlds() / "Mundo" / f);
        EXPECT_EQ(st.mtime_ns, *parse_stamp("20240305_210712") * 1'000'000'000) << f;
#ifndef _WIN32
        struct stat raw {};
        ::stat((worlds() / "Mundo" / f).c_str(), &raw);
        EXPECT_EQ(raw.st_atim.tv_sec, *parse_stamp("20240305_210712")) << f;
#endif
    }
    const auto w = inspect(cfg_, "Mundo");
    EXPECT_EQ(w->modified_label(), "05/03/2024 21:07");
    EXPECT_FALSE(fs::exists(bkp()));
    EXPECT_TRUE(log.contains("instalado Mundo (folder, versión 20240305_210712)"));

    // Not played since: it backs up under the version's own stamp.
    EXPECT_EQ(backup(cfg_, "Mundo"), "20240305_210712");
}

TEST_F(InstallTest, InstalledWorldHasThePackedFingerprint) {
    // Pack a world on "another PC" and install its archive here.
    test::TempDir other;
    config::Config server;
    server.set_worlds_dir((other / "w").string());
    write_file(other / "w" / "Mundo" / "mapas" / "ñandú.bin", std::string(3'000'000, 'x'));
    write_file(other / "w" / "Mundo" / "b.db", "db");
    const auto snap = snapshot(server, "Mundo");
    ASSERT_TRUE(snap);
    install_archive(cfg_, "Mundo", snap->zip, "folder", "20240305_210712");
    remove_temp_folder(snap->dir);  // its lock first: Windows removes no open file
    EXPECT_EQ(inspect(cfg_, "Mundo")->content_sha256, snap->content_sha256);
}

TEST_F(InstallTest, LegacyOverFolderAndFolderOverLegacy) {
    put(worlds() / "Mundo" / "a.bin", "local", "20240101_000000");
    make_zip(zip(), {{"world.db", "db"}, {"world.fwl", "fwl"}});
    EXPECT_EQ(install_archive(cfg_, "Mundo", zip(), "legacy", "20240305_210712"),
              "20240101_000000");
    EXPECT_EQ(read_file(bkp() / "Mundo_20240101_000000" / "a.bin"), "local");
    EXPECT_EQ(read_file(worlds() / "Mundo.db"), "db");
    EXPECT_EQ(read_file(worlds() / "Mundo.fwl"), "fwl");
    EXPECT_EQ(inspect(cfg_, "Mundo")->format, "legacy");

    put(worlds() / "Mundo.db.old", "old", "20240305_210712");
    make_zip(zip(), {{"n.bin", "nuevo"}});
    EXPECT_EQ(install_archive(cfg_, "Mundo", zip(), "folder", "20240306_000000"),
              "20240305_210712");
    EXPECT_EQ(entries(worlds()), (std::vector<std::string>{"Mundo/", "Mundo/n.bin"}));
    EXPECT_EQ(entries(bkp()),
              (std::vector<std::string>{"Mundo_20240101_000000/", "Mundo_20240101_000000/a.bin",
                                        "Mundo_20240305_210712.db", "Mundo_20240305_210712.db.old",
                                        "Mundo_20240305_210712.fwl"}));
}

TEST_F(InstallTest, SameVersionTwiceKeepsOneBackup) {
    make_zip(zip(), {{"a.bin", "aaa"}});
    EXPECT_EQ(install_archive(cfg_, "Mundo", zip(), "folder", "20240305_210712"), std::nullopt);
    EXPECT_EQ(install_archive(cfg_, "Mundo", zip(), "folder", "20240305_210712"),
              "20240305_210712");
    EXPECT_EQ(install_archive(cfg_, "Mundo", zip(), "folder", "20240305_210712"),
              "20240305_210712");
    EXPECT_EQ(list_backups(cfg_, "Mundo").size(), 1u);
}

TEST_F(InstallTest, BadArchivesLeaveTheLocalWorldUntouched) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> entries;
        const char* fmt;
        const char* message;  // part of the error's message
        const char* kind;     // a refused entry is an archive error; a missing file is not
    };
    const std::vector<Case> cases = {
        {"escaping entry",
         {{"ok.bin", "x"}, {"../x", "y"}},
         "folder",
         "Ruta inválida dentro del zip: ../x",
         "ArchiveError"},
        {"legacy without world.fwl", {{"world.db", "x"}}, "legacy", "world.fwl", "FsError"},
        {"legacy without world.db",
         {{"world.fwl", "x"}, {"sub/world.db", "x"}},
         "legacy",
         "world.db",
         "FsError"},
        {"folder of empty folders",
         {{"a/", ""}, {"b/c/", ""}},
         "folder",
         "ningún archivo",
         "FsError"},
    };
    put(worlds() / "Mundo" / "a.bin", "mío", "20240101_000000");
    put(worlds() / "Mundo.db.old", "viejo", "20240101_000000");
    const auto before = entries(worlds());
    const int temp_before = brm_temp_folders();
    for (const auto& c : cases) {
        make_zip(zip(), c.entries);
        try {
            install_archive(cfg_, "Mundo", zip(), c.fmt, "20240305_210712");
            ADD_FAILURE() << c.what << ": installed";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.what << ": " << e.what();
            EXPECT_STREQ(e.kind(), c.kind) << c.what;
        }
        EXPECT_EQ(entries(worlds()), before) << c.what;
        EXPECT_EQ(read_file(worlds() / "Mundo" / "a.bin"), "mío") << c.what;
        EXPECT_FALSE(fs::exists(bkp())) << c.what;
        EXPECT_EQ(brm_temp_folders(), temp_before) << c.what << ": temporary folder left";
    }
    write_file(zip(), "no soy un zip");
    EXPECT_THROW(install_archive(cfg_, "Mundo", zip(), "folder", "20240305_210712"), ArchiveError);
    EXPECT_THROW(install_archive(cfg_, "..", zip(), "folder", "20240305_210712"), FsError);
    EXPECT_EQ(entries(worlds()), before);
}

TEST_F(InstallTest, InvalidStampIsRefusedBeforeAnythingMoves) {
    test::LogCapture log;
    put(worlds() / "Mundo" / "a.bin", "mío", "20240101_000000");
    make_zip(zip(), {{"a.bin", "aaa"}});
    EXPECT_THROW(install_archive(cfg_, "Mundo", zip(), "folder", "20241305_210712"),
                 BadAnswerError);
    EXPECT_EQ(read_file(worlds() / "Mundo" / "a.bin"), "mío");
    EXPECT_FALSE(fs::exists(bkp()));
    EXPECT_FALSE(log.contains("instalado"));
}

TEST_F(InstallTest, RestoreLegacyBackupKeepsItsTimesAndTheBackup) {
    test::LogCapture log;
    put(bkp() / "Mundo_20240305_210712.db", "db", "20240305_210712");
    put(bkp() / "Mundo_20240305_210712.fwl", "fwl", "20240305_210700");
    put(worlds() / "Mundo" / "actual.bin", "actual", "20240401_000000");
    const auto saved = list_backups(cfg_, "Mundo");
    ASSERT_EQ(saved.size(), 1u);
    const std::string fp = restore_backup(cfg_, "Mundo", saved[0]);
    EXPECT_EQ(fp, inspect(cfg_, "Mundo")->content_sha256);
    EXPECT_EQ(read_file(worlds() / "Mundo.db"), "db");
    EXPECT_EQ(stamp_on_disk(worlds() / "Mundo.db"), "20240305_210712");
    EXPECT_EQ(stamp_on_disk(worlds() / "Mundo.fwl"), "20240305_210700");
    EXPECT_TRUE(fs::exists(bkp() / "Mundo_20240305_210712.db"));
    EXPECT_TRUE(fs::exists(bkp() / "Mundo_20240305_210712.fwl"));
    EXPECT_EQ(read_file(bkp() / "Mundo_20240401_000000" / "actual.bin"), "actual");
    EXPECT_TRUE(log.contains("instalado Mundo (legacy, versión backup)"));

    // Backed up again unchanged, it is found identical to the backup it came from.
    EXPECT_EQ(backup(cfg_, "Mundo"), "20240305_210712");
    EXPECT_EQ(list_backups(cfg_, "Mundo").size(), 2u);
}

TEST_F(InstallTest, RestoringTheOldestBackupThatPruningDeletes) {
    cfg_.set_keep_local_backups(2);
    put(bkp() / "Mundo_20240301_000000" / "a.bin", "más viejo", "20240301_000000");
    put(bkp() / "Mundo_20240301_000000" / "cacheMinimap_1", "c", "20240301_000000");
    put(bkp() / "Mundo_20240302_000000" / "a.bin", "viejo", "20240302_000000");
    put(worlds() / "Mundo" / "a.bin", "actual", "20240401_000000");
    const auto saved = list_backups(cfg_, "Mundo");
    ASSERT_EQ(saved.back().label, "20240301_000000");
    restore_backup(cfg_, "Mundo", saved.back());
    EXPECT_EQ(read_file(worlds() / "Mundo" / "a.bin"), "más viejo");
    EXPECT_EQ(read_file(worlds() / "Mundo" / "cacheMinimap_1"), "c");
    EXPECT_EQ(stamp_on_disk(worlds() / "Mundo" / "a.bin"), "20240301_000000");
    std::vector<std::string> labels;
    for (const auto& b : list_backups(cfg_, "Mundo"))
        labels.push_back(b.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"20240401_000000", "20240302_000000"}));
}

TEST_F(InstallTest, PreparedFolderIsCheckedBeforeAnythingMoves) {
    put(worlds() / "Mundo.db", "d", "20240101_000000");
    put(worlds() / "Mundo.fwl", "f", "20240101_000000");
    const fs::path src = dir_ / "w";
    fs::create_directories(src / "vacía");
    EXPECT_THROW(_install_dir(cfg_, "Mundo", "folder", src, std::nullopt), FsError);
    write_file(src / "world.db", "x");
    EXPECT_THROW(_install_dir(cfg_, "Mundo", "otro", src, std::nullopt), FsError);
    EXPECT_EQ(read_file(worlds() / "Mundo.db"), "d");
    EXPECT_FALSE(fs::exists(bkp()));
    // Any format text other than "folder" is legacy.
    write_file(src / "world.fwl", "y");
    EXPECT_EQ(_install_dir(cfg_, "Mundo", "otro", src, std::nullopt), "20240101_000000");
    EXPECT_EQ(read_file(worlds() / "Mundo.db"), "x");
    EXPECT_EQ(read_file(worlds() / "Mundo.fwl"), "y");
}

}  // namespace
}  // namespace brm::local

namespace brm::local {
namespace {

// Installs whose placing fails once the world has gone into its backup: something that is no
// world item sits where the new content goes.
TEST_F(InstallTest, AFailedPlacingPutsTheWorldBackExactly) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> world;  // name below worlds(), bytes
        std::string blocker;  // a folder ("x/") or a file in worlds() that placing runs into
        const char* fmt;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    const std::vector<Case> cases = {
        {"legacy over a folder world, world.fwl blocked",
         {{"Mundo/a.bin", "mío"}, {"Mundo/cacheMinimap_1", "c"}, {"Mundo.db.old", "viejo"}},
         "Mundo.fwl/x/",
         "legacy",
         {{"world.db", "nuevo db"}, {"world.fwl", "nuevo fwl"}}},
        {"folder over a legacy world, the folder blocked",
         {{"Mundo.db", "db mío"}, {"Mundo.fwl", "fwl mío"}, {"Mundo.fwl.old", "viejo"}},
         "Mundo",
         "folder",
         {{"a.bin", "nuevo"}}},
        {"legacy over nothing, world.fwl blocked",
         {},
         "Mundo.fwl/x/",
         "legacy",
         {{"world.db", "nuevo db"}, {"world.fwl", "nuevo fwl"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(worlds());
        fs::remove_all(bkp());
        fs::create_directories(worlds());
        for (const auto& [rel, bytes] : c.world)
            put(worlds() / rel, bytes, "20240101_000000");
        if (c.blocker.ends_with('/'))
            write_file(worlds() / c.blocker / "f", "no es un mundo");
        else
            write_file(worlds() / c.blocker, "no es un mundo");
        std::map<std::string, std::string> before;
        for (const auto& e : entries(worlds()))
            if (!e.ends_with('/'))
                before[e] = read_file(worlds() / e);
        make_zip(zip(), c.entries);

        EXPECT_THROW(install_archive(cfg_, "Mundo", zip(), c.fmt, "20240305_210712"), FsError);
        std::map<std::string, std::string> after;
        for (const auto& e : entries(worlds()))
            if (!e.ends_with('/'))
                after[e] = read_file(worlds() / e);
        EXPECT_EQ(after, before);
        // The world had really gone into its backup (which stays, as after any install).
        EXPECT_EQ(fs::exists(bkp()) && !fs::is_empty(bkp()), !c.world.empty());
        for (const auto& [rel, bytes] : c.world)
            EXPECT_EQ(stamp_on_disk(worlds() / rel), "20240101_000000") << rel;
        EXPECT_FALSE(fs::exists(_install_record_path(cfg_)));
        EXPECT_FALSE(repair_interrupted_install(cfg_));
        EXPECT_EQ(brm_temp_folders(), 0);
    }
}

TEST_F(InstallTest, WhenTheWorldCannotBePutBackTheErrorSaysWhereItsBackupIs) {
    // Long enough that its loose files fit the backup folder, but not their copies on the way
    // back, whose names are longer: a limit of the file system, not of this client.
    const std::string name(234, 'm');
    put(worlds() / (name + ".db"), "db mío", "20240101_000000");
    put(worlds() / (name + ".fwl"), "fwl mío", "20240101_000000");
    write_file(worlds() / name, "no es un mundo");  // the folder cannot be placed
    make_zip(zip(), {{"a.bin", "nuevo"}});
    try {
        install_archive(cfg_, name, zip(), "folder", "20240305_210712");
        ADD_FAILURE() << "installed";
    } catch (const FsError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("Tu mundo anterior está completo en el backup «" + name +
                               "_20240101_000000» de «" + path_text(bkp()) + "»"),
                  std::string::npos)
            << message;
    }
    EXPECT_EQ(read_file(bkp() / (name + "_20240101_000000.db")), "db mío");
    EXPECT_EQ(read_file(bkp() / (name + "_20240101_000000.fwl")), "fwl mío");
    // The record stays: the next start tries again.
    EXPECT_TRUE(fs::exists(_install_record_path(cfg_)));
}

// A world whose files lie beyond the system's short path limit (260 characters on Windows) is
// placed with the version's times, or refused and put back; never placed with other times.
TEST_F(InstallTest, FilesBeyondTheShortPathLimitAreStampedOrTheInstallIsRefused) {
    const std::string name(234, 'm');
    put(worlds() / (name + ".db"), "db mío", "20240101_000000");
    put(worlds() / (name + ".fwl"), "fwl mío", "20240101_000000");
    make_zip(zip(), {{"a.bin", "nuevo"}});
    try {
        install_archive(cfg_, name, zip(), "folder", "20240305_210712");
        EXPECT_EQ(read_file(worlds() / name / "a.bin"), "nuevo");
        EXPECT_EQ(stamp_on_disk(worlds() / name / "a.bin"), "20240305_210712");
    } catch (const FsError& e) {
        EXPECT_EQ(entries(worlds()), (std::vector<std::string>{name + ".db", name + ".fwl"}))
            << e.what();
        EXPECT_EQ(read_file(worlds() / (name + ".db")), "db mío");
    }
}

// What a kill leaves at each point of an install, settled by the next start.
TEST_F(InstallTest, AnInterruptedInstallIsSettledFromItsRecord) {
    struct Case {
        const char* what;
        bool placing;
        std::vector<std::string> moved;   // items already in the backup
        std::vector<std::string> placed;  // new files already under the world's name
    };
    const std::vector<Case> cases = {
        {"killed while the items moved", false, {".db"}, {}},
        {"killed while the new world was placed", true, {".db", ".fwl", ".db.old"}, {".db"}},
        {"killed after placing, before the record went",
         true,
         {".db", ".fwl", ".db.old"},
         {".db", ".fwl"}},
    };
    const std::vector<std::string> items = {".db", ".fwl", ".db.old"};
    const std::string label = "20240101_000000";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(worlds());
        fs::remove_all(bkp());
        for (const auto& suffix : items) {
            const bool moved = std::find(c.moved.begin(), c.moved.end(), suffix) != c.moved.end();
            put((moved ? bkp() / ("Mundo_" + label + suffix) : worlds() / ("Mundo" + suffix)),
                "mío" + suffix, label);
        }
        for (const auto& suffix : c.placed)
            put(worlds() / ("Mundo" + suffix), "nuevo" + suffix);
        InstallRecord rec{"Mundo", "legacy", worlds(), bkp(), items, label, c.placing};
        write_install_record(_install_record_path(cfg_), rec);

        EXPECT_TRUE(repair_interrupted_install(cfg_));
        for (const auto& suffix : items)
            EXPECT_EQ(read_file(worlds() / ("Mundo" + suffix)), "mío" + suffix) << suffix;
        EXPECT_FALSE(fs::exists(_install_record_path(cfg_)));
        EXPECT_FALSE(repair_interrupted_install(cfg_));
    }
}

}  // namespace
}  // namespace brm::local
