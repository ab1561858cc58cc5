#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sched.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "store/content.h"
#include "store_fixture.h"

namespace brm::local {
namespace {

using test::StoreTest;
using test::write_file;

constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::vector<std::string> names_of(const ContentList& files) {
    std::vector<std::string> out;
    for (const auto& f : files)
        out.push_back(f.name);
    return out;
}

using ContentTest = StoreTest;

TEST_F(ContentTest, KnownFingerprints) {
    put(worlds() / "Mundo" / "a.txt", "abc");
    EXPECT_EQ(sha256_file(worlds() / "Mundo" / "a.txt"), kAbc);
    auto w = inspect(cfg_, "Mundo");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->content_sha256,
              "a753b67c2b5c618c87fb544fcca325ccc77777132626e3f3214223c23123ac69");
    EXPECT_EQ(w->content_size, 3u);
    EXPECT_EQ(w->format, "folder");

    put(worlds() / "Mundo" / "sub" / "b.bin", "");
    w = inspect(cfg_, "Mundo");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->content_sha256,
              "3dd0bf26adff0a4f9b77140a6323eb95928128fea3ecd3b73820a494a234d08f");
}

TEST_F(ContentTest, DigestsAcrossChunkBoundaries) {
    constexpr std::size_t kChunk = 1'048'576;
    // From 16 MiB on the file is read on a second thread in pieces of 256 KiB.
    constexpr std::size_t kOverlap = 16 * kChunk, kPiece = 256 * 1024;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, kChunk - 1, kChunk, kChunk + 1,
                             2 * kChunk, 2 * kChunk + 7, kOverlap - 1, kOverlap,
                             kOverlap + kPiece + 3}) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
        const auto file = worlds() / ("f" + std::to_string(size));
        put(file, bytes);
        unsigned char md[32];
        unsigned int n = 0;
        EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
        std::string expected;
        for (unsigned char c : md) {
            expected += "0123456789abcdef"[c >> 4];
            expected += "0123456789abcdef"[c & 15];
        }
        EXPECT_EQ(sha256_file(file, false), expected) << size;
    }
}

TEST_F(ContentTest, ManifestHashSortsItsEntries) {
    const std::vector<ManifestEntry> ordered = {{"a.txt", 3, kAbc}, {"sub/b.bin", 0, kEmpty}};
    const std::vector<ManifestEntry> reversed = {ordered[1], ordered[0]};
    EXPECT_EQ(manifest_hash(ordered), manifest_hash(reversed));
    EXPECT_EQ(manifest_hash(ordered),
              "3dd0bf26adff0a4f9b77140a6323eb95928128fea3ecd3b73820a494a234d08f");
}

TEST_F(ContentTest, ContentNamesInCodePointOrder) {
    for (const char* rel :
         {"sub/b.bin", "a.txt", "B.txt", "a_b", "a/x", "a.b", ".hidden", "mapas/ñandú.bin", "z"}) {
        put(worlds() / "W" / config::utf8_path(rel), "x");
    }
    const auto c = _content(worlds(), "W");
    ASSERT_TRUE(c);
    EXPECT_EQ(names_of(c->files),
              (std::vector<std::string>{".hidden", "B.txt", "a.b", "a.txt", "a/x", "a_b",
                                        "mapas/ñandú.bin", "sub/b.bin", "z"}));
}

TEST(IsExcluded, MinimapCaches) {
    struct Case {
        const char* rel;
        bool excluded;
    } cases[] = {
        {"cacheMinimap_1", true},      {"sub/CACHEMINIMAP.bak", true}, {"CacheMiniMap", true},
        {"cacheMinimap/x.bin", false}, {"mycacheminimap", false},      {"cacheminima", false},
        {"a/b/cacheminimap", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_excluded(c.rel), c.excluded) << c.rel;
}

// Which files make up a world: a table of worlds folders and the content each gives.
TEST_F(ContentTest, FormatDecision) {
    struct Case {
        const char* what;
        std::vector<const char*> files;  // relative to the worlds folder
        const char* format;              // nullptr: absent
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"caches only beside loose files",
         {"M/cacheMinimap_1", "M.db", "M.fwl"},
         "legacy",
         {"world.db", "world.fwl"}},
        {"caches only", {"M/cacheMinimap_1"}, nullptr, {}},
        {"db without fwl", {"M.db"}, nullptr, {}},
        {"old files only", {"M.db.old", "M.fwl.old"}, nullptr, {}},
        {"folder wins over loose files", {"M/a.bin", "M.db", "M.fwl"}, "folder", {"a.bin"}},
        {"legacy ignores old files",
         {"M.db", "M.fwl", "M.db.old"},
         "legacy",
         {"world.db", "world.fwl"}},
        {"caches in the folder world left out",
         {"M/cacheMinimap_1", "M/x/y.bin"},
         "folder",
         {"x/y.bin"}},
    };
    for (const auto& c : cases) {
        test::TempDir base;
        for (const char* f : c.files)
            write_file(base / f, "x");
        const auto got = _content(base.path(), "M");
        if (!c.format) {
            EXPECT_FALSE(got) << c.what;
            continue;
        }
        ASSERT_TRUE(got) << c.what;
        EXPECT_EQ(got->format, c.format) << c.what;
        EXPECT_EQ(names_of(got->files), c.names) << c.what;
    }
    // An empty folder does not count either.
    test::TempDir base;
    std::filesystem::create_directories(base / "M");
    EXPECT_FALSE(_content(base.path(), "M"));
}

