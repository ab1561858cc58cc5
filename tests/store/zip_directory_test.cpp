// Reading an archive's directory from its last bytes alone, as a preview does with a range.

#include "store/zip_directory.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "store/zip_format.h"
#include "store_fixture.h"
#include "zip_fixture.h"

namespace brm::local {
namespace {

namespace z = zip;

std::string describe(const FileList& files) {
    std::string out;
    for (const auto& f : files)
        out += f.name + " " + std::to_string(f.size) + " " + std::to_string(f.crc) + "; ";
    return out;
}

// A directory of these entries placed at `at`, the end records after it, and `comment`.
std::string directory_end(const std::vector<z::EntryInfo>& entries, std::uint64_t at,
                          const std::string& comment = "") {
    std::string cd;
    for (const auto& e : entries)
        cd += z::central_header(e);
    std::string end = z::end_records(entries.size(), at, cd.size());
    if (!comment.empty()) {
        end[end.size() - 2] = static_cast<char>(comment.size() & 0xFF);
        end[end.size() - 1] = static_cast<char>(comment.size() >> 8);
    }
    return cd + end + comment;
}

TEST(ZipDirectory, TheEndOfAnArchiveListsWhatTheWholeArchiveLists) {
    const auto zip = test::build_zip({{"Mundo.db", "datos"}, {"sub\\Mundo.fwl", "m"},
                                       {"carpeta/", ""}, {"Ñandú.db", "x", 0, 0x800}});
    const auto span = find_directory(zip, zip.size());
    const auto listed = list_directory(std::string_view(zip).substr(span.offset, span.size),
                                       span.entries);
    EXPECT_EQ(describe(listed), "Mundo.db 5 " + std::to_string(test::crc_of("datos")) +
                                    "; sub/Mundo.fwl 1 " + std::to_string(test::crc_of("m")) +
                                    "; Ñandú.db 1 " + std::to_string(test::crc_of("x")) + "; ");
}

TEST(ZipDirectory, EndRecordsFoundFromTheTailAlone) {
    struct Case {
        const char* what;
        std::uint64_t at;  // where the directory starts in the archive
        std::string comment;
    };
    const std::vector<Case> cases = {
        {"classic", 1000, ""},
        {"with a comment that holds the end signature", 1000, "PK\x05\x06 no"},
        {"ZIP64: a directory past 4 GiB", 5ull << 30, ""},
    };
    const std::vector<z::EntryInfo> entries = {
        {"a.db", 7, 3, 5ull << 31, 0},
        {"b.fwl", 9, 4, 4, 2ull << 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto tail = directory_end(entries, c.at, c.comment);
        const std::uint64_t total = c.at + tail.size();
        const auto span = find_directory(tail, total);
        EXPECT_EQ(span.offset, c.at);
        EXPECT_EQ(span.entries, 2u);
        const auto listed = list_directory(std::string_view(tail).substr(0, span.size), 2);
        EXPECT_EQ(describe(listed), "a.db " + std::to_string(5ull << 31) + " 7; b.fwl 4 9; ");
    }
}

TEST(ZipDirectory, InconsistentEndsAreArchiveErrors) {
    const std::vector<z::EntryInfo> entries = {{"a.db", 7, 3, 3, 0}};
    const auto tail = directory_end(entries, 100);
    const std::uint64_t total = 100 + tail.size();
    // The total does not place the directory where the end record says.
    EXPECT_THROW(find_directory(tail, total + 1), ArchiveError);
    // No end record at all, or one cut short.
    EXPECT_THROW(find_directory(std::string(64, 'x'), 1000), ArchiveError);
    EXPECT_THROW(find_directory(tail.substr(0, tail.size() - 1), total - 1), ArchiveError);
    // More records promised than the directory holds, or a record cut in its name.
    const auto span = find_directory(tail, total);
    EXPECT_THROW(list_directory(std::string_view(tail).substr(0, span.size), 2), ArchiveError);
    EXPECT_THROW(list_directory(std::string_view(tail).substr(0, 48), 1), ArchiveError);
}

}  // namespace
}  // namespace brm::local
