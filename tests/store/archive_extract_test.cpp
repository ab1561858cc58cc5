// Unpacking: hostile entry names, damaged data, name encodings, and round trips.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "core/config.h"
#include "core/errors.h"
#include "core/locations.h"
#include "store/archive.h"
#include "store/content.h"
#include "store/file_ops.h"
#include "store/zip_fixture.h"
#include "store/zip_reader.h"
#include "store/zip_writer.h"
#include "support/temp_dir.h"

namespace brm::local {
namespace {

using test::RawEntry;
using test::read_file;
using test::write_file;

// Every path below `root`, relative and sorted, folders with a trailing "/".
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        auto rel = e.path().lexically_relative(root).generic_u8string();
        out.emplace_back(rel.begin(), rel.end());
        if (e.is_directory() && !e.is_symlink())
            out.back() += "/";
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Text of squares ("0,1,4,9,"...) of at least `size` bytes; tests/store/fixtures has the same.
std::string squares(std::size_t size) {
    std::string data;
    for (int i = 0; data.size() < size; ++i)
        data += std::to_string(std::uint64_t(i) * i) + ",";
    return data;
}

// A sandbox holding the archive "in.zip" and the destination "out": after any unpacking,
// nothing but these two may exist at its top.
class Extract : public ::testing::Test {
protected:
    test::TempDir box;
    fs::path zip = box / "in.zip";
    fs::path dest = box / "out";