TEST_F(ContentTest, LegacyWorldsWithSameBytesShareTheirFingerprint) {
    put(worlds() / "Uno.db", "datos");
    put(worlds() / "Uno.fwl", "meta");
    put(worlds() / "Dos.db", "datos");
    put(worlds() / "Dos.fwl", "meta");
    const auto a = inspect(cfg_, "Uno");
    const auto b = inspect(cfg_, "Dos");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->content_sha256, b->content_sha256);
    EXPECT_EQ(a->format, "legacy");
    EXPECT_EQ(a->name, "Uno");
    EXPECT_EQ(a->content_size, 9u);
}

TEST_F(ContentTest, InspectTimesAndAbsence) {
    EXPECT_FALSE(inspect(cfg_, "Nadie"));  // worlds folder missing altogether
    put(worlds() / "Mundo" / "a.bin", "a", "20240305_210712");
    put(worlds() / "Mundo" / "b.bin", "b", "20240101_080000");
    put(worlds() / "Mundo" / "cacheMinimap_9", "c", "20250101_000000");  // not content
    const auto w = inspect(cfg_, "Mundo");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->modified_label(), "05/03/2024 21:07");
    // 21:07:12 CET is 20:07:12 UTC.
    EXPECT_DOUBLE_EQ(w->mtime, 1709669232.0);
    EXPECT_EQ(w->content_size, 2u);
}

TEST_F(ContentTest, WorldNameRule) {
    for (const std::string& bad :
         std::vector<std::string>{"", ".", "..", "a/b", "a\\b", "C:x", std::string("a\0b", 3)}) {
        try {
            inspect(cfg_, bad);
            ADD_FAILURE() << "accepted «" << bad << "»";
        } catch (const FsError& e) {
            const std::string shown = bad.find('\0') == std::string::npos ? bad : "a\\0b";
            EXPECT_NE(std::string(e.what()).find("«" + shown + "»"), std::string::npos) << e.what();
        }
    }
    put(worlds() / "Mi Mundo" / "a", "x");
    put(worlds() / config::utf8_path("Ñandú.db"), "x");
    put(worlds() / config::utf8_path("Ñandú.fwl"), "x");
    EXPECT_TRUE(inspect(cfg_, "Mi Mundo"));
    EXPECT_TRUE(inspect(cfg_, "Ñandú"));
}

TEST_F(ContentTest, CacheSkipsUnchangedFilesAndNoticesRewrites) {
    const auto file = worlds() / "Mundo" / "a.bin";
    put(file, "uno", "20240305_210712");
    const auto first = inspect(cfg_, "Mundo");
    const auto opened = hashed_file_count();
    const auto again = inspect(cfg_, "Mundo");
    EXPECT_EQ(hashed_file_count(), opened) << "an unchanged refresh opened a file";
    EXPECT_EQ(first->content_sha256, again->content_sha256);

    // Same size, new bytes, new time: hashed again.
    put(file, "dos", "20240305_210713");
    const auto changed = inspect(cfg_, "Mundo");
    EXPECT_EQ(hashed_file_count(), opened + 1);
    EXPECT_NE(changed->content_sha256, first->content_sha256);

    // cached=false always reads, and the fresh digest is what later lookups get.
    EXPECT_EQ(sha256_file(file, false), sha256_file(file));
    EXPECT_EQ(hashed_file_count(), opened + 2);
}

TEST_F(ContentTest, CacheIsKeyedByFileIdentity) {
    // A different file moved in under the same name, size and time is not taken for the old one.
    const auto file = worlds() / "a.bin";
    put(file, "uno", "20240305_210712");
    const std::string before = sha256_file(file);
    put(worlds() / "b.bin", "dos", "20240305_210712");
    std::filesystem::rename(worlds() / "b.bin", file);
    EXPECT_NE(sha256_file(file), before);
}

