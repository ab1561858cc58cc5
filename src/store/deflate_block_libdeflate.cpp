#include <libdeflate.h>
#include <zlib.h>

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "core/errors.h"
#include "store/deflate_block.h"

namespace brm::local {

// libdeflate compresses a whole buffer and takes no preset dictionary, so every block starts
// without the bytes before it: large blocks make those cold starts rare (on save-file-like data
// 512 KiB loses 0.05 % against one unbroken stream, 128 KiB 0.2 %), while enough of them stay
// in flight to keep every core busy on a world of a few MiB.
const std::size_t DEFLATE_BLOCK = 512 * 1024;
const bool DEFLATE_PRIMED = false;

namespace {

// libdeflate's levels are its own: its 6 comes out about 0.2-0.4 % larger than zlib's 6 on
// save-file-like data, its 7 below zlib's 6 at about twice its speed; 8 and 9 compress no
// tighter than 7 at half its speed, and 10 and up are slower than zlib.
constexpr int LEVEL = 7;
// An entry of fewer bytes, compressed whole, takes level 6 instead: on a world of a few thousand
// small files that saves about 7 % of the packing time, and the larger entries' level 7 still
// keeps the archive no larger than zlib's level 6 would make it.
constexpr int SMALL_LEVEL = 6;
constexpr std::size_t SMALL_ENTRY = 16 * 1024;

// Compressors kept between blocks, by level: each holds about 650 KiB of match-finder tables,
// which a fresh allocation would fault in again for every block. libdeflate resets them at the
// start of every call, so a compressor's earlier input never shows in its output. A level that
// has none free takes the place of an idle one of the other level, so that no more are alive
// than blocks were compressed at once. Never destroyed: a worker may still hand one back as the
// program ends.
class Compressors {
public:
    libdeflate_compressor* take(int level) {
        libdeflate_compressor* idle = nullptr;
        {
            std::lock_guard lock(mu_);
            auto& mine = free_[index(level)];
            if (!mine.empty()) {
                libdeflate_compressor* c = mine.back();
                mine.pop_back();
                return c;
            }
            auto& other = free_[1 - index(level)];
            if (!other.empty()) {
                idle = other.back();
                other.pop_back();
            }
        }
        if (idle != nullptr)
            libdeflate_free_compressor(idle);
        libdeflate_compressor* c = libdeflate_alloc_compressor(level);
        if (c == nullptr)
            throw std::bad_alloc();
        return c;
    }
    void give(int level, libdeflate_compressor* c) {
        std::lock_guard lock(mu_);
        auto& mine = free_[index(level)];
        if (mine.size() < KEPT) {
            mine.push_back(c);
        } else {
            libdeflate_free_compressor(c);
        }
    }

private:
    static constexpr std::size_t KEPT = 32;  // the archive writer's most threads
    static std::size_t index(int level) { return level == SMALL_LEVEL ? 1 : 0; }
    std::mutex mu_;
    std::array<std::vector<libdeflate_compressor*>, 2> free_;
};

Compressors& compressors() {
    static auto* pool = new Compressors;
    return *pool;
}

// Where a complete raw Deflate stream's last block begins (its bit offset from the start) and
// how many high bits of its last byte follow the end of that block.
struct Tail {
    std::size_t final_header_bit = 0;
    unsigned unused_bits = 0;
};

// Walks `stream` block by block with zlib's inflate, which stops at every block boundary and
// tells how many bits of the last byte it took are left: the next block's header starts there.
Tail find_tail(std::string_view stream) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        throw std::bad_alloc();
    struct End {
        z_stream& z;
        ~End() { inflateEnd(&z); }
    } end{z};
    auto sink = std::make_unique<std::array<Bytef, 64 * 1024>>();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    Tail tail;
    for (;;) {
        z.next_out = sink->data();
        z.avail_out = static_cast<uInt>(sink->size());
        if (inflate(&z, Z_BLOCK) != Z_OK)
            break;  // damaged or cut short: it stops before the end of the last block
        if ((z.data_type & 128) == 0)
            continue;  // the sink was full, not the block done
        // data_type: the bits still held (low six), 64 when the block that ended was the last.
        auto held = static_cast<unsigned>(z.data_type & 63);
        if ((z.data_type & 64) != 0) {
            if (z.avail_in != 0 || held >= 8)
                break;  // more after the stream's end
            tail.unused_bits = held;
            return tail;
        }
        tail.final_header_bit = 8 * (stream.size() - z.avail_in) - held;
    }
    throw ProgrammingError("deflate_block: libdeflate dio un flujo Deflate que no se puede leer.");
}

// Turns the complete stream in `out` into one that goes on: the last block no longer closes it,
// and an empty stored block after it brings the end to a byte boundary (unless it is there).
void leave_open(std::string& out) {
    Tail tail = find_tail(out);
    out[tail.final_header_bit / 8] &= static_cast<char>(~(1u << (tail.final_header_bit % 8)));
    if (tail.unused_bits == 0)
        return;  // the next block's header starts at the next byte as it is
    // The stored block's three header bits (all zero) go into the unused bits, or spill into one
    // more byte; the header is padded to the byte boundary, then LEN 0 and NLEN 0xFFFF.
    out.back() = static_cast<char>(static_cast<unsigned char>(out.back()) &
                                   ((1u << (8 - tail.unused_bits)) - 1));
    if (tail.unused_bits < 3)
        out.push_back('\0');
    out.append("\x00\x00\xFF\xFF", 4);
}

}  // namespace

std::string deflate_block(std::string_view in, std::string_view /*dict*/, bool last, bool whole) {
    const int level = whole && in.size() < SMALL_ENTRY ? SMALL_LEVEL : LEVEL;
    libdeflate_compressor* c = compressors().take(level);
    struct Give {
        int level;
        libdeflate_compressor* c;
        ~Give() { compressors().give(level, c); }
    } give{level, c};
    // Room for the worst case plus the empty stored block that may follow it.
    std::string out(libdeflate_deflate_compress_bound(c, in.size()) + 5, '\0');
    std::size_t n = libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size());
    if (n == 0)
        throw ProgrammingError("deflate_block: la cota de libdeflate no alcanzó.");
    out.resize(n);
    if (!last)
        leave_open(out);
    return out;
}

}  // namespace brm::local
