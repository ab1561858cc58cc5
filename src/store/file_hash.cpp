// File digests and the process-wide file-hash cache.
#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "core/cores.h"
#include "core/errors.h"
#include "core/piece_ring.h"
#include "core/sha256.h"
#include "core/text.h"
#include "store/content.h"
#include "store/file_hash.h"
#include "store/os_fs.h"

namespace brm::local {

namespace {

constexpr std::size_t kChunk = 1'048'576;

struct CacheKey {
    std::string path;
    std::uint64_t size;
    std::int64_t mtime_ns;
    std::uint64_t volume;
    std::uint64_t index;
    auto tie() const { return std::tie(path, size, mtime_ns, volume, index); }
    bool operator<(const CacheKey& o) const { return tie() < o.tie(); }
};

struct HashCache {
    std::mutex mu;
    std::map<CacheKey, std::string> digests;
};

HashCache& cache() {
    // Never destroyed: a worker thread may still hash while the program leaves.
    static HashCache* c = new HashCache;
    return *c;
}

std::atomic<std::uint64_t> g_opened{0};

// Reads the file in chunks of 1 MiB on the calling thread. `st` is the status the cache key was
// built from: asking for one byte more than the file's remaining size lets a single short read
// reveal its end, saving a system call per file; a file that grew meanwhile is still read to
// its end.
std::string read_digest_serial(os::InputFile& f, const os::FileStat& st) {
    // Per call, never per thread: MinGW's runtime frees a thread's storage before it runs the
    // destructors of its thread_local objects, so a worker that ends would crash in them. The
    // buffer is left unzeroed and no larger than the file, so a small file costs little.
    Sha256 sha;
    const std::size_t size = static_cast<std::size_t>(
        std::min<std::uint64_t>(kChunk, st.size + 1));
    std::unique_ptr<unsigned char[]> buf(new unsigned char[size]);
    std::uint64_t total = 0;
    for (;;) {
        std::size_t want = size;
        if (total <= st.size && st.size - total < size)
            want = static_cast<std::size_t>(st.size - total) + 1;
        const std::size_t n = f.read(buf.get(), want);
        if (n == 0)
            break;
        sha.update(buf.get(), n);
        total += n;
        if (n < want && total >= st.size)
            break;
    }
    return sha.hex();
}

// Chunks handed from the reading thread to the hashing one. Small enough that a chunk is still
// in the cache when it is hashed, enough of them that neither side waits for the other.
constexpr std::size_t kPiece = 256 * 1024;
constexpr std::size_t kPieces = 8;

// As read_digest_serial, with the reading on a second thread: copying from the page cache then
// overlaps hashing, so a big file is hashed at nearly the speed of SHA-256 alone. Nothing when
// no thread could be started (nothing has been read then).
std::optional<std::string> read_digest_overlapped(os::InputFile& f) {
    PieceRing ring(kPiece, kPieces, 1);
    // Set by the reader before it ends the stream, so seen by the hasher once the stream ended.
    std::exception_ptr read_error;
    std::thread reader;
    try {
        reader = std::thread([&] {
            for (std::size_t i = 0;; ++i) {
                if (!ring.wait_free(i))
                    return;
                std::size_t n = 0;
                try {
                    n = f.read(ring.piece(i), kPiece);
                } catch (...) {
                    read_error = std::current_exception();
                }
                ring.filled(i, n);
                if (n == 0)
                    return;
            }
        });
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    struct Join {
        PieceRing& ring;
        std::thread& t;
        ~Join() {
            ring.stop();
            t.join();
        }
    } join{ring, reader};
    Sha256 sha;
    for (std::size_t i = 0;; ++i) {
        const std::size_t n = ring.wait_filled(0, i);
        if (n == 0)
            break;
        sha.update(ring.piece(i), n);
        ring.done(0, i);
    }
    if (read_error)
        std::rethrow_exception(read_error);
    return sha.hex();
}

// From this size on, and with a second core to read on, the reading moves to its own thread.
constexpr std::uint64_t kOverlapFrom = 16 * kChunk;

std::string read_digest(const fs::path& path, const os::FileStat& st) {
    os::InputFile f(path);
    g_opened.fetch_add(1, std::memory_order_relaxed);
    if (st.size >= kOverlapFrom && usable_cores() >= 2) {
        if (auto digest = read_digest_overlapped(f))
            return *std::move(digest);
    }
    return read_digest_serial(f, st);
}

}  // namespace

std::string sha256_file(const fs::path& path, bool cached) {
    os::FileStat st;
    return sha256_file_stat(path, cached, st);
}

std::string sha256_file_stat(const fs::path& path, bool cached, os::FileStat& st) {
    st = os::stat_file(path);
    CacheKey key{ascii_lower(path_text(path)), st.size, st.mtime_ns, st.volume, st.index};
    HashCache& c = cache();
    if (cached) {
        std::lock_guard lock(c.mu);
        auto it = c.digests.find(key);
        if (it != c.digests.end())
            return it->second;
    }
    // Read outside the lock: another thread's lookups must not wait for a large file.
    std::string digest = read_digest(path, st);
    std::lock_guard lock(c.mu);
    c.digests[std::move(key)] = digest;
    return digest;
}

std::uint64_t hashed_file_count() {
    return g_opened.load(std::memory_order_relaxed);
}

std::string manifest_hash(std::vector<ManifestEntry> entries) {
    std::sort(entries.begin(), entries.end(), [](const ManifestEntry& a, const ManifestEntry& b) {
        return std::tie(a.name, a.size, a.sha256) < std::tie(b.name, b.size, b.sha256);
    });
    Sha256 sha;
    for (const ManifestEntry& e : entries) {
        std::string line = e.name;
        line += '\0';
        line += std::to_string(e.size);
        line += '\0';
        line += e.sha256;
        line += '\n';
        sha.update(line);
    }
    return sha.hex();
}

}  // namespace brm::local
