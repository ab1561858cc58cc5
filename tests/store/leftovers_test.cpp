// Settling at start-up what interrupted runs left: old temporary folders and half copies of
// ours go, everything else stays.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>

#include "store/file_ops.h"
#include "store/install.h"
#include "store/install_undo.h"
#include "store/leftovers.h"
#include "store/os_fs.h"
#include "store_fixture.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace brm::local {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class LeftoversTest : public test::StoreTest {
protected:
    fs::path tmp = dir_ / "tmp";
    // An entry (a folder holding a file, or a file) changed `hours` ago.
    void make(const fs::path& p, bool folder, int hours) {
        if (folder)
            write_file(p / "w" / "world.db", "x");
        else
            write_file(p, "x");
        // The program's own call: MinGW's std::filesystem sets no time on a folder.
        const auto when = std::chrono::system_clock::now() - std::chrono::hours(hours);
        os::set_file_times(
            p, std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count());
    }
};

TEST_F(LeftoversTest, OnlyOurOwnOldLeftoversAreRemoved) {
    struct Case {
        fs::path path;
        bool folder;
        int hours;
        bool removed;
    };
    const std::vector<Case> cases = {
        {tmp / "brm_dl_0123456789", true, 30, true},
        {tmp / "brm_x_abcdefghij", true, 30, true},
        {tmp / "brm_restore_a1b2c3d4e5", true, 30, true},
        {tmp / "brm_up_zzzzzzzzzz", true, 30, true},
        {tmp / "brm_x_abcdefghik", true, 2, false},      // young: may be in use
        {tmp / "brm_x_0123456789", false, 30, false},    // a file: no temporary folder of ours
        {tmp / "brm_x_short", true, 30, false},          // not our suffix
        {tmp / "brm_otro_0123456789", true, 30, false},  // not our prefix
        {tmp / "otra_cosa", true, 30, false},
        {worlds() / "Mundo.brm_part_0123456789", true, 30, true},
        {worlds() / "Mundo.db.brm_part_abcdefghij", false, 30, true},
        {bkp() / "Mundo_20240101_000000.brm_part_abcdefghij", true, 30, true},
        {worlds() / "Mundo.db.brm_part_abcdefghik", false, 2, false},
        {worlds() / "Mundo.brm_part_", true, 30, false},
        {worlds() / "Mundo", true, 30, false},
        {bkp() / "Mundo_20240101_000000", true, 30, false},
    };
    for (const auto& c : cases)
        make(c.path, c.folder, c.hours);
#ifndef _WIN32  // Windows makes links only with a right that a player's account lacks
    // A link with our name leads elsewhere: it is never followed, and never removed.
    make(dir_ / "elsewhere", true, 30);
    fs::create_directory_symlink(dir_ / "elsewhere", tmp / "brm_dl_linklinkli");
#endif

    EXPECT_EQ(remove_leftovers(cfg_, std::chrono::hours(24), tmp), 7u);
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
#ifndef _WIN32
    EXPECT_TRUE(fs::exists(fs::symlink_status(tmp / "brm_dl_linklinkli")));
    EXPECT_EQ(read_file(dir_ / "elsewhere" / "w" / "world.db"), "x");
#endif
}

TEST_F(LeftoversTest, TheStartSettlesAnInterruptedInstall) {
    // Killed while placing: the old world lies in its backup, half of the new one is in place.
    put(bkp() / "Mundo_20240101_000000.db", "mío", "20240101_000000");
    put(bkp() / "Mundo_20240101_000000.fwl", "mío fwl", "20240101_000000");
    put(worlds() / "Mundo.db", "nuevo");
    write_install_record(
        _install_record_path(cfg_),
        {"Mundo", "legacy", worlds(), bkp(), {".db", ".fwl"}, "20240101_000000", true});
    settle_at_start(cfg_);
    EXPECT_EQ(read_file(worlds() / "Mundo.db"), "mío");
    EXPECT_EQ(read_file(worlds() / "Mundo.fwl"), "mío fwl");
    EXPECT_FALSE(fs::exists(_install_record_path(cfg_)));
}

// A kill while the record was written leaves its temporary file: the start removes it, and
// nothing else of that name pattern.
TEST_F(LeftoversTest, TheStartRemovesTheRecordsTemporaryFile) {
    const fs::path tmp = bkp() / "brm_install.tmp";
    write_file(tmp, "{\"name\": \"Mun");
    write_file(bkp() / "otro.tmp", "not ours");
    settle_at_start(cfg_);
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_EQ(read_file(bkp() / "otro.tmp"), "not ours");
    EXPECT_FALSE(fs::exists(_install_record_path(cfg_)));
}

