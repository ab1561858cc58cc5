#include "store/deflate_block.h"

#include <zlib.h>

#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "core/errors.h"

namespace brm::local {

// Small blocks keep the threads busy on mid-sized files; each is primed with the 32 KiB before
// it, so the edges cost almost nothing.
const std::size_t DEFLATE_BLOCK = 128 * 1024;
const bool DEFLATE_PRIMED = true;

namespace {

constexpr int LEVEL = 6;

// zlib's memory, kept between blocks: a fresh stream per block would otherwise allocate and
// fault in a few hundred KiB each time, which shows on a world of small files. A new stream
// clears whatever of its window it may read before the data reaches it, so memory that held an
// earlier block changes nothing in the output (as with any memory malloc reuses). One pool for
// all threads, never destroyed: MinGW's runtime frees a thread's storage before it runs the
// destructors of its thread_local objects, so a per-thread pool crashed every worker that ended.
class Recycler {
public:
    void* take(std::size_t n) {
        std::lock_guard lock(mu_);
        for (std::size_t i = 0; i < free_.size(); ++i) {
            if (size_of(free_[i]) == n) {
                void* p = free_[i];
                free_[i] = free_.back();
                free_.pop_back();
                return data_of(p);
            }
        }
        void* p = std::malloc(HEADER + n);
        if (p == nullptr)
            return nullptr;
        *static_cast<std::size_t*>(p) = n;
        return data_of(p);
    }
    void give(void* data) {
        void* p = static_cast<char*>(data) - HEADER;
        std::lock_guard lock(mu_);
        if (free_.size() < KEPT) {
            free_.push_back(p);
        } else {
            std::free(p);
        }
    }

private:
    // Each block carries its size in front, aligned as malloc aligns.
    static constexpr std::size_t HEADER = alignof(std::max_align_t);
    // A deflate stream makes five allocations; enough for the streams of every packing thread.
    static constexpr std::size_t KEPT = 6 * 32;
    static std::size_t size_of(void* p) { return *static_cast<std::size_t*>(p); }
    static void* data_of(void* p) { return static_cast<char*>(p) + HEADER; }
    std::mutex mu_;
    std::vector<void*> free_;
};

Recycler& recycler() {
    static Recycler* pool = new Recycler;  // workers may still free into it as the program ends
    return *pool;
}

voidpf z_alloc(voidpf, uInt items, uInt size) {
    return recycler().take(static_cast<std::size_t>(items) * size);
}

void z_free(voidpf, voidpf p) {
    recycler().give(p);
}

}  // namespace

std::string deflate_block(std::string_view in, std::string_view dict, bool last, bool /*whole*/) {
    // A fresh stream for every block: zlib's window keeps bytes of an earlier input that can
    // decide between equal matches near the end of the data, and a reused stream would make the
    // output depend on which block a thread compressed before.
    z_stream z{};
    z.zalloc = z_alloc;
    z.zfree = z_free;
    if (deflateInit2(&z, LEVEL, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
    struct End {
        z_stream& z;
        ~End() { deflateEnd(&z); }
    } end{z};
    if (!dict.empty()) {
        dict = dict.substr(dict.size() > DEFLATE_WINDOW ? dict.size() - DEFLATE_WINDOW : 0);
        deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dict.data()),
                             static_cast<uInt>(dict.size()));
    }
    // Room for the worst case plus the sync flush's empty stored block.
    std::string out(deflateBound(&z, static_cast<uLong>(in.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    int rc = Z_OK;
    do {
        if (z.total_out == out.size())
            out.resize(out.size() * 2);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + z.total_out);
        z.avail_out = static_cast<uInt>(out.size() - z.total_out);
        rc = deflate(&z, flush);
        if (rc == Z_STREAM_ERROR)
            throw ProgrammingError("deflate_block: estado de zlib no válido.");
        // A sync flush is complete when deflate leaves output space unused.
    } while (last ? rc != Z_STREAM_END : z.avail_out == 0);
    out.resize(z.total_out);
    return out;
}

}  // namespace brm::local
