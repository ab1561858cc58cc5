#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/errors.h"
#include "store/backups.h"
#include "store/content.h"
#include "store_fixture.h"
#include "support/log_capture.h"

namespace brm::local {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class BackupTest : public test::StoreTest {
protected:
    std::vector<std::string> labels() {
        std::vector<std::string> out;
        for (const auto& b : list_backups(cfg_, "Mundo"))
            out.push_back(b.label);
        return out;
    }
    std::vector<std::string> bkp_entries() {
        std::vector<std::string> out;
        if (!fs::exists(bkp()))
            return out;
        for (const auto& e : fs::directory_iterator(bkp()))
            out.push_back(test::utf8(e.path().filename()));
        std::sort(out.begin(), out.end());
        return out;
    }
    // A folder world Mundo whose only content file holds `bytes`, timed at `stamp`.
    void folder_world(const std::string& bytes, const std::string& stamp) {
        put(worlds() / "Mundo" / "w.db", bytes, stamp);
    }
};

TEST_F(BackupTest, WorldWithoutItemsCreatesNothing) {
    EXPECT_EQ(backup(cfg_, "Mundo"), std::nullopt);
    EXPECT_FALSE(fs::exists(bkp()));
    EXPECT_TRUE(list_backups(cfg_, "Mundo").empty());
}

TEST_F(BackupTest, FolderAndOldFileMoveUnderTheContentStamp) {
    test::LogCapture log;
    folder_world("datos", "20240305_210712");
    put(worlds() / "Mundo" / "cacheMinimap_1", "c", "20250101_000000");  // does not count
    put(worlds() / "Mundo.db.old", "viejo", "20250101_000000");          // neither
    EXPECT_EQ(backup(cfg_, "Mundo"), "20240305_210712");
    EXPECT_EQ(bkp_entries(),
              (std::vector<std::string>{"Mundo_20240305_210712", "Mundo_20240305_210712.db.old"}));
    EXPECT_FALSE(fs::exists(worlds() / "Mundo"));
    EXPECT_FALSE(fs::exists(worlds() / "Mundo.db.old"));
    EXPECT_EQ(read_file(bkp() / "Mundo_20240305_210712" / "cacheMinimap_1"), "c");
    EXPECT_EQ(stamp_on_disk(bkp() / "Mundo_20240305_210712" / "w.db"), "20240305_210712");
    EXPECT_TRUE(log.contains("backup de Mundo -> Mundo_20240305_210712"));
}

TEST_F(BackupTest, WorldWithoutContentIsLabelledByItsItems) {
    put(worlds() / "Mundo.db.old", "viejo", "20230101_101010");
    EXPECT_EQ(backup(cfg_, "Mundo"), "20230101_101010");
    EXPECT_EQ(bkp_entries(), (std::vector<std::string>{"Mundo_20230101_101010.db.old"}));
    EXPECT_TRUE(list_backups(cfg_, "Mundo").empty());

    // Without content every item counts, a folder by its newest file at any depth.
    put(worlds() / "Mundo" / "x" / "cacheMinimap_2", "c", "20230303_030303");
    put(worlds() / "Mundo" / "cacheMinimap_1", "c", "20230202_020202");
    put(worlds() / "Mundo.fwl.old", "o", "20230101_000000");
    EXPECT_EQ(backup(cfg_, "Mundo"), "20230303_030303");
    EXPECT_EQ(read_file(bkp() / "Mundo_20230303_030303" / "x" / "cacheMinimap_2"), "c");
    EXPECT_TRUE(fs::exists(bkp() / "Mundo_20230303_030303.fwl.old"));

    // A folder with no file at all takes its own time.
    fs::create_directories(worlds() / "Mundo");
    set_time(worlds() / "Mundo", "20220202_020202");
    EXPECT_EQ(backup(cfg_, "Mundo"), "20220202_020202");
    EXPECT_TRUE(fs::is_directory(bkp() / "Mundo_20220202_020202"));
}

TEST_F(BackupTest, DifferentContentInOneSecondGetsCounters) {
    for (const char* bytes : {"uno", "dos", "tres"}) {
        folder_world(bytes, "20240305_210712");
        backup(cfg_, "Mundo");
    }
    EXPECT_EQ(labels(), (std::vector<std::string>{"20240305_210712_3", "20240305_210712_2",
                                                  "20240305_210712"}));
    EXPECT_EQ(read_file(bkp() / "Mundo_20240305_210712_2" / "w.db"), "dos");
}

TEST_F(BackupTest, IdenticalWorldIsDeletedNotStoredTwice) {
    folder_world("igual", "20240305_210712");
    backup(cfg_, "Mundo");
    folder_world("igual", "20240305_210712");
    put(worlds() / "Mundo.db.old", "viejo", "20240305_210712");  // no counterpart yet
    EXPECT_EQ(backup(cfg_, "Mundo"), "20240305_210712");
    EXPECT_FALSE(fs::exists(worlds() / "Mundo"));
    EXPECT_EQ(bkp_entries(),
              (std::vector<std::string>{"Mundo_20240305_210712", "Mundo_20240305_210712.db.old"}));
    EXPECT_EQ(labels(), (std::vector<std::string>{"20240305_210712"}));
}

TEST_F(BackupTest, DifferingOldFileIsNeverDeletedAgainstAnIdenticalBackup) {
    // Same content as the backup, but its .db.old differs from the one stored there: deleting
    // it would lose the only copy, so the world goes under a fresh label.
    put(worlds() / "Mundo.db", "d", "20240305_210712");
    put(worlds() / "Mundo.fwl", "f", "20240305_210712");
    put(worlds() / "Mundo.db.old", "viejo 1");
    backup(cfg_, "Mundo");
    put(worlds() / "Mundo.db", "d", "20240305_210712");
    put(worlds() / "Mundo.fwl", "f", "20240305_210712");
    put(worlds() / "Mundo.db.old", "viejo 2");
    EXPECT_EQ(backup(cfg_, "Mundo"), "20240305_210712_2");
    EXPECT_EQ(read_file(bkp() / "Mundo_20240305_210712.db.old"), "viejo 1");
    EXPECT_EQ(read_file(bkp() / "Mundo_20240305_210712_2.db.old"), "viejo 2");
}

TEST_F(BackupTest, ListingRecognisesOnlyBackupNames) {
    auto folder = [&](const std::string& prefix, const char* file = "a.bin") {
        put(bkp() / prefix / file, "xx");
    };
    auto legacy = [&](const std::string& prefix) {
        put(bkp() / (prefix + ".db"), "ddd");
        put(bkp() / (prefix + ".fwl"), "f");
    };
    folder("Mundo_20240305_210712");
    folder("mundo_20240306_000000");                    // other letter case: listed as spelled
    legacy("Mundo_20240307_000000");                    // legacy
    folder("Mundo_20240308_000000", "cacheMinimap_1");  // caches only ...
    legacy("Mundo_20240308_000000");                    // ... so the loose files stand for it
    folder("Mundo_20240309_000000");
    legacy("Mundo_20240309_000000");               // folder with content wins, listed once
    put(bkp() / "Mundo_20240310_000000.db", "d");  // no .fwl
    folder("Mundo_2024030_210712");                // seven digits
    put(bkp() / "Mundo_20240311_000000.fwl", "f");
    put(bkp() / "Mundo_20240312_000000.db.old", "o");
    put(bkp() / "Mundo_20240313_000000.DB", "d");  // ".db" in any letter case, but no .fwl
    folder("Mundo_20240314_000000_x");
    folder("Mundo_20240315_000000x");
    folder("Mundo2_20240316_000000");    // another world
    folder("Mundo_20240317_000000.db");  // a folder ending in .db
    folder("Mundo_20240305_210712_2");
    folder("Mundo_20240305_210712_10");

    const auto got = list_backups(cfg_, "Mundo");
    std::vector<std::string> seen;
    for (const auto& b : got)
        seen.push_back(b.prefix + " " + b.format + " " + std::to_string(b.size));
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "Mundo_20240309_000000 folder 2",
                        "Mundo_20240308_000000 legacy 4",
                        "Mundo_20240307_000000 legacy 4",
                        "mundo_20240306_000000 folder 2",
                        "Mundo_20240305_210712_2 folder 2",
                        "Mundo_20240305_210712_10 folder 2",
                        "Mundo_20240305_210712 folder 2",
                    }));
    EXPECT_EQ(backup_display_name(got[0]), "Mundo_20240309_000000\\");
    EXPECT_EQ(backup_display_name(got[1]), "Mundo_20240308_000000.db / .fwl");
}