    void write_zip(const std::vector<RawEntry>& entries) {
        write_file(zip, test::build_zip(entries));
    }
    // The committed archive `name` of another writer, as "in.zip".
    void use_fixture(const std::string& name) {
        fs::copy_file(test::fixture(name), zip, fs::copy_options::overwrite_existing);
    }
    std::vector<std::string> top() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(box.path()))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // The message of the ArchiveError that unpacking raises, or "" when it raises none.
    std::string archive_error() {
        try {
            _extract(zip, dest);
        } catch (const ArchiveError& e) {
            return e.what();
        }
        return "";
    }
};

TEST_F(Extract, RefusesNamesThatLeaveTheDestination) {
    const std::string prefix = "Ruta inválida dentro del zip: ";
    struct Case {
        std::string name;   // as stored
        std::string shown;  // as the message shows it
        std::uint16_t flags = 0;
    } cases[] = {
        {"../x", "../x"},
        {"a/../../x", "a/../../x"},
        {"/x", "/x"},
        {"\\x", "/x"},
        {"C:x", "C:x"},
        {"C:/x", "C:/x"},
        {"a:b", "a:b"},
        {"a\\..\\..\\x", "a/../../x"},
        {"\\\\server\\share\\x", "//server/share/x"},
        {std::string("../x\0.txt", 9), "../x"},  // cut at the NUL, then refused
        {"a/\x01"
         "b",
         "a/\xEF\xBF\xBD"
         "b"},  // control characters
        {"a/\nb",
         "a/\xEF\xBF\xBD"
         "b"},
        {".. /x", ".. /x"},  // Windows trims trailing dots and spaces into ".."
        {"a/.../x", "a/.../x"},
        {"", ""},  // would name the destination itself
        {"./.", "./."},
        // An overlong "/" is no UTF-8, whatever a lenient decoder would make of it.
        {"a\xC0\xAF..\xC0\xAFx", "a\xE2\x94\x94\xC2\xBB..\xE2\x94\x94\xC2\xBBx", 0x0800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dest);
        // A harmless entry first: the directory alone refuses the archive, so not even it is
        // written.
        write_zip({{"ok.txt", "fine"}, {c.name, "evil", 0, c.flags}, {"after.txt", "never"}});
        EXPECT_EQ(archive_error(), prefix + c.shown);
        EXPECT_EQ(tree(dest), std::vector<std::string>{});
        EXPECT_EQ(top(), (std::vector<std::string>{"in.zip", "out"}));
    }
}

TEST_F(Extract, AcceptsHarmlessSpellings) {
    write_zip({
        {"a/./b", "one"},
        {"a//c", "two"},
        {"x\\y.bin", "three"},
        {"dir/", ""},
        {"dir2\\", ""},
        {std::string("safe.txt\0/../../evil", 20), "four"},
        {"...x", "dots inside a name are fine"},
        {"ñandú/mapa.bin", "utf8", 0, 0x0800},
    });
    _extract(zip, dest);
    EXPECT_EQ(tree(dest), (std::vector<std::string>{"...x", "a/", "a/b", "a/c", "safe.txt", "x/",
                                                    "x/y.bin", "ñandú/", "ñandú/mapa.bin"}));
    EXPECT_EQ(read_file(dest / "a" / "b"), "one");
    EXPECT_EQ(read_file(dest / "x" / "y.bin"), "three");
    EXPECT_EQ(read_file(dest / "safe.txt"), "four");
    EXPECT_EQ(top(), (std::vector<std::string>{"in.zip", "out"}));
}

TEST_F(Extract, LaterDuplicateReplacesTheEarlierFile) {
    write_zip({{"w.db", "a much longer first version"}, {"w.db", "short", 8}});
    _extract(zip, dest);
    EXPECT_EQ(read_file(dest / "w.db"), "short");
}

// Entries that disagree about what is a file and what is a folder fail as file-system errors
// that say which it is, on every system, without writing anywhere else.
TEST_F(Extract, FileAndFolderOfTheSameNameFail) {
    struct Case {
        std::vector<RawEntry> entries;
        const char* says;
    } cases[] = {
        {{{"a", "file"}, {"a/b", "under a file"}}, "»: no es una carpeta."},
        {{{"a/b", "x"}, {"a", "over a folder"}}, "»: es una carpeta."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        fs::remove_all(dest);
        write_zip(c.entries);
        std::string error;
        try {
            _extract(zip, dest);
        } catch (const FsError& e) {
            error = e.what();
        }
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(top(), (std::vector<std::string>{"in.zip", "out"}));
    }
}

TEST_F(Extract, ExistingDestinationFailsBeforeTheArchiveIsRead) {
    fs::create_directories(dest);
    write_file(dest / "keep", "mine");
    // The archive does not even exist: the destination is refused first.
    EXPECT_THROW(_extract(box / "missing.zip", dest), FsError);
    EXPECT_EQ(tree(dest), std::vector<std::string>{"keep"});
    write_file(box / "plain", "a file in the way");
    EXPECT_THROW(_extract(zip, box / "plain"), FsError);
}

TEST_F(Extract, MissingParentsOfTheDestinationAreCreated) {
    write_zip({{"f", "x"}});
    _extract(zip, box / "deep" / "er" / "out");
    EXPECT_EQ(read_file(box / "deep" / "er" / "out" / "f"), "x");
}

TEST_F(Extract, DamagedArchivesAreArchiveErrors) {
    std::string good = test::raw_deflate(std::string(5000, 'z') + "end");
    std::string broken = good;
    broken[broken.size() / 2] ^= 0x55;
    broken[1] = '\xFF';
    struct Case {
        const char* what;
        RawEntry entry;
    } cases[] = {
        {"stored CRC mismatch", {"a", "data", 0, 0, 0xDEADBEEF}},
        {"deflate CRC mismatch", {"a", std::string(5000, 'z') + "end", 8, 0, 0x12345678}},
        {"broken deflate stream", {"a", std::string(5000, 'z') + "end", 8, 0, {}, broken}},
        // A stream that ends cleanly before the recorded length: minizip skips its CRC check.
        {"stream shorter than recorded",
         {"a", "abc", 8, 0, test::crc_of("abcdefghij"), test::raw_deflate("abc"), 10}},
        {"stored data shorter than recorded", {"a", "abc", 0, 0, {}, {}, 10}},
        {"unsupported method", {"a", "bzip2?", 12}},
        {"encrypted", {"a", "secret", 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dest);
        write_zip({c.entry});
        EXPECT_FALSE(archive_error().empty());
    }
    for (const char* junk : {"", "not a zip at all", "PK\x03\x04 truncated"}) {
        SCOPED_TRACE(junk);
        fs::remove_all(dest);
        write_file(zip, junk);
        EXPECT_FALSE(archive_error().empty());
    }
    fs::remove_all(dest);
    std::string cut = test::build_zip({{"a", "abc"}});
    write_file(zip, cut.substr(0, cut.size() - 5));  // end record cut short
    EXPECT_FALSE(archive_error().empty());
}

// Central records whose sizes and offset sit in a ZIP64 field (entries above 4 GiB, or after
// 4 GiB of data) take the reader's own path; it must check data as strictly as minizip does.
// Another writer's archive of that form (python's zipfile, ZIP64 end records as well) unpacks,
// and so does the same form built here with data that spans several reads.
TEST_F(Extract, Zip64CentralRecordsUnpackAndAreChecked) {
    use_fixture("zip64_records.zip");
    const auto records = test::central_records(read_file(zip));
    ASSERT_EQ(records.size(), 3u);
    for (const auto& r : records) {
        // The fixture really has the form: every value only in its ZIP64 field.
        EXPECT_EQ(r.compressed_size, 0xFFFFFFFFu);
        EXPECT_EQ(r.size, 0xFFFFFFFFu);
        EXPECT_EQ(r.offset, 0xFFFFFFFFu);
    }
    _extract(zip, dest);
    EXPECT_EQ(tree(dest), (std::vector<std::string>{"d/", "d/e.bin", "empty", "s.bin"}));
    EXPECT_EQ(read_file(dest / "s.bin"), squares(4096 + 3));
    EXPECT_EQ(read_file(dest / "d" / "e.bin"), squares(4096 + 3));
    EXPECT_EQ(fs::file_size(dest / "empty"), 0u);

    const std::string data = squares(2 * 1024 * 1024 + 3);
    auto z64 = [](RawEntry e) {
        e.zip64_central = true;
        return e;
    };
    fs::remove_all(dest);
    write_zip({z64({"s.bin", data, 0}), z64({"d/e.bin", data, 8}), z64({"empty", "", 8})});
    _extract(zip, dest);
    EXPECT_EQ(read_file(dest / "s.bin"), data);
    EXPECT_EQ(read_file(dest / "d" / "e.bin"), data);
    EXPECT_EQ(fs::file_size(dest / "empty"), 0u);

    std::string broken = test::raw_deflate(data);
    broken[broken.size() / 3] ^= 0x5A;
    broken[2] = '\xFF';
    struct Case {
        const char* what;
        RawEntry entry;
    } cases[] = {
        {"stored CRC mismatch", z64({"a", data, 0, 0, 0xDEADBEEF})},
        {"deflate CRC mismatch", z64({"a", data, 8, 0, 0x1234})},
        {"broken deflate stream", z64({"a", data, 8, 0, {}, broken})},
        {"stream shorter than recorded",
         z64({"a", "abc", 8, 0, test::crc_of("abcdefghij"), test::raw_deflate("abc"), 10})},
        {"stream longer than recorded", z64({"a", data, 8, 0, {}, {}, 1000})},
        {"compressed data cut short",
         z64({"a", data, 8, 0, {}, test::raw_deflate(data).substr(0, 500)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dest);
        write_zip({c.entry});
        EXPECT_FALSE(archive_error().empty());
    }
}

TEST_F(Extract, StoredAndDeflatedEntriesUnpack) {
    std::string big(3 * 1024 * 1024 + 5, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = char(i * 31 % 251);
    write_zip({{"stored.bin", big, 0}, {"deflated.bin", big, 8}, {"empty", "", 8}});
    _extract(zip, dest);
    EXPECT_EQ(read_file(dest / "stored.bin"), big);
    EXPECT_EQ(read_file(dest / "deflated.bin"), big);
    EXPECT_TRUE(fs::is_regular_file(dest / "empty"));
    EXPECT_EQ(fs::file_size(dest / "empty"), 0u);
}

// Names without bit 11 are code page 437; python's codec is the reference (its table of the
// upper half, committed).
TEST_F(Extract, Cp437NamesBecomeUtf8) {
    std::string high;
    for (int c = 0x80; c <= 0xFF; ++c)
        high.push_back(char(c));
    const std::string reference = read_file(test::fixture("cp437_high.txt"));
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(cp437_to_utf8(high), reference);

    write_zip({{"mapas/\xA4"
                "and\xA3.bin",
                "cp437"},
               {"Ma\xA4"
                "ana",
                "x", 0, 0}});
    _extract(zip, dest);
    EXPECT_EQ(read_file(dest / config::utf8_path("mapas/ñandú.bin")), "cp437");
    EXPECT_EQ(read_file(dest / config::utf8_path("Mañana")), "x");
}

// Archives written by another program (python's zipfile: directory entries, stored and
// Deflate, ZIP64 records) unpack to the same bytes.
TEST_F(Extract, ArchivesOfAnotherWriterUnpack) {
    use_fixture("other_writer.zip");
    _extract(zip, dest);
    EXPECT_EQ(tree(dest), (std::vector<std::string>{"carpeta/", "carpeta/guardado.txt",
                                                    "carpeta/ñ.bin", "z64.bin"}));
    EXPECT_EQ(read_file(dest / config::utf8_path("carpeta/ñ.bin")), std::string(100000, 'x'));
    EXPECT_EQ(read_file(dest / "z64.bin"), "sixty-four");
}

// Written to a stream that cannot seek, python puts sizes and CRC in data descriptors (bit 3).
TEST_F(Extract, DataDescriptorsUnpack) {
    use_fixture("data_descriptors.zip");
    const auto records = test::central_records(read_file(zip));
    ASSERT_EQ(records.size(), 2u);
    for (const auto& r : records)
        EXPECT_EQ(r.flags & 8, 8);
    _extract(zip, dest);
    EXPECT_EQ(read_file(dest / "d.bin").size(), 11u * 5000);
    EXPECT_EQ(read_file(dest / "s.bin"), "stored");
}

// Archives from a hostile server: whatever their central directory claims, they are refused
// before a byte is written.
TEST_F(Extract, ArchivesThatLieAboutTheirEntriesWriteNothing) {
    std::string body(40000, 'b');
    RawEntry a{"a.bin", body, 8};
    RawEntry nested_outer{"outer", "", 0};
    // An entry whose stored data holds a whole other entry that the directory lists as well.
    RawEntry inner{"inner", "hidden", 0};
    nested_outer.data = test::entry_header(inner, false, 30 + 5) + inner.data;
    RawEntry nested_inner = inner;
    struct Case {
        const char* what;
        std::vector<RawEntry> entries;
        const char* says;
        std::string zip = {};  // when set, used instead of building from entries
    } cases[] = {
        {"local name unlike the central one",
         {{"ok", "x"}, {"a.bin", body, 8, 0, {}, {}, {}, false, "b.bin"}},
         "no coincide con el directorio"},
        {"local size unlike the central one",
         {{"ok", "x"}, {"a.bin", body, 8, 0, {}, {}, {}, false, {}, 7}},
         "no coincide con el directorio"},
        {"two records sharing one body",
         {a, {"a.bin", body, 8, 0, {}, {}, {}, false, {}, {}, 0}},
         "se solapan"},
        {"an entry inside another's data", {}, "se solapan"},
    };
    {
        // outer's local header at 0, its data at 35; inner's header starts there.
        std::string zip = test::entry_header(nested_outer, false, 0) + nested_outer.data;
        std::string central =
            test::entry_header(nested_outer, true, 0) + test::entry_header(nested_inner, true, 35);
        std::size_t cd = zip.size();
        cases[3].zip = zip + central + test::end_record(2, central.size(), cd);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dest);
        if (c.zip.empty()) {
            write_zip(c.entries);
        } else {
            write_file(zip, c.zip);
        }
        std::string error = archive_error();
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(tree(dest), std::vector<std::string>{});
    }
}

// Data that runs past its declared size, or a stream that stops short of it, is an error on
// every entry form; nothing is cut silently. A Deflate entry is read in one piece when it is
// small and in chunks when it is not (3 MiB here): both must check alike.
TEST_F(Extract, DataMustEndAtItsDeclaredSize) {
    for (std::size_t size : {std::size_t{300000}, std::size_t{3} << 20}) {
        std::string data(size, 'r');
        for (std::size_t i = 0; i < data.size(); i += 7)
            data[i] = char(i % 251);
        std::string stream = test::raw_deflate(data);
        struct Case {
            const char* what;
            RawEntry entry;
            const char* says;
        } cases[] = {
            {"deflate output longer than declared", {"a", data, 8, 0, {}, {}, 1000}, "pasan de"},
            {"deflate output longer, zip64 records",
             {"a", data, 8, 0, {}, {}, 1000, true},
             "pasan de"},
            {"deflate output shorter than declared",
             {"a", data, 8, 0, {}, {}, data.size() + 1},
             "Longitud de datos incorrecta"},
            {"bytes after the stream's end",
             {"a", data, 8, 0, {}, stream + "trailing", {}},
             "no terminan"},
            // One byte: a decoder that reads ahead must not count it as the stream's.
            {"one byte after the stream's end",
             {"a", data, 8, 0, {}, stream + "x", {}},
             "no terminan"},
            {"a stream cut before its end",
             {"a", data, 8, 0, {}, stream.substr(0, stream.size() / 2), {}},
             "truncados"},
            {"deflated data with a wrong CRC-32", {"a", data, 8, 0, 0xBAD}, "CRC-32 incorrecto"},
            // A stored entry's two sizes must agree: its directory record alone refuses it.
            {"stored data longer than declared",
             {"a", data, 0, 0, {}, {}, 100},
             "sin comprimir no coinciden"},
            {"stored data shorter than declared",
             {"a", data, 0, 0, {}, {}, data.size() + 1},
             "sin comprimir no coinciden"},
            {"stored data with a wrong CRC-32", {"a", data, 0, 0, 0xBAD}, "CRC-32 incorrecto"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(size) + " bytes");
            fs::remove_all(dest);
            write_zip({c.entry});
            std::string error = archive_error();
            EXPECT_NE(error.find(c.says), std::string::npos) << error;
        }
    }
}

// An archive that declares more than the destination's volume holds is refused with a message
// before anything is written; the declared sizes of all entries add up.
TEST_F(Extract, ArchiveLargerThanTheFreeSpaceIsRefused) {
    std::uint64_t free = fs::space(box.path()).available;
    std::uint64_t half = free / 2 + 1;
    auto bomb = [](const std::string& name, std::uint64_t declared) {
        RawEntry e{name, "tiny", 8, 0, {}, {}, declared, true};
        return e;
    };
    struct Case {
        const char* what;
        std::vector<RawEntry> entries;
    } cases[] = {
        {"one entry beyond the free space", {bomb("a", free + 1)}},
        {"two entries that only together exceed it", {bomb("a", half), bomb("b", half)}},
        {"within the space but not with the margin", {bomb("a", free - 1024)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dest);
        write_zip(c.entries);
        try {
            _extract(zip, dest);
            ADD_FAILURE() << "no error";
        } catch (const FsError& e) {
            EXPECT_NE(std::string(e.what()).find("No hay espacio suficiente"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(tree(dest), std::vector<std::string>{});
    }
}

// The margin grows with the archive from a small floor: a small archive fits where its size
// fits, a large one needs its 1 % and a block per file more. Refused, the message shows that
// more is needed than is free, even where both round to the same figure.
TEST(SpaceCheck, MarginScalesWithTheArchiveAndTheMessageShowsTheShortfall) {
    constexpr std::uint64_t MiB = 1u << 20, GiB = 1u << 30;
    const struct {
        const char* what;
        std::uint64_t declared;
        std::size_t files;
        std::uint64_t available;
        const char* says;  // nullptr: fits
    } cases[] = {
        {"1 KiB archive, 64 MiB free", 1024, 1, 64 * MiB, nullptr},
        {"1 KiB archive, 2 MiB free", 1024, 1, 2 * MiB, nullptr},
        {"1 KiB archive, 1 MiB free: below the floor", 1024, 1, MiB,
         "necesita 1.0 MB (1049600 bytes) y hay 1.0 MB (1048576 bytes) libres."},
        {"10 GiB archive with exactly its size free", 10 * GiB, 3, 10 * GiB,
         "necesita 10.1 GB y hay 10.0 GB libres."},
        {"10 GiB archive with its 1 % more free", 10 * GiB, 3, 10 * GiB + 10 * GiB / 100 + 3 * 4096,
         nullptr},
        {"many small files need a block each", 50 * MiB, 10000, 50 * MiB + 20 * MiB,
         "necesita 89.6 MB y hay 70.0 MB libres."},
        {"a sum beyond 64 bits", UINT64_MAX - 5, 1, UINT64_MAX - 1, "No hay espacio suficiente"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        try {
            _check_space("D", c.declared, c.files, c.available);
        } catch (const FsError& e) {
            error = e.what();
        }
        if (!c.says) {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_NE(error.find(c.says), std::string::npos) << error;
        }
    }
}

TEST_F(Extract, ValidEmptyArchiveGivesAnEmptyFolder) {
    use_fixture("empty.zip");  // python's
    std::string ours = (box / "ours.zip").string();
    ZipWriter(ours, 1).finish();
    for (const std::string& path : {zip.string(), ours}) {
        SCOPED_TRACE(path);
        fs::remove_all(dest);
        _extract(path, dest);
        EXPECT_TRUE(fs::is_directory(dest));
        EXPECT_EQ(tree(dest), std::vector<std::string>{});
    }
}

// Entries are written on several threads, yet the error is always that of the first failing
// entry in archive order, as unpacking them one by one would give.
TEST_F(Extract, ParallelUnpackingRaisesTheFirstFailureInArchiveOrder) {
    std::vector<RawEntry> entries;
    for (int i = 0; i < 64; ++i) {
        RawEntry e{"f" + std::to_string(i), std::string(20000 + i, char('a' + i % 26)), 8};
        if (i == 21 || i == 40)
            e.crc = 0xBAD;
        entries.push_back(e);
    }
    write_zip(entries);
    for (int run = 0; run < 5; ++run) {
        fs::remove_all(dest);
        std::string error = archive_error();
        EXPECT_NE(error.find("«f21»"), std::string::npos) << error;
        for (int i = 0; i < 21; ++i)
            EXPECT_EQ(read_file(dest / ("f" + std::to_string(i))), entries[i].data);
    }
}

// Hostile archives: a bad first entry before eight large ones. What the central directory alone
// shows is refused before a byte is written, with the error of the first failing entry in
// archive order; a fault in an entry's data stops every worker, and nothing of the later
// entries stays. The bytes written are those the progress reports, which counts every chunk
// handed to a file. How much the other workers wrote before the failure depends on how the
// system ran the threads; what they write once it is recorded does not: each one at most the
// chunk it was writing (at most eight workers, a read hands at most 1 MiB to a file).
TEST_F(Extract, HostileArchivesWriteNothingOnceAnEntryFails) {
    constexpr std::uint64_t kBig = 64u << 20;
    constexpr std::uint64_t kInFlight = 7u << 20;
    std::string big_data(kBig, 'z');
    const std::string big_payload = test::raw_deflate(big_data);
    const std::uint32_t big_crc = test::crc_of(big_data);
    big_data = {};
    auto big = [&](int i) {
        // Only the compressed form is held: eight copies of the data would be 256 MiB.
        return RawEntry{"big" + std::to_string(i), "", 8, 0, big_crc, big_payload, kBig};
    };
    const std::string small(1000, 's');
    // Two chunks: its worker fails only after the others have begun their large entries.
    const std::string slow(2u << 20, 'c');
    const std::string deflated = test::raw_deflate(small);
    std::string broken = test::raw_deflate(std::string(5000, 'q') + "end");
    broken[broken.size() / 2] ^= 0x55;
    broken[1] = '\xFF';
    struct Case {
        const char* what;
        std::vector<RawEntry> head;            // before the eight large entries
        const char* says;                      // in the error
        std::optional<std::uint64_t> written;  // exactly, when the directory shows the fault
        // The files in dest afterwards: the entries before the failing one, and the failing
        // one as far as it went, as unpacking them one by one leaves them.
        std::vector<std::string> stays = {};
    } cases[] = {
        {"encrypted first entry", {{"bad", small, 0, 1}}, "cifrada", 0},
        {"unsupported method", {{"ok", "fine"}, {"bad", small, 12}}, "Método de compresión 12", 0},
        {"stored sizes that differ", {{"bad", small, 0, 0, {}, {}, 5000}}, "no coinciden", 0},
        {"more output than Deflate can make",
         {{"bad", small, 8, 0, {}, deflated, std::uint64_t{64} << 20}},
         "imposible",
         0},
        {"refused name after a good entry", {{"ok", "fine"}, {"../x", small}}, "Ruta inválida", 0},
        {"bad CRC before an encrypted entry: the CRC is the first failure",
         {{"crc", slow, 0, 0, 0xBAD}, {"bad", small, 0, 1}},
         "CRC-32 incorrecto en «crc»",
         0},
        {"bad CRC in the first entry",
         {{"crc", slow, 0, 0, 0xBAD}},
         "CRC-32 incorrecto en «crc»",
         std::nullopt,
         {"crc"}},
        {"broken Deflate data in the first entry",
         {{"broken", std::string(5000, 'q') + "end", 8, 0, {}, broken}},
         "dañados",
         std::nullopt,
         {"broken"}},
        {"bad CRC after a good entry",
         {{"ok", "fine"}, {"crc", slow, 0, 0, 0xBAD}},
         "«crc»",
         std::nullopt,
         {"crc", "ok"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dest);
        std::vector<RawEntry> entries = c.head;
        for (int i = 0; i < 8; ++i)
            entries.push_back(big(i));
        write_zip(entries);
        std::mutex m;
        std::uint64_t written = 0;
        std::optional<std::uint64_t> at_failure;
        std::string error;
        try {
            _extract_observed(
                zip, dest,
                [&](std::uint64_t done, std::uint64_t) {
                    std::lock_guard lock(m);
                    written = std::max(written, done);
                },
                [&] {
                    std::lock_guard lock(m);
                    if (!at_failure)
                        at_failure = written;
                });
        } catch (const ArchiveError& e) {
            error = e.what();
        }
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        if (c.written) {
            EXPECT_EQ(written, *c.written);
            EXPECT_FALSE(at_failure) << "refused only after workers had begun";
        } else {
            // What was in flight when the failure was recorded, and nothing more: an
            // unpacking that went on would write the rest of each large entry it had begun.
            ASSERT_TRUE(at_failure);
            EXPECT_LE(written - *at_failure, kInFlight) << *at_failure << " then " << written;
        }
        auto files = tree(dest);
        EXPECT_EQ(files, c.stays);
    }
}

// Progress counts up to the total exactly, never back; a set cancel flag stops the work.
TEST_F(Extract, ReportsProgressAndHonoursCancel) {
    std::vector<RawEntry> entries;
    std::uint64_t total = 0;
    for (int i = 0; i < 10; ++i) {
        entries.push_back({"p" + std::to_string(i), std::string(300000 * i + 5, 'p'), 8});
        total += entries.back().data.size();
    }
    write_zip(entries);
    std::mutex m;
    std::vector<std::uint64_t> seen;
    _extract(zip, dest, [&](std::uint64_t done, std::uint64_t all) {
        std::lock_guard lock(m);
        EXPECT_EQ(all, total);
        seen.push_back(done);
    });
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), total);
    std::atomic<bool> cancel{true};
    fs::remove_all(dest);
    EXPECT_THROW(_extract(zip, dest, {}, &cancel), ArchiveCancelled);
}

// snapshot then _extract gives back the world's content and fingerprint, for both formats.
TEST(ExtractRoundTrip, KeepsTheFingerprint) {
    test::TempDir root;
    test::ScopedTempFolder tmpdir(root.path());
    config::Config cfg;
    cfg.set_worlds_dir((root / "worlds").string());
    std::string noise;
    for (int i = 0; i < 2'500'000; ++i)
        noise.push_back(char((i * 2654435761u) >> 27));
    write_file(root / "worlds" / "Carpeta" / "Carpeta.db", noise);
    write_file(root / "worlds" / "Carpeta" / config::utf8_path("sub/ñ.txt"), "abc");
    write_file(root / "worlds" / "Carpeta" / config::utf8_path("vacío"), "");
    write_file(root / "worlds" / "Viejo.db", noise.substr(1000));
    write_file(root / "worlds" / "Viejo.fwl", "fwl");
    for (const char* name : {"Carpeta", "Viejo"}) {
        SCOPED_TRACE(name);
        auto snap = snapshot(cfg, name);
        ASSERT_TRUE(snap);
        fs::path out = root / "unpacked" / name;
        _extract(snap->zip, out);
        auto back = _content(out.parent_path(), name);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->files.size(), snap->files);
        Measure m = _measure(back->files, false);
        EXPECT_EQ(m.sha256, snap->content_sha256);
        EXPECT_EQ(m.size, snap->content_size);
        EXPECT_EQ(snap->content_sha256, inspect(cfg, name)->content_sha256);
        remove_temp_folder(snap->dir);  // its lock first: Windows removes no open file
    }
}

}  // namespace
}  // namespace brm::local
