// The archive as written: its bytes field by field, readers other than ours, and snapshot's
// record and clean-up.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>

#include "core/config.h"
#include "core/errors.h"
#include "core/locations.h"
#include "store/archive.h"
#include "store/content.h"
#include "store/file_ops.h"
#include "store/zip_fixture.h"
#include "store/zip_format.h"
#include "store/zip_writer.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace brm::local {
namespace {

using test::le;
using test::read_file;
using test::write_file;

// A scratch world folder and a private temporary folder, so that "brm_up_*" folders
// of this test can be counted without meeting other processes' folders.
class ArchiveWriter : public ::testing::Test {
protected:
    test::TempDir root;
    fs::path worlds = root / "worlds";
    fs::path tmp = root / "tmp";
    std::optional<test::ScopedTempFolder> tmpdir;
    config::Config cfg;

    void SetUp() override {
        fs::create_directories(worlds);
        fs::create_directories(tmp);
        tmpdir.emplace(tmp);
        cfg.set_worlds_dir(worlds.string());
    }

    int up_folders() const {
        int n = 0;
        for (const auto& e : fs::directory_iterator(tmp)) {
            n += e.path().filename().string().starts_with("brm_up_");
        }
        return n;
    }
};

TEST_F(ArchiveWriter, SmallArchiveHasTheLayoutFieldByField) {
    fs::path zip_path = root / "t.zip";
    ZipWriter w(zip_path);
    w.begin_entry("a.txt");
    w.write("abc", 3);
    w.end_entry();
    w.begin_entry("mapas/ñandú.bin");  // empty and non-ASCII
    w.end_entry();
    std::uint64_t size = w.finish();
    std::string z = read_file(zip_path);
    ASSERT_EQ(size, z.size());

    struct Expect {
        std::string name;
        std::string data;
        std::uint16_t flags;
    };
    std::vector<Expect> expect = {{"a.txt", "abc", 0}, {"mapas/ñandú.bin", "", 0x0800}};
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint64_t> csizes;
    std::size_t at = 0;
    for (const auto& e : expect) {
        SCOPED_TRACE(e.name);
        offsets.push_back(at);
        EXPECT_EQ(le(z, at, 4), 0x04034b50u);
        EXPECT_EQ(le(z, at + 4, 2), 45u);  // version needed
        EXPECT_EQ(le(z, at + 6, 2), e.flags);
        EXPECT_EQ(le(z, at + 8, 2), 8u);      // Deflate
        EXPECT_EQ(le(z, at + 10, 2), 0u);     // time 00:00:00
        EXPECT_EQ(le(z, at + 12, 2), 0x21u);  // date 1980-01-01
        EXPECT_EQ(le(z, at + 14, 4), test::crc_of(e.data));
        EXPECT_EQ(le(z, at + 18, 4), 0xFFFFFFFFu);
        EXPECT_EQ(le(z, at + 22, 4), 0xFFFFFFFFu);
        ASSERT_EQ(le(z, at + 26, 2), e.name.size());
        ASSERT_EQ(le(z, at + 28, 2), 20u);
        EXPECT_EQ(z.substr(at + 30, e.name.size()), e.name);
        std::size_t x = at + 30 + e.name.size();
        EXPECT_EQ(le(z, x, 2), 1u);  // ZIP64 field
        EXPECT_EQ(le(z, x + 2, 2), 16u);
        EXPECT_EQ(le(z, x + 4, 8), e.data.size());
        std::uint64_t csize = le(z, x + 12, 8);
        csizes.push_back(csize);
        EXPECT_EQ(test::raw_inflate(z.substr(x + 20, csize)), e.data);
        at = x + 20 + csize;  // no data descriptor follows
    }
    std::size_t cd = at;
    for (std::size_t i = 0; i < expect.size(); ++i) {
        const auto& e = expect[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(le(z, at, 4), 0x02014b50u);
        EXPECT_EQ(le(z, at + 4, 2), 45u);  // made by 4.5 on host 0
        EXPECT_EQ(le(z, at + 6, 2), 45u);
        EXPECT_EQ(le(z, at + 8, 2), e.flags);
        EXPECT_EQ(le(z, at + 10, 2), 8u);
        EXPECT_EQ(le(z, at + 12, 2), 0u);
        EXPECT_EQ(le(z, at + 14, 2), 0x21u);
        EXPECT_EQ(le(z, at + 16, 4), test::crc_of(e.data));
        EXPECT_EQ(le(z, at + 20, 4), csizes[i]);
        EXPECT_EQ(le(z, at + 24, 4), e.data.size());
        ASSERT_EQ(le(z, at + 28, 2), e.name.size());
        EXPECT_EQ(le(z, at + 30, 2), 0u);  // no ZIP64 needed here
        EXPECT_EQ(le(z, at + 32, 2), 0u);  // no comment
        EXPECT_EQ(le(z, at + 34, 2), 0u);
        EXPECT_EQ(le(z, at + 36, 2), 0u);
        EXPECT_EQ(le(z, at + 38, 4), 0x01800000u);
        EXPECT_EQ(le(z, at + 42, 4), offsets[i]);
        EXPECT_EQ(z.substr(at + 46, e.name.size()), e.name);
        at += 46 + e.name.size();
    }
    EXPECT_EQ(le(z, at, 4), 0x06054b50u);  // classic end record only
    EXPECT_EQ(le(z, at + 4, 4), 0u);
    EXPECT_EQ(le(z, at + 8, 2), 2u);
    EXPECT_EQ(le(z, at + 10, 2), 2u);
    EXPECT_EQ(le(z, at + 12, 4), at - cd);
    EXPECT_EQ(le(z, at + 16, 4), cd);
    EXPECT_EQ(le(z, at + 20, 2), 0u);
    EXPECT_EQ(at + 22, z.size());
}

// Values at and above 0xFFFFFFFF move into the ZIP64 field, in the fixed order, and only they.
TEST(ZipFormat, CentralRecordUsesZip64OnlyForValuesThatDoNotFit) {
    const std::uint64_t big = 5ull << 30;
    struct Case {
        const char* what;
        std::uint64_t uncompressed, compressed, offset;
        std::vector<std::uint64_t> extra;
    } cases[] = {
        {"all fit", 100, 50, 0xFFFFFFFEull, {}},
        {"uncompressed only", big, 1000, 10, {big}},
        {"both sizes", big, big - 1, 10, {big, big - 1}},
        {"offset exactly the marker", 1, 1, 0xFFFFFFFFull, {0xFFFFFFFFull}},
        {"everything", big, big, big + 7, {big, big, big + 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string r = zip::central_header({"x", 7, c.compressed, c.uncompressed, c.offset});
        auto field32 = [&](std::uint64_t v) { return v < 0xFFFFFFFFull ? v : 0xFFFFFFFFull; };
        EXPECT_EQ(le(r, 20, 4), field32(c.compressed));
        EXPECT_EQ(le(r, 24, 4), field32(c.uncompressed));
        EXPECT_EQ(le(r, 42, 4), field32(c.offset));
        std::size_t extra_len = le(r, 30, 2);
        if (c.extra.empty()) {
            EXPECT_EQ(extra_len, 0u);
            continue;
        }
        ASSERT_EQ(extra_len, 4 + 8 * c.extra.size());
        EXPECT_EQ(le(r, 47, 2), 1u);
        EXPECT_EQ(le(r, 49, 2), 8 * c.extra.size());
        for (std::size_t i = 0; i < c.extra.size(); ++i)
            EXPECT_EQ(le(r, 51 + 8 * i, 8), c.extra[i]);
    }
}

TEST(ZipFormat, EndRecordsAddZip64OnlyWhenAValueDoesNotFit) {
    struct Case {
        const char* what;
        std::uint64_t entries, cd_offset, cd_size;
        bool zip64;
    } cases[] = {
        {"small", 3, 1000, 200, false},
        {"65534 entries", 65534, 1000, 200, false},
        {"65535 entries", 65535, 1000, 200, true},
        {"offset above 4 GiB", 3, 5ull << 30, 200, true},
        {"directory of 4 GiB", 3, 1000, 0xFFFFFFFFull, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string r = zip::end_records(c.entries, c.cd_offset, c.cd_size);
        std::size_t at = 0;
        if (c.zip64) {
            ASSERT_EQ(r.size(), 56u + 20u + 22u);
            EXPECT_EQ(le(r, 0, 4), 0x06064b50u);
            EXPECT_EQ(le(r, 4, 8), 44u);
            EXPECT_EQ(le(r, 12, 2), 45u);
            EXPECT_EQ(le(r, 14, 2), 45u);
            EXPECT_EQ(le(r, 24, 8), c.entries);
            EXPECT_EQ(le(r, 32, 8), c.entries);
            EXPECT_EQ(le(r, 40, 8), c.cd_size);
            EXPECT_EQ(le(r, 48, 8), c.cd_offset);
            EXPECT_EQ(le(r, 56, 4), 0x07064b50u);
            EXPECT_EQ(le(r, 64, 8), c.cd_offset + c.cd_size);  // where the ZIP64 end record is
            EXPECT_EQ(le(r, 72, 4), 1u);
            at = 76;
        } else {
            ASSERT_EQ(r.size(), 22u);
        }
        EXPECT_EQ(le(r, at, 4), 0x06054b50u);
        EXPECT_EQ(le(r, at + 8, 2), std::min<std::uint64_t>(c.entries, 0xFFFF));
        EXPECT_EQ(le(r, at + 12, 4), std::min<std::uint64_t>(c.cd_size, 0xFFFFFFFF));
        EXPECT_EQ(le(r, at + 16, 4), std::min<std::uint64_t>(c.cd_offset, 0xFFFFFFFF));
    }
}

// Beyond 65,535 entries the count lives only in the ZIP64 end record; an independent reader
// must still find every entry.
TEST_F(ArchiveWriter, ManyEntriesAreReadBackByPython) {
    fs::path zip_path = root / "many.zip";
    ZipWriter w(zip_path);
    const int n = 65536 + 3;
    for (int i = 0; i < n; ++i) {
        w.begin_entry("f" + std::to_string(i));
        w.end_entry();
    }
    w.finish();
    auto r = test::run_python(
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "names = z.namelist()\n"
        "print(len(names), names[0], names[-1], z.testzip())\n",
        {zip_path.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, std::to_string(n) + " f0 f" + std::to_string(n - 1) + " None\n");
}

TEST_F(ArchiveWriter, SnapshotOfAFolderWorldIsReadByUnzipAndPython) {
    // Moderately compressible data spanning several 1 MiB chunks.
    std::string big;
    for (int i = 0; big.size() < 3 * 1024 * 1024 + 17; ++i)
        big += "línea " + std::to_string((i * 7919u) % 1000) + "\n";
    write_file(worlds / "Mundo" / "Mundo.db", big);
    write_file(worlds / "Mundo" / "Mundo.fwl", "fwl");
    write_file(worlds / "Mundo" / "sub" / "empty.bin", "");
    write_file(worlds / "Mundo" / "cacheMinimap_1", "skip me");
    write_file(worlds / "Mundo.db", "loose files are no content beside a folder world");
    write_file(worlds / "Mundo.fwl", "x");

    auto snap = snapshot(cfg, "Mundo");
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->format, "folder");
    EXPECT_EQ(snap->files, 3u);
    EXPECT_EQ(snap->content_size, big.size() + 3);
    EXPECT_EQ(snap->zip, snap->dir / "Mundo.zip");
    EXPECT_EQ(snap->dir.parent_path(), tmp);
    EXPECT_TRUE(snap->dir.filename().string().starts_with("brm_up_"));
    EXPECT_EQ(snap->archive_size, fs::file_size(snap->zip));
    EXPECT_LT(snap->archive_size, big.size() / 3);  // it really is compressed

    auto unzip = test::run_command("unzip -t " + test::shell_quote(snap->zip.string()) + " 2>&1");
    EXPECT_EQ(unzip.status, 0) << unzip.out;
    EXPECT_NE(unzip.out.find("No errors detected"), std::string::npos) << unzip.out;

    auto py = test::run_python(
        "import sys, zipfile, hashlib\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "for i in z.infolist():\n"
        "    print(i.filename, i.file_size, i.date_time, "
        "hashlib.sha256(z.read(i)).hexdigest()[:8])\n",
        {snap->zip.string()});
    EXPECT_EQ(py.status, 0) << py.out;
    std::string expected = "Mundo.db " + std::to_string(big.size()) + " (1980, 1, 1, 0, 0, 0) " +
                           sha256_file(worlds / "Mundo" / "Mundo.db", false).substr(0, 8) + "\n" +
                           "Mundo.fwl 3 (1980, 1, 1, 0, 0, 0) " +
                           sha256_file(worlds / "Mundo" / "Mundo.fwl", false).substr(0, 8) + "\n" +
                           "sub/empty.bin 0 (1980, 1, 1, 0, 0, 0) e3b0c442\n";
    EXPECT_EQ(py.out, expected);
    remove_temp_folder(snap->dir);  // its lock first: Windows removes no open file
}

TEST_F(ArchiveWriter, NonAsciiNamesAreUtf8WithTheFlagForPython) {
    write_file(worlds / config::utf8_path("Ñandú") / config::utf8_path("mapas/ñandú.bin"), "abc");
    write_file(worlds / config::utf8_path("Ñandú") / "a.txt", "abc");
    auto snap = snapshot(cfg, "Ñandú");
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->zip.filename(), config::utf8_path("Ñandú.zip"));
    auto py = test::run_python(
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "for i in z.infolist(): print(i.filename.encode().hex(), i.flag_bits & 0x800, z.read(i))\n",
        {snap->zip.string()});
    EXPECT_EQ(py.status, 0) << py.out;
    std::string hex;
    for (unsigned char c : std::string("mapas/ñandú.bin")) {
        static const char* d = "0123456789abcdef";
        hex += d[c >> 4];
        hex += d[c & 15];
    }
    EXPECT_EQ(py.out, "612e747874 0 b'abc'\n" + hex + " 2048 b'abc'\n");
    // The fingerprint line carries the same UTF-8 bytes.
    EXPECT_EQ(snap->content_sha256, inspect(cfg, "Ñandú")->content_sha256);
    remove_temp_folder(snap->dir);
}

TEST_F(ArchiveWriter, LegacyWorldPacksWorldDbAndWorldFwl) {
    write_file(worlds / "Viejo.db", "db bytes");
    write_file(worlds / "Viejo.fwl", "fwl bytes");
    write_file(worlds / "Viejo.db.old", "never packed");
    auto snap = snapshot(cfg, "Viejo");
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->zip.filename(), "Viejo.zip");
    EXPECT_EQ(snap->format, "legacy");
    auto py = test::run_python(
        "import sys, zipfile\n"
        "print(zipfile.ZipFile(sys.argv[1]).namelist())\n",
        {snap->zip.string()});
    EXPECT_EQ(py.out, "['world.db', 'world.fwl']\n");
    remove_temp_folder(snap->dir);
}

TEST_F(ArchiveWriter, TwoPackingsAreByteIdenticalAndMatchInspect) {
    write_file(worlds / "W" / "b.bin", std::string(300000, 'q') + "tail");
    write_file(worlds / "W" / "A.txt", "upper case sorts first");
    auto first = snapshot(cfg, "W");
    // Other file times must not change a single byte.
    fs::last_write_time(worlds / "W" / "b.bin",
                        fs::file_time_type::clock::now() - std::chrono::hours(50));
    auto second = snapshot(cfg, "W");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->dir, second->dir);
    EXPECT_EQ(read_file(first->zip), read_file(second->zip));
    EXPECT_EQ(first->content_sha256, second->content_sha256);
    EXPECT_EQ(first->content_sha256, inspect(cfg, "W")->content_sha256);
    EXPECT_EQ(first->content_size, inspect(cfg, "W")->content_size);
    remove_temp_folder(first->dir);
    remove_temp_folder(second->dir);
}

TEST_F(ArchiveWriter, AbsentWorldCreatesNothingAndBadNamesAreRefused) {
    fs::create_directories(worlds / "Vacio");
    write_file(worlds / "Vacio" / "cacheMinimap", "only a cache");
    EXPECT_FALSE(snapshot(cfg, "Vacio"));
    EXPECT_FALSE(snapshot(cfg, "Nadie"));
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "C:x"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(snapshot(cfg, bad), FsError);
    }
    EXPECT_EQ(up_folders(), 0);
}

// Packing reports the bytes read so far up to the content size, and a set cancel flag stops it
// with nothing left behind.
TEST_F(ArchiveWriter, SnapshotReportsProgressAndHonoursCancel) {
    write_file(worlds / "P" / "a.bin", std::string(3 << 20, 'a'));
    write_file(worlds / "P" / "b.bin", "bb");
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    auto snap = snapshot(
        cfg, "P", [&](std::uint64_t done, std::uint64_t total) { seen.emplace_back(done, total); });
    ASSERT_TRUE(snap);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), std::make_pair(snap->content_size, snap->content_size));
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_LT(seen[i - 1].first, seen[i].first);
    remove_temp_folder(snap->dir);
    std::atomic<bool> cancel{true};
    EXPECT_THROW(snapshot(cfg, "P", {}, &cancel), ArchiveCancelled);
    EXPECT_EQ(up_folders(), 0);
}

// A write that fails midway (as on a full disk) is a file-system error, and the half-written
// archive does not outlive it.
TEST_F(ArchiveWriter, FailedPackingRemovesItsFolder) {
    std::string noise;
    std::uint32_t x = 12345;
    for (int i = 0; i < (1 << 20); ++i)
        noise.push_back(char((x = x * 1103515245 + 12345) >> 24));
    write_file(worlds / "Grande" / "world.db", noise);
    bool threw_fs = false;
    {
        const test::FileSizeLimit full_disk(64 * 1024);
        try {
            snapshot(cfg, "Grande");
        } catch (const FsError& e) {
            threw_fs = true;
        }
    }
    EXPECT_TRUE(threw_fs);
    EXPECT_EQ(up_folders(), 0);
}

}  // namespace
}  // namespace brm::local
