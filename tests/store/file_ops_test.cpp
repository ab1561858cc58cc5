#include <gtest/gtest.h>

#include <algorithm>

#ifdef _WIN32
#include "core/long_path.h"
#endif

#include "core/errors.h"
#include "store/content.h"
#include "store/file_ops.h"
#include "store/install.h"
#include "store/os_fs.h"
#include "store_fixture.h"

namespace brm::local {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class OtherVolume : public test::StoreTest {
protected:
    void SetUp() override {
        const auto vol = test::other_volume(fs::temp_directory_path());
        if (!vol)
            GTEST_SKIP() << "no second volume";
        far_ = *vol / ("brm_test_" + std::to_string(::getpid()) + "_" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(far_);
        fs::create_directories(far_);
    }
    void TearDown() override {
        std::error_code ec;
        if (!far_.empty())
            fs::remove_all(far_, ec);
    }
    fs::path far_;
};

TEST_F(OtherVolume, MoveCopiesKeepingTimesThenDeletes) {
    const fs::path src = dir_ / "src";
    put(src / "a.bin", "aaa", "20240305_210712");
    put(src / "sub" / "b.bin", "", "20230101_000000");
    put(src / ".oculto", "h", "20220101_000000");
    move_path(src, far_ / "dst");
    EXPECT_FALSE(fs::exists(src));
    EXPECT_EQ(read_file(far_ / "dst" / "a.bin"), "aaa");
    EXPECT_EQ(stamp_on_disk(far_ / "dst" / "a.bin"), "20240305_210712");
    EXPECT_EQ(stamp_on_disk(far_ / "dst" / "sub" / "b.bin"), "20230101_000000");
    EXPECT_EQ(stamp_on_disk(far_ / "dst" / ".oculto"), "20220101_000000");
    // No half-copy name is left beside the target.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(far_))
        names.push_back(test::utf8(e.path().filename()));
    EXPECT_EQ(names, std::vector<std::string>{"dst"});

    put(dir_ / "f.db", "db", "20240305_210712");
    move_path(dir_ / "f.db", far_ / "f.db");
    EXPECT_EQ(stamp_on_disk(far_ / "f.db"), "20240305_210712");
    EXPECT_FALSE(fs::exists(dir_ / "f.db"));
}

TEST_F(OtherVolume, InstallAndBackupAcrossVolumes) {
    // Worlds on the second volume: placing from the temporary folder is a copy, and so is the
    // backup into a folder back on the first volume.
    cfg_.set_worlds_dir((far_ / "worlds").string());
    put(far_ / "worlds" / "Mundo" / "a.bin", "viejo", "20240101_000000");
    const fs::path src = dir_ / "w";
    put(src / "a.bin", "nuevo");
    EXPECT_EQ(_install_dir(cfg_, "Mundo", "folder", src, std::string("20240305_210712")),
              "20240101_000000");
    EXPECT_EQ(read_file(far_ / "worlds" / "Mundo" / "a.bin"), "nuevo");
    EXPECT_EQ(stamp_on_disk(far_ / "worlds" / "Mundo" / "a.bin"), "20240305_210712");
    EXPECT_EQ(read_file(bkp() / "Mundo_20240101_000000" / "a.bin"), "viejo");
    EXPECT_EQ(stamp_on_disk(bkp() / "Mundo_20240101_000000" / "a.bin"), "20240101_000000");
    EXPECT_FALSE(fs::exists(src));
}

using MoveTest = test::StoreTest;

TEST_F(MoveTest, FailureNamesThePath) {
    try {
        move_path(dir_ / "no-existe", dir_ / "x");
        ADD_FAILURE() << "moved nothing";
    } catch (const FsError& e) {
        EXPECT_NE(std::string(e.what()).find("no-existe"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("no existe el archivo"), std::string::npos)
            << e.what();
    }
}

// On one volume only a file replaces a file; anything else under the target's name stays, and
// so does what was to move (a folder in a file's place would have deleted the file).
TEST_F(MoveTest, OnlyAFileReplacesAFile) {
    const struct {
        const char* what;
        bool from_folder, to_folder;
        bool replaces;
    } cases[] = {
        {"file over a file", false, false, true},
        {"folder over a file", true, false, false},
        {"file over a folder", false, true, false},
        {"folder over a folder that holds a file", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path from = dir_ / "from", to = dir_ / "to";
        fs::remove_all(from);
        fs::remove_all(to);
        write_file(c.from_folder ? from / "f" : from, "nuevo");
        write_file(c.to_folder ? to / "f" : to, "mío");
        if (c.replaces) {
            move_path(from, to);
            EXPECT_FALSE(fs::exists(from));
            EXPECT_EQ(read_file(to), "nuevo");
            continue;
        }
        EXPECT_THROW(move_path(from, to), FsError);
        EXPECT_EQ(read_file(c.from_folder ? from / "f" : from), "nuevo");
        EXPECT_EQ(read_file(c.to_folder ? to / "f" : to), "mío");
    }
}

// A tree goes with everything under it, a missing one is no fault, and a link to a folder goes
// without what it points to.
TEST_F(MoveTest, RemoveTreeTakesAllUnderItAndNothingBeyondALink) {
    std::error_code ec;
    os::remove_tree(dir_ / "no-existe", ec);
    EXPECT_FALSE(ec) << ec.message();

    write_file(dir_ / "arbol" / "a" / "b" / "f.bin", "x");
    write_file(dir_ / "arbol" / "g.bin", "y");
    write_file(dir_ / "fuera" / "h.bin", "mío");
#ifndef _WIN32  // a link needs a right Windows players seldom have
    fs::create_directory_symlink(dir_ / "fuera", dir_ / "arbol" / "enlace");
#endif
    os::remove_tree(dir_ / "arbol", ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_FALSE(fs::exists(dir_ / "arbol"));
    EXPECT_EQ(read_file(dir_ / "fuera" / "h.bin"), "mío");
}

#ifdef _WIN32
// Beyond 260 characters, where MinGW's std::filesystem cannot read a status (its remove_all
// loops for ever there). The tree is made with the system's own calls for the same reason.
TEST_F(MoveTest, RemoveTreeWorksBeyondTheShortPathLimit) {
    fs::path deep = dir_ / "arbol";
    ASSERT_TRUE(::CreateDirectoryW(win::extended_path(deep).c_str(), nullptr));
    for (int i = 0; i < 3; ++i) {
        deep /= std::string(100, 'd');
        ASSERT_TRUE(::CreateDirectoryW(win::extended_path(deep).c_str(), nullptr));
    }
    HANDLE file = ::CreateFileW(win::extended_path(deep / "f.bin").c_str(), GENERIC_WRITE, 0,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ::CloseHandle(file);
    std::error_code ec;
    os::remove_tree(dir_ / "arbol", ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(::GetFileAttributesW(win::extended_path(dir_ / "arbol").c_str()),
              INVALID_FILE_ATTRIBUTES);
}
#endif

// What each system call of the store's own says of each kind of place: its kind (a link never
// followed), whether a folder can be made there, and whether it can be removed alone.
TEST_F(MoveTest, KindsFoldersAndSingleRemovalsAlikeOnEverySystem) {
    write_file(dir_ / "archivo", "x");
    write_file(dir_ / "llena" / "f", "y");
    fs::create_directories(dir_.path() / config::utf8_path("vacía"));
#ifndef _WIN32  // a link needs a right Windows players seldom have
    fs::create_directory_symlink(dir_ / "llena", dir_ / "enlace");
#endif
    struct Case {
        const char* place;
        os::Kind kind;
        bool made;          // make_folder made a folder there
        bool make_fails;    // make_folder reports an error
        bool remove_fails;  // remove_entry reports an error
        bool gone;          // nothing lies there after remove_entry
    };
    const std::vector<Case> cases = {
        {"no-existe", os::Kind::none, true, false, false, true},
        {"archivo/debajo", os::Kind::none, false, true, false, true},
        {"archivo", os::Kind::file, false, true, false, true},
        {"vacía", os::Kind::folder, false, false, false, true},
        {"llena", os::Kind::folder, false, false, true, false},
#ifndef _WIN32
        {"enlace", os::Kind::other, false, false, false, true},  // a folder through it
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.place);
        const fs::path p = dir_.path() / config::utf8_path(c.place);
        std::error_code ec;
        EXPECT_EQ(os::kind_of(p, ec), c.kind);
        EXPECT_FALSE(ec) << ec.message();
        if (c.made) {
            EXPECT_TRUE(os::make_folder(p, ec));
            EXPECT_FALSE(ec) << ec.message();
            EXPECT_EQ(os::kind_of(p, ec), os::Kind::folder);
        } else {
            EXPECT_FALSE(os::make_folder(p, ec));
            EXPECT_EQ(static_cast<bool>(ec), c.make_fails) << ec.message();
        }
        os::remove_entry(p, ec);
        EXPECT_EQ(static_cast<bool>(ec), c.remove_fails) << ec.message();
        EXPECT_EQ(os::kind_of(p, ec) == os::Kind::none, c.gone);
    }
    // A link went alone: what it pointed to is still there.
    EXPECT_EQ(read_file(dir_ / "llena" / "f"), "y");
}

// A folder's listing names each entry once, with its kind, and never "." or "..".
TEST_F(MoveTest, ListingGivesEveryEntryWithItsKind) {
    write_file(dir_ / "carpeta" / "a.bin", "a");
    write_file(dir_ / "carpeta" / config::utf8_path("ñandú.db"), "b");
    fs::create_directories(dir_ / "carpeta" / "sub");
    std::error_code ec;
    std::vector<std::pair<std::string, os::Kind>> seen;
    for (const os::Entry& e : os::list_folder(dir_ / "carpeta", ec))
        seen.emplace_back(test::utf8(e.path.filename()), e.kind);
    EXPECT_FALSE(ec) << ec.message();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, os::Kind>>{{"a.bin", os::Kind::file},
                                                                   {"sub", os::Kind::folder},
                                                                   {"ñandú.db", os::Kind::file}}));
    EXPECT_TRUE(os::list_folder(dir_ / "no-existe", ec).empty());
    EXPECT_TRUE(ec);
}

TEST_F(MoveTest, TempFolderIsRemovedUnlessReleased) {
    const test::ScopedTempFolder tmpdir(dir_.path());
    fs::path dropped, released;
    {
        TempFolder a("brm_t_");
        write_file(a.path() / "sub" / "f.bin", "x");
        dropped = a.path();
        TempFolder b("brm_t_");
        released = b.release();
        EXPECT_TRUE(b.path().empty());
    }
    EXPECT_FALSE(fs::exists(dropped));
    EXPECT_TRUE(fs::is_directory(released));
    EXPECT_EQ(released.parent_path(), dir_.path());
}

}  // namespace
}  // namespace brm::local