// A plain backup killed midway is finished by the next start: what had reached the backup is
// deleted from the worlds folder (a deletion cut short included), what had not moves there.
TEST_F(LeftoversTest, TheStartFinishesAnInterruptedPlainBackup) {
    const std::string label = "20240101_000000";
    const struct {
        const char* what;
        std::vector<std::string> in_worlds;  // items still there ("" the folder)
        bool half_deleted_folder;            // the folder's move got as far as deleting
    } cases[] = {
        {"killed before anything moved", {"", ".db.old"}, false},
        {"the folder moved, the old save not", {".db.old"}, false},
        {"the folder copied to another volume, its deletion cut short", {"", ".db.old"}, true},
        {"everything moved", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(worlds());
        fs::remove_all(bkp());
        const fs::path folder = worlds() / config::utf8_path("Mundo Ñ"),
                       old = worlds() / config::utf8_path("Mundo Ñ.db.old");
        const fs::path saved = bkp() / config::utf8_path("Mundo Ñ_" + label),
                       saved_old = bkp() / config::utf8_path("Mundo Ñ_" + label + ".db.old");
        for (const std::string& item : c.in_worlds) {
            if (item.empty()) {
                put(folder / "db" / "world.db", "db");
                if (!c.half_deleted_folder)
                    put(folder / "world.fwl", "fwl");
            } else {
                put(old, "old");
            }
        }
        if (c.half_deleted_folder ||
            std::find(c.in_worlds.begin(), c.in_worlds.end(), "") == c.in_worlds.end()) {
            put(saved / "db" / "world.db", "db");
            put(saved / "world.fwl", "fwl");
        }
        if (std::find(c.in_worlds.begin(), c.in_worlds.end(), ".db.old") == c.in_worlds.end())
            put(saved_old, "old");
        InstallRecord rec{"Mundo Ñ", "", worlds(), bkp(), {"", ".db.old"}, label, false};
        rec.finish = true;
        write_install_record(_install_record_path(cfg_), rec);
        settle_at_start(cfg_);
        EXPECT_TRUE(_present(worlds(), "Mundo Ñ").empty());
        EXPECT_EQ(read_file(saved / "db" / "world.db"), "db");
        EXPECT_EQ(read_file(saved / "world.fwl"), "fwl");
        EXPECT_EQ(read_file(saved_old), "old");
        EXPECT_FALSE(fs::exists(_install_record_path(cfg_)));
    }
}

#ifndef _WIN32  // its second process is a POSIX child
TEST_F(LeftoversTest, AFolderNobodyHoldsGoesWhateverItsAgeAndAHeldOneStays) {
    using namespace std::chrono_literals;
    // Both young: one a running process holds (a real second process), one whose run ended
    // without removing it (a close during a transfer).
    const fs::path held = tmp / "brm_up_heldheldhe";
    const fs::path left = tmp / "brm_dl_leftleftle";
    make(held, true, 0);
    make(left, true, 0);
    write_file(left / TEMP_LOCK_FILE, "");
    test::ChildProcess holder(
        {BRM_LOCK_HOLDER, "--file", (held / TEMP_LOCK_FILE).string(), "600000"});
    ASSERT_EQ(holder.read_line(20s), std::optional<std::string>("held"));
    // And two of this process, made as the flows make them; one handed over by release().
    const test::ScopedTempFolder tmpdir(tmp);
    TempFolder mine("brm_x_");
    const fs::path released = TempFolder("brm_up_").release();

    EXPECT_EQ(remove_leftovers(cfg_, 24h, tmp), 1u);
    EXPECT_FALSE(fs::exists(left));
    EXPECT_EQ(read_file(held / "w" / "world.db"), "x");
    EXPECT_TRUE(fs::exists(mine.path()));
    EXPECT_TRUE(fs::exists(released));

    holder.kill(SIGKILL);
    ASSERT_TRUE(holder.wait(10s));
    EXPECT_EQ(remove_leftovers(cfg_, 24h, tmp), 1u) << "its holder has ended";
    EXPECT_FALSE(fs::exists(held));

    // The way out of a program whose worker still uses its folders.
    remove_temp_folders();
    EXPECT_FALSE(fs::exists(mine.path()));
    EXPECT_FALSE(fs::exists(released));
}
#endif

}  // namespace
}  // namespace brm::local
