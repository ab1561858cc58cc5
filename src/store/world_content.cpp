// Measuring a world: digests, fingerprint, size and newest time.
#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "store/content.h"
#include "store/file_hash.h"
#include "store/os_fs.h"
#include "store/work_pool.h"

namespace brm::local {

namespace {

// From this many files on, a few threads hash side by side: with many small files the time
// goes into opening and status calls, not into SHA-256, and those overlap well. Fewer files
// (a large world is a handful of big ones) stay on the calling thread.
constexpr std::size_t kParallelFrom = 64;
constexpr unsigned kMaxThreads = 4;

struct Hashed {
    os::FileStat st;
    std::string digest;
};

// Fills out[i] with the digest and status of files[i]. Fails with the error that hashing the
// files in order would meet first: every file before the first failing one is still hashed.
void hash_all(const ContentList& files, bool cached, std::vector<Hashed>& out) {
    const unsigned threads = _hash_threads(files.size());
    if (threads == 1) {
        for (std::size_t i = 0; i < files.size(); ++i)
            out[i].digest = sha256_file_stat(files[i].path, cached, out[i].st);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::exception_ptr> errors(files.size());
    auto work = [&] {
        // Indices are taken in order, so once a failure is seen every lower index has been
        // taken by some thread and will be finished.
        while (!failed.load(std::memory_order_acquire)) {
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= files.size())
                return;
            try {
                out[i].digest = sha256_file_stat(files[i].path, cached, out[i].st);
            } catch (...) {
                errors[i] = std::current_exception();
                failed.store(true, std::memory_order_release);
            }
        }
    };
    std::vector<std::thread> helpers;
    try {
        for (unsigned t = 1; t < threads; ++t)
            helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // No thread to be had: the helpers started so far and this thread do the work.
    }
    work();
    for (std::thread& h : helpers)
        h.join();
    for (const std::exception_ptr& e : errors) {
        if (e)
            std::rethrow_exception(e);
    }
}

}  // namespace

unsigned _hash_threads(std::size_t files) {
    return files < kParallelFrom ? 1 : std::min(kMaxThreads, usable_cores());
}

Measure _measure(const ContentList& files, bool cached) {
    std::vector<Hashed> hashed(files.size());
    hash_all(files, cached, hashed);
    Measure m;
    std::vector<ManifestEntry> entries;
    entries.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Size and time come from the status call the digest's cache key is built from.
        const os::FileStat& st = hashed[i].st;
        entries.push_back({files[i].name, st.size, std::move(hashed[i].digest)});
        m.size += st.size;
        m.mtime_ns = std::max(m.mtime_ns, st.mtime_ns);
    }
    m.sha256 = manifest_hash(std::move(entries));
    m.mtime = static_cast<double>(m.mtime_ns / 1'000'000'000) +
              static_cast<double>(m.mtime_ns % 1'000'000'000) / 1e9;
    return m;
}

std::optional<LocalWorld> inspect(const config::Config& cfg, const std::string& name) {
    check_world_name(name);
    auto content = _content(cfg.worlds_path(), name);
    if (!content)
        return std::nullopt;
    const Measure m = _measure(content->files, true);
    return LocalWorld{name, content->format, m.size, m.mtime, m.sha256};
}

}  // namespace brm::local