TEST_F(ContentTest, CacheIsSafeAcrossThreads) {
    for (int i = 0; i < 20; ++i)
        put(worlds() / "W" / ("f" + std::to_string(i)), std::to_string(i));
    const std::string expected = inspect(cfg_, "W")->content_sha256;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                const auto files = _content(worlds(), "W")->files;
                if (_measure(files, (round + t) % 2 == 0).sha256 != expected)
                    ++mismatches;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(ContentTest, UnreadableFileIsAnFsError) {
    put(worlds() / "W" / "a", "x");
    auto files = _content(worlds(), "W")->files;
    std::filesystem::remove(files[0].path);  // vanished between listing and hashing
    EXPECT_THROW(_measure(files), FsError);
    EXPECT_EQ(_measure({}).mtime, 0.0);
}

// A long content list is hashed on several threads; the result must be the one a single pass
// in list order gives, and a failure the first one that pass would meet.
TEST_F(ContentTest, LongListsMeasureAsOnePassInOrder) {
    ContentList files;
    std::vector<ManifestEntry> expected;
    std::uint64_t size = 0;
    for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "z%02d/f%03d", i % 7, i);
        const std::string bytes(static_cast<std::size_t>(i * 37 % 5000), static_cast<char>(i));
        put(worlds() / "W" / name, bytes, i == 123 ? "20250101_000000" : "20240101_000000");
        files.push_back({name, worlds() / "W" / name});
        expected.push_back({name, bytes.size(), sha256_file(files.back().path, false)});
        size += bytes.size();
    }
    for (bool cached : {false, true}) {
        const Measure m = _measure(files, cached);
        EXPECT_EQ(m.sha256, manifest_hash(expected)) << cached;
        EXPECT_EQ(m.size, size) << cached;
        EXPECT_EQ(stamp_of(m.mtime_ns / 1'000'000'000), "20250101_000000") << cached;
    }
    for (int gone : {250, 40, 41}) {
        std::filesystem::remove(files[static_cast<std::size_t>(gone)].path);
        try {
            _measure(files, false);
            ADD_FAILURE() << "a missing file was not noticed";
        } catch (const FsError& e) {
            EXPECT_NE(std::string(e.what()).find(files[gone == 41 ? 40 : gone].name),
                      std::string::npos)
                << e.what();
        }
    }
}

#ifdef __linux__  // the affinity calls of this test are Linux's
// Hashing threads follow the cores this process may use, as packing does: a thread limited to
// one core (as `taskset` would) hashes on one thread, whatever the machine has.
TEST(HashThreads, FollowTheCpuAffinity) {
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &mine))
            cpus.push_back(c);
    }
    ASSERT_FALSE(cpus.empty());
    EXPECT_EQ(_hash_threads(10), 1u) << "a few files stay on the calling thread";
    for (std::size_t allowed : {std::size_t{1}, std::size_t{2}}) {
        if (allowed > cpus.size())
            continue;
        unsigned seen = 0;
        std::thread t([&] {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (std::size_t i = 0; i < allowed; ++i)
                CPU_SET(cpus[i], &set);
            if (sched_setaffinity(0, sizeof set, &set) == 0)
                seen = _hash_threads(1000);
        });
        t.join();
        EXPECT_EQ(seen, allowed);
    }
}
#endif

TEST(FmtSize, Table) {
    struct Case {
        std::optional<std::uint64_t> n;
        const char* shown;
    } cases[] = {
        {std::nullopt, "0 B"},
        {0, "0 B"},
        {1, "1 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1126, "1.1 KB"},
        {1280, "1.2 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {157286400, "150.0 MB"},
        {1073741824, "1.0 GB"},
        {5905580032ULL, "5.5 GB"},
        {3 * 1024 + 384, "3.4 KB"},  // 3.375: nearest, no tie
        {1024ULL * 1024 * 1024 * 1024, "1024.0 GB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fmt_size(c.n), c.shown) << (c.n ? std::to_string(*c.n) : "absent");
    }
}

TEST_F(ContentTest, FmtStampTable) {
    struct Case {
        std::optional<std::string> label;
        const char* shown;
    } cases[] = {
        {std::nullopt, "—"},
        {"", "—"},
        {"20240305_210712", "05/03/2024 21:07:12"},
        {"20240305_210712_2", "05/03/2024 21:07:12"},
        {"20240305_210712_10", "05/03/2024 21:07:12"},
        {"20241305_210712", "20241305_210712"},
        {"20240230_100000", "20240230_100000"},
        {"20240229_100000", "29/02/2024 10:00:00"},
        {"20240305_246000", "20240305_246000"},
        {"2024030_210712", "2024030_210712"},
        {"20240305-210712", "20240305-210712"},
        {"ayer", "ayer"},
        // Falls in the spring-forward gap of the zone; still shown as written.
        {"20240331_023000", "31/03/2024 02:30:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fmt_stamp(c.label), c.shown) << c.label.value_or("-");
}

TEST_F(ContentTest, StampsRoundTripInLocalTime) {
    const auto t = parse_stamp("20240305_210712_3");
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, 1709669232);
    EXPECT_EQ(stamp_of(*t), "20240305_210712");
    EXPECT_EQ(stamp_of(*parse_stamp("20240715_120000")), "20240715_120000");  // summer time
    EXPECT_FALSE(parse_stamp("20241305_210712"));
}

}  // namespace
}  // namespace brm::local