TEST_F(BackupTest, LabelsWithCountersSortAsText) {
    for (const char* l : {"20240305_210712", "20240305_210712_2", "20240305_210712_10",
                          "20240305_210712_3", "20240305_210712_9"}) {
        put(bkp() / (std::string("Mundo_") + l) / "a", "x");
    }
    EXPECT_EQ(labels(), (std::vector<std::string>{"20240305_210712_9", "20240305_210712_3",
                                                  "20240305_210712_2", "20240305_210712_10",
                                                  "20240305_210712"}));
}

TEST_F(BackupTest, NonAsciiNameMatchesWithoutRegardToCase) {
    struct Case {
        const char* on_disk;  // the world name as spelled in the backup's name
        const char* world;    // the server's name
        bool listed;
    } cases[] = {
        {"ÑANDÚ", "ñandú", true},
        {"ŸSELA", "ÿsela", true},  // Ÿ lies outside Latin-1, its small
                                   // letter inside
        {"ŹRÓDŁO", "źródło", true},
        {"ŸSELA", "źsela", false},
        {"ΣΟΦΙΑ", "σοφια", true},
        {"МИР", "мир", true},
        {"Ёлка", "ёлка", true},
        {"NANDU", "ñandú", false},
    };
    for (const auto& c : cases) {
        fs::remove_all(bkp());
        const std::string prefix = std::string(c.on_disk) + "_20240305_210712";
        put(bkp() / config::utf8_path(prefix) / "a", "x");
        const auto got = list_backups(cfg_, c.world);
        ASSERT_EQ(got.size(), c.listed ? 1u : 0u) << c.on_disk << " / " << c.world;
        if (c.listed) {
            EXPECT_EQ(got[0].prefix, prefix);
        }
    }
}

