// File digests through OpenSSL EVP and the process-wide file-hash cache.
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "core/errors.h"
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

std::string lower_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

std::string hex(const unsigned char* bytes, unsigned int n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (unsigned int i = 0; i < n; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xF];
    }
    return out;
}

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

const EVP_MD* sha256_md() {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    // Fetched once: initialising with EVP_sha256() would look the algorithm up on every file.
    static const EVP_MD* md = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        return fetched ? fetched : EVP_sha256();
    }();
    return md;
#else
    return EVP_sha256();
#endif
}

void init_sha256(EVP_MD_CTX* ctx) {
    if (!ctx || EVP_DigestInit_ex(ctx, sha256_md(), nullptr) != 1) {
        throw ProgrammingError("No se pudo iniciar SHA-256.");
    }
}

MdCtx new_sha256() {
    MdCtx ctx(EVP_MD_CTX_new());
    init_sha256(ctx.get());
    return ctx;
}

std::string finish(EVP_MD_CTX* ctx) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, md, &n);
    return hex(md, n);
}

// Reads the file in chunks of 1 MiB. `st` is the status the cache key was built from: asking
// for one byte more than the file's remaining size lets a single short read reveal its end,
// saving a system call per file; a file that grew meanwhile is still read to its end.
std::string read_digest(const fs::path& path, const os::FileStat& st) {
    os::InputFile f(path);
    g_opened.fetch_add(1, std::memory_order_relaxed);
    static thread_local MdCtx ctx(EVP_MD_CTX_new());
    init_sha256(ctx.get());
    // One chunk buffer per thread, allocated once and never cleared: a fresh zeroed 1 MiB per
    // file would cost more than hashing a small file.
    static thread_local std::unique_ptr<unsigned char[]> buf(new unsigned char[kChunk]);
    std::uint64_t total = 0;
    for (;;) {
        std::size_t want = kChunk;
        if (total <= st.size && st.size - total < kChunk)
            want = static_cast<std::size_t>(st.size - total) + 1;
        const std::size_t n = f.read(buf.get(), want);
        if (n == 0)
            break;
        EVP_DigestUpdate(ctx.get(), buf.get(), n);
        total += n;
        if (n < want && total >= st.size)
            break;
    }
    return finish(ctx.get());
}

}  // namespace

std::string sha256_file(const fs::path& path, bool cached) {
    os::FileStat st;
    return sha256_file_stat(path, cached, st);
}

std::string sha256_file_stat(const fs::path& path, bool cached, os::FileStat& st) {
    st = os::stat_file(path);
    const auto u8 = path.u8string();
    CacheKey key{lower_ascii(std::string(u8.begin(), u8.end())), st.size, st.mtime_ns, st.volume,
                 st.index};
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
    MdCtx ctx = new_sha256();
    for (const ManifestEntry& e : entries) {
        std::string line = e.name;
        line += '\0';
        line += std::to_string(e.size);
        line += '\0';
        line += e.sha256;
        line += '\n';
        EVP_DigestUpdate(ctx.get(), line.data(), line.size());
    }
    return finish(ctx.get());
}

}  // namespace brm::local
