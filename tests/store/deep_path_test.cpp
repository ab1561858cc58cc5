// A world whose files lie beyond 260 characters, as in a OneDrive-redirected Documents folder
// or below a long user name: Windows' short path limit, which the program's manifest lifts, but
// which MinGW's std::filesystem keeps (it can neither list such a folder nor read a status
// there). On Linux there is no such limit: the same cases hold there too.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "core/errors.h"
#include "store/archive.h"
#include "store/backups.h"
#include "store/content.h"
#include "store/content_diff.h"
#include "store/file_ops.h"
#include "store/install.h"
#include "store_fixture.h"
#include "zip_fixture.h"

namespace brm::local {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// A file list as comparable values.
std::vector<std::tuple<std::string, std::uint64_t, std::uint32_t>> values(const FileList& files) {
    std::vector<std::tuple<std::string, std::uint64_t, std::uint32_t>> out;
    for (const FileEntry& f : files)
        out.emplace_back(f.name, f.size, f.crc);
    std::sort(out.begin(), out.end());
    return out;
}

// The world's content names below its folder: one file deep in a long folder, one at the top.
const std::string kSub(120, 'c');
const std::string kDeep = kSub + "/mapa.db";
const std::string kTop = "mapa.fwl";

class DeepWorldTest : public test::StoreTest {
protected:
    // A private system temporary folder, so that the program's own folders are short there.
    DeepWorldTest() : tmpdir_(dir_ / "tmp") { fs::create_directories(dir_ / "tmp"); }

    // 100 characters: with the folder and the file below it, far beyond 260.
    const std::string name_ = "Mundo_" + std::string(94, 'p');

    fs::path in_world(const std::string& world, const std::string& rel) const {
        return worlds() / config::utf8_path(world) / config::utf8_path(rel);
    }
    // The world's two files, timed at `deep_stamp` and `top_stamp`.
    void make_world(const std::string& world, const std::string& deep_stamp = "20240101_000000",
                    const std::string& top_stamp = "20240102_000000") {
        put(in_world(world, kDeep), "db de " + world, deep_stamp);
        put(in_world(world, kTop), "fwl", top_stamp);
    }

    test::ScopedTempFolder tmpdir_;
};

// The fixture reaches where it means to.
TEST_F(DeepWorldTest, TheDeepFileLiesBeyondTheShortPathLimit) {
    make_world(name_);
    EXPECT_GT(path_text(in_world(name_, kDeep)).size(), 260u);
    EXPECT_EQ(read_file(in_world(name_, kDeep)), "db de " + name_);
}

// Listing, status and reading: the same content deep or near the root answers alike, whether
// measured, listed for a comparison or packed for an upload.
TEST_F(DeepWorldTest, MeasuredListedAndPackedAsTheSameWorldNearTheRoot) {
    make_world(name_);
    make_world("Corto");
    // Same bytes in both: the db's text names its world.
    put(in_world("Corto", kDeep), "db de " + name_, "20240101_000000");

    const auto deep = inspect(cfg_, name_);
    const auto near = inspect(cfg_, "Corto");
    ASSERT_TRUE(deep);
    ASSERT_TRUE(near);
    EXPECT_EQ(deep->format, FORMAT_FOLDER);
    EXPECT_EQ(deep->content_sha256, near->content_sha256);
    EXPECT_EQ(deep->content_size, near->content_size);
    EXPECT_EQ(deep->modified_label(), near->modified_label());

    const auto listed = values(list_world(worlds(), name_));
    EXPECT_EQ(listed, values(list_world(worlds(), "Corto")));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(std::get<0>(listed[0]), kDeep);

    auto snap = snapshot(cfg_, name_);
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->files, 2u);
    EXPECT_EQ(snap->content_sha256, deep->content_sha256);
    EXPECT_EQ(values(list_archive(snap->zip)), listed);
    remove_temp_folder(snap->dir);
}

// Moved into its backup, listed there, and copied back by a restore with its times.
TEST_F(DeepWorldTest, GoesToItsBackupAndIsRestoredWithItsTimes) {
    make_world(name_);
    const std::string before = inspect(cfg_, name_)->content_sha256;

    EXPECT_EQ(backup(cfg_, name_), "20240102_000000");  // the newest file's time
    EXPECT_EQ(tree_entries(worlds()), std::vector<std::string>{});
    const auto saved = list_backups(cfg_, name_);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].format, FORMAT_FOLDER);
    EXPECT_EQ(saved[0].size, std::string("db de " + name_).size() + 3);

    EXPECT_EQ(restore_backup(cfg_, name_, saved[0]), before);
    EXPECT_EQ(read_file(in_world(name_, kDeep)), "db de " + name_);
    EXPECT_EQ(stamp_on_disk(in_world(name_, kDeep)), "20240101_000000");
    EXPECT_EQ(stamp_on_disk(in_world(name_, kTop)), "20240102_000000");
    // A restore copies: the backup stays whole.
    const fs::path kept = bkp() / config::utf8_path(name_ + "_20240102_000000");
    EXPECT_EQ(read_file(kept / config::utf8_path(kDeep)), "db de " + name_);
}

// A version that replaces a deep world: the old one goes to its backup, the new files are
// placed deep and carry the version's time.
TEST_F(DeepWorldTest, AVersionReplacingItIsPlacedWithTheVersionsTime) {
    make_world(name_);
    const fs::path zip = dir_ / "version.zip";
    write_file(zip, test::build_zip({{kDeep, "nuevo db", 8, 0}, {kTop, "nuevo fwl", 8, 0}}));

    EXPECT_EQ(install_archive(cfg_, name_, zip, FORMAT_FOLDER, "20240305_210712"),
              "20240102_000000");
    for (const auto& [rel, bytes] : std::vector<std::pair<std::string, std::string>>{
             {kDeep, "nuevo db"}, {kTop, "nuevo fwl"}}) {
        SCOPED_TRACE(rel);
        EXPECT_EQ(read_file(in_world(name_, rel)), bytes);
        EXPECT_EQ(stamp_on_disk(in_world(name_, rel)), "20240305_210712");
    }
    const fs::path old = bkp() / config::utf8_path(name_ + "_20240102_000000");
    EXPECT_EQ(read_file(old / config::utf8_path(kDeep)), "db de " + name_);
    EXPECT_EQ(stamp_on_disk(old / config::utf8_path(kDeep)), "20240101_000000");
}

}  // namespace
}  // namespace brm::local