TEST_F(BackupTest, PruningKeepsTheNewestPerLabel) {
    test::LogCapture log;
    cfg_.set_keep_local_backups(15);
    for (int day = 1; day <= 16; ++day) {
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "Mundo_202403%02d_000000", day);
        put(bkp() / prefix / "a", "x");
        if (day == 1) {
            put(bkp() / (std::string(prefix) + ".db"), "d");
            put(bkp() / (std::string(prefix) + ".fwl"), "f");
            put(bkp() / (std::string(prefix) + ".fwl.old"), "o");
        }
    }
    put(bkp() / "Otro_20240101_000000" / "a", "x");
    prune_backups(cfg_, "Mundo");
    const auto left = labels();
    ASSERT_EQ(left.size(), 15u);
    EXPECT_EQ(left.back(), "20240302_000000");
    for (const char* gone : {"Mundo_20240301_000000", "Mundo_20240301_000000.db",
                             "Mundo_20240301_000000.fwl", "Mundo_20240301_000000.fwl.old"}) {
        EXPECT_FALSE(fs::exists(bkp() / gone)) << gone;
    }
    EXPECT_TRUE(fs::exists(bkp() / "Otro_20240101_000000"));
    EXPECT_TRUE(log.contains("backup viejo borrado: Mundo_20240301_000000"));

    for (int keep : {0, -1}) {
        cfg_.set_keep_local_backups(keep);
        put(bkp() / "Mundo_20200101_000000" / "a", "x");
        prune_backups(cfg_, "Mundo");
        EXPECT_EQ(labels().size(), 16u) << keep;
    }
}

TEST_F(BackupTest, PruningNeverDeletesTheWorldJustBackedUp) {
    // The world moved aside is older than every kept backup (for instance a restored old one):
    // it must survive the pruning its own backup triggers.
    cfg_.set_keep_local_backups(2);
    put(bkp() / "Mundo_20240310_000000" / "a", "x");
    put(bkp() / "Mundo_20240311_000000" / "a", "x");
    folder_world("antiguo", "20240101_000000");
    EXPECT_EQ(backup(cfg_, "Mundo"), "20240101_000000");
    EXPECT_EQ(labels(), (std::vector<std::string>{"20240311_000000", "20240101_000000"}));
    EXPECT_EQ(read_file(bkp() / "Mundo_20240101_000000" / "w.db"), "antiguo");
}

