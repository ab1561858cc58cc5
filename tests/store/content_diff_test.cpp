#include <gtest/gtest.h>

#include "store/archive.h"
#include "store/content_diff.h"
#include "store/file_ops.h"
#include "store_fixture.h"

namespace brm::local {
namespace {

namespace fs = std::filesystem;

std::string describe(const ContentDiff& d) {
    std::string out;
    for (const auto& c : d.changes) {
        out += c.kind + " " + c.name + " " + (c.before ? std::to_string(*c.before) : "-") + ">" +
               (c.after ? std::to_string(*c.after) : "-") + "; ";
    }
    return out + "same " + std::to_string(d.unchanged) + ", " + std::to_string(d.size_before) +
           ">" + std::to_string(d.size_after);
}

TEST(ContentDiff, Cases) {
    struct Case {
        const char* what;
        FileList before;
        FileList after;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"both empty", {}, {}, "same 0, 0>0"},
        {"nothing here yet", {}, {{"w.db", 10, 1}}, "added w.db ->10; same 0, 0>10"},
        {"nothing there", {{"w.db", 10, 1}}, {}, "removed w.db 10>-; same 0, 10>0"},
        {"identical",
         {{"w.db", 10, 1}, {"w.fwl", 2, 7}},
         {{"w.fwl", 2, 7}, {"w.db", 10, 1}},
         "same 2, 12>12"},
        // Equal sizes, other bytes: only the CRC tells them apart.
        {"same size, other crc",
         {{"w.db", 10, 1}},
         {{"w.db", 10, 2}},
         "changed w.db 10>10; same 0, 10>10"},
        {"other size", {{"w.db", 10, 1}}, {{"w.db", 12, 1}}, "changed w.db 10>12; same 0, 10>12"},
        {"mixed, sorted by name",
         {{"z.fwl", 3, 3}, {"a.db", 5, 5}, {"keep", 1, 1}},
         {{"keep", 1, 1}, {"m.new", 4, 4}, {"a.db", 6, 5}},
         "changed a.db 5>6; added m.new ->4; removed z.fwl 3>-; same 1, 9>11"},
        // Names differ in letter case: two files, as the archive would install them.
        {"letter case counts",
         {{"W.db", 1, 1}},
         {{"w.db", 1, 1}},
         "removed W.db 1>-; added w.db ->1; same 0, 1>1"},
        {"a name twice counts once, last wins",
         {{"w.db", 1, 1}, {"w.db", 2, 2}},
         {{"w.db", 2, 2}},
         "same 1, 2>2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe(diff_contents(c.before, c.after)), c.expected) << c.what;
}

class ContentListing : public test::StoreTest {};

// The archive's directory and the world on disk describe the same files the same way, so a
// version packed from this very world shows no change.
TEST_F(ContentListing, ArchiveOfTheWorldMatchesItsFiles) {
    put(worlds() / "Mundo" / "w.db", std::string(3000, 'd'));
    put(worlds() / "Mundo" / "sub" / "w.fwl", "fwl");
    put(worlds() / "Mundo" / "cacheminimap_1", "cache");
    const auto snap = snapshot(cfg_, "Mundo");
    ASSERT_TRUE(snap);
    const FileList packed = list_archive(snap->zip);
    const FileList here = list_world(worlds(), "Mundo");
    EXPECT_EQ(packed.size(), 2u);
    const ContentDiff d = diff_contents(here, packed);
    EXPECT_TRUE(d.changes.empty()) << describe(d);
    EXPECT_EQ(d.size_after, 3003u);

    put(worlds() / "Mundo" / "w.db", std::string(3000, 'e'));
    EXPECT_EQ(describe(diff_contents(list_world(worlds(), "Mundo"), packed)),
              "changed w.db 3000>3000; same 1, 3003>3003");
    remove_temp_folder(snap->dir);  // its lock first: Windows removes no open file

    EXPECT_TRUE(list_world(worlds(), "Otro").empty());
    EXPECT_THROW(list_archive(worlds() / "Mundo" / "w.db"), ArchiveError);
}

}  // namespace
}  // namespace brm::local
