// Blocks of one entry joined end to end read back as one Deflate stream, however each block's
// compressed data ends within its last byte.
#include <gtest/gtest.h>

#include "store/deflate_block.h"
#include "store/zip_fixture.h"

namespace brm::local {
namespace {

// Bytes of a given character: `compressible` gives short records, otherwise noise that a
// compressor can only store.
std::string bytes(std::size_t n, std::uint32_t seed, bool compressible) {
    std::string out;
    out.reserve(n);
    std::uint32_t x = seed;
    while (out.size() < n) {
        x = x * 1103515245 + 12345;
        if (compressible) {
            out += "pos " + std::to_string((x >> 8) % 700) + ";";
        } else {
            out.push_back(static_cast<char>(x >> 24));
        }
    }
    out.resize(n);
    return out;
}

// Compresses `parts` as the blocks of one stream, each primed with what came before it.
std::string join(const std::vector<std::string>& parts) {
    std::string stream, before;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::size_t keep = std::min(before.size(), DEFLATE_WINDOW);
        stream += deflate_block(parts[i], std::string_view(before).substr(before.size() - keep),
                                i + 1 == parts.size(), parts.size() == 1);
        before += parts[i];
    }
    return stream;
}

TEST(DeflateBlock, JoinedBlocksReadBackAsOneStream) {
    struct Case {
        const char* what;
        std::vector<std::string> parts;
    };
    std::vector<Case> cases;
    // Forty short blocks of growing size: their compressed ends fall on every bit of the last
    // byte, the cases where the empty block that realigns them fits there, spills into one more
    // byte or is not needed at all.
    std::vector<std::string> small;
    for (std::uint32_t i = 0; i < 40; ++i)
        small.push_back(bytes(1 + 7 * i, i, i % 3 != 0));
    cases.push_back({"many short blocks", small});
    // Blocks that the compressor itself splits into several Deflate blocks (the data changes
    // character inside them), and noise that ends in stored blocks.
    std::string mixed = bytes(300'000, 1, true) + bytes(200'000, 2, false) + bytes(70'000, 3, true);
    cases.push_back({"split blocks", {mixed, mixed, bytes(5, 4, true)}});
    cases.push_back({"noise", {bytes(200'000, 5, false), bytes(70'000, 6, false)}});
    // An empty last block, and an entry that is one empty block.
    cases.push_back({"empty last block", {bytes(1000, 7, true), ""}});
    cases.push_back({"empty entry", {""}});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string whole;
        for (const auto& p : c.parts)
            whole += p;
        auto back = test::raw_inflate(join(c.parts));
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(*back == whole) << back->size() << " bytes back of " << whole.size();
    }
}

}  // namespace
}  // namespace brm::local