TEST_F(BackupTest, PinnedBackupsSurvivePruningAndDoNotCount) {
    cfg_.set_keep_local_backups(2);
    for (const char* prefix : {"Mundo_20240301_000000", "Mundo_20240302_000000",
                               "Mundo_20240303_000000", "Mundo_20240304_000000"}) {
        put(bkp() / prefix / "a", "x");
    }
    put(bkp() / "Mundo_20240305_000000.db", "d");
    put(bkp() / "Mundo_20240305_000000.fwl", "f");
    auto listed = list_backups(cfg_, "Mundo");
    ASSERT_EQ(listed.size(), 5u);
    for (const auto& b : listed)
        EXPECT_FALSE(b.pinned) << b.label;
    // The oldest and the newest (a legacy one) are pinned; the marker is no backup of its own.
    set_pinned(cfg_, listed.back(), true);
    set_pinned(cfg_, listed.front(), true);
    set_pinned(cfg_, listed.front(), true);  // pinning twice changes nothing
    EXPECT_TRUE(fs::is_regular_file(bkp() / "Mundo_20240301_000000.pin"));
    EXPECT_EQ(labels().size(), 5u);

    prune_backups(cfg_, "Mundo");
    // Two unpinned ones stay besides the two pinned ones.
    EXPECT_EQ(labels(), (std::vector<std::string>{"20240305_000000", "20240304_000000",
                                                  "20240303_000000", "20240301_000000"}));
    listed = list_backups(cfg_, "Mundo");
    EXPECT_TRUE(listed.front().pinned);
    EXPECT_FALSE(listed[1].pinned);
    EXPECT_TRUE(listed.back().pinned);

    // Unpinned, the oldest counts again and is the one pruned; the marker goes with the pin.
    set_pinned(cfg_, listed.back(), false);
    EXPECT_FALSE(fs::exists(bkp() / "Mundo_20240301_000000.pin"));
    set_pinned(cfg_, listed.back(), false);  // unpinning an unpinned backup is no error
    prune_backups(cfg_, "Mundo");
    EXPECT_EQ(labels(),
              (std::vector<std::string>{"20240305_000000", "20240304_000000", "20240303_000000"}));
    EXPECT_TRUE(fs::exists(bkp() / "Mundo_20240305_000000.pin"));
}

TEST_F(BackupTest, LegacyWorldMovesEveryLooseFile) {
    put(worlds() / "Mundo.db", "d", "20240305_210712");
    put(worlds() / "Mundo.fwl", "f", "20240305_210712");
    put(worlds() / "Mundo.fwl.old", "o", "20240305_210712");
    EXPECT_EQ(backup(cfg_, "Mundo"), "20240305_210712");
    EXPECT_EQ(bkp_entries(),
              (std::vector<std::string>{"Mundo_20240305_210712.db", "Mundo_20240305_210712.fwl",
                                        "Mundo_20240305_210712.fwl.old"}));
    EXPECT_TRUE(fs::is_empty(worlds()));
}

TEST_F(BackupTest, FailuresAreFsErrors) {
    EXPECT_THROW(backup(cfg_, "../x"), FsError);
    EXPECT_THROW(list_backups(cfg_, ""), FsError);
    EXPECT_THROW(prune_backups(cfg_, "a:b"), FsError);
    // A backup folder that cannot be created: nothing moves.
    folder_world("datos", "20240305_210712");
    write_file(bkp(), "soy un archivo");
    EXPECT_THROW(backup(cfg_, "Mundo"), FsError);
    EXPECT_EQ(read_file(worlds() / "Mundo" / "w.db"), "datos");
}

// A move that fails once others were done puts the moved items back: the world is exactly what
// it was (what had moved keeps its backup) and no record is left to settle. The failure: a
// loose file whose backup name, 16 characters longer, is too long for the file system (255
// bytes), while the folder's backup name and the half copy's name of putting it back still fit.
TEST_F(BackupTest, AMoveThatFailsMidwayPutsTheWorldBack) {
    // The folder moves first; then the old save's move fails.
#ifdef _WIN32
    // Held open by another program (the game, a virus scanner): Windows renames no such file.
    // A long name as below would already fail the world's first step there, over MAX_PATH.
    const std::string name = "Mundo";
#else
    // The old save's backup name is one byte longer than a name may be.
    const std::string name(234, 'm');
#endif
    put(worlds() / name / "w.db", "datos", "20240305_210712");
    put(worlds() / (name + ".db.old"), "viejo", "20240305_210712");
#ifdef _WIN32
    std::ifstream held(worlds() / (name + ".db.old"));
    ASSERT_TRUE(held);
#endif
    EXPECT_THROW(backup(cfg_, name), FsError);
    EXPECT_EQ(read_file(worlds() / name / "w.db"), "datos");
    EXPECT_EQ(read_file(worlds() / (name + ".db.old")), "viejo");
    EXPECT_FALSE(fs::exists(bkp() / "brm_install.json"));
    EXPECT_EQ(bkp_entries(), std::vector<std::string>{name + "_20240305_210712"});
}

}  // namespace
}  // namespace brm::local
