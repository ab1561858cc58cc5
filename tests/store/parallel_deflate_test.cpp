// The archive writer's blocks: the bytes of an archive do not depend on the number of threads
// or on how the data was handed in, and the joined blocks are one sound Deflate stream.
#include <gtest/gtest.h>

#include "store/deflate_block.h"
#include "store/zip_fixture.h"
#include "store/zip_reader.h"
#include "store/zip_writer.h"
#include "support/temp_dir.h"

namespace brm::local {
namespace {

namespace fs = std::filesystem;
using test::read_file;

// Text with long repeats spread far apart, so that matches reach back across block edges and a
// block compressed without the bytes before it would come out different.
std::string sample(std::size_t n, std::uint32_t seed) {
    std::string out;
    out.reserve(n);
    std::uint32_t x = seed;
    while (out.size() < n) {
        x = x * 1103515245 + 12345;
        out += "registro " + std::to_string((x >> 8) % 5000) + ";";
        if ((x >> 4) % 3 == 0)
            out.push_back(static_cast<char>(x >> 24));
    }
    out.resize(n);
    return out;
}

struct Entry {
    std::string name;
    std::string data;
};

// Writes `entries` with `threads` threads, handing the data in pieces of `piece` bytes.
std::string pack(const fs::path& path, const std::vector<Entry>& entries, unsigned threads,
                 std::size_t piece) {
    ZipWriter w(path, threads);
    for (const auto& e : entries) {
        w.begin_entry(e.name);
        for (std::size_t at = 0; at < e.data.size(); at += piece)
            w.write(e.data.data() + at, std::min(piece, e.data.size() - at));
        w.end_entry();
    }
    w.finish();
    return read_file(path);
}

TEST(ParallelDeflate, SameBytesForAnyThreadCountAndWriteSize) {
    test::TempDir box;
    // Sizes at the edges of a block, and a world of many small files after them.
    std::vector<Entry> entries;
    const std::size_t sizes[] = {0,
                                 1,
                                 DEFLATE_BLOCK - 1,
                                 DEFLATE_BLOCK,
                                 DEFLATE_BLOCK + 1,
                                 2 * DEFLATE_BLOCK,
                                 5 * DEFLATE_BLOCK + 77};
    std::uint32_t seed = 1;
    for (std::size_t n : sizes)
        entries.push_back({"size_" + std::to_string(n) + ".bin", sample(n, seed++)});
    for (int i = 0; i < 300; ++i)
        entries.push_back({"zona/pieza" + std::to_string(i), sample(200 + i * 37, seed++)});

    std::string reference = pack(box / "ref.zip", entries, 1, 1 << 20);
    struct Case {
        unsigned threads;
        std::size_t piece;
    } cases[] = {{1, 1000}, {2, 1 << 20}, {2, 4097}, {8, 1 << 20}, {8, 1}, {8, DEFLATE_BLOCK}};
    for (const auto& c : cases) {
        SCOPED_TRACE("threads " + std::to_string(c.threads) + ", piece " + std::to_string(c.piece));
        if (c.piece == 1 && c.threads == 8) {
            // Byte by byte only over the edge cases: the small files would take too long.
            std::vector<Entry> edges(entries.begin(), entries.begin() + 5);
            EXPECT_EQ(pack(box / "b.zip", edges, c.threads, c.piece),
                      pack(box / "a.zip", edges, 1, 1 << 20));
            continue;
        }
        EXPECT_EQ(pack(box / "t.zip", entries, c.threads, c.piece), reference);
    }

#ifndef _WIN32  // python3 and unzip are the Linux machine's tools
    // The joined blocks are one valid stream per entry, for another reader and for standard
    // tools; python checks every CRC and compares every byte.
    std::string script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "print(len(z.namelist()), sum(len(z.read(n)) for n in z.namelist()))\n";
    auto py = test::run_python(script, {(box / "ref.zip").string()});
    std::size_t total = 0;
    for (const auto& e : entries)
        total += e.data.size();
    EXPECT_EQ(py.out, std::to_string(entries.size()) + " " + std::to_string(total) + "\n");
    auto unzip = test::run_command("unzip -tq " + (box / "ref.zip").string() + " 2>&1");
    EXPECT_EQ(unzip.status, 0) << unzip.out;
#endif
}

// Each entry's data inflates to the input and ends exactly at its recorded compressed size, the
// sizes in the ZIP64 field that every local header carries, whether the entry fits one block
// (compressed whole, at the level small entries take) or not; our reader reads both back.
TEST(ParallelDeflate, BlocksJoinIntoTheEntrysStream) {
    test::TempDir box;
    const std::size_t sizes[] = {0, 1, DEFLATE_BLOCK, DEFLATE_BLOCK + 1, 3 * DEFLATE_BLOCK + 1};
    for (std::size_t n : sizes) {
        SCOPED_TRACE(n);
        std::string data = sample(n, 9);
        std::string z = pack(box / "one.zip", {{"d", data}}, 4, 4097);
        ASSERT_EQ(test::le(z, 28, 2), 20u);  // the extra field's length: the ZIP64 field
        EXPECT_EQ(test::le(z, 18, 4), 0xFFFFFFFFu);
        EXPECT_EQ(test::le(z, 22, 4), 0xFFFFFFFFu);
        std::uint64_t csize = test::le(z, 30 + 1 + 12, 8);
        EXPECT_EQ(test::le(z, 30 + 1 + 4, 8), n);
        std::string stream = z.substr(30 + 1 + 20, csize);
        EXPECT_EQ(test::raw_inflate(stream), data);
        EXPECT_EQ(test::le(z, 14, 4), test::crc_of(data));

        ZipReader reader(box / "one.zip");
        ASSERT_EQ(reader.entries().size(), 1u);
        EXPECT_EQ(reader.entries()[0].compressed_size, csize);
        std::string back;
        reader.read(reader.entries()[0], [&](const char* p, std::size_t k) { back.append(p, k); });
        EXPECT_EQ(back, data);
    }
}

}  // namespace
}  // namespace brm::local
