// Which files make up a world, and measuring them.
#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/locations.h"
#include "store/content.h"
#include "store/file_hash.h"
#include "store/file_ops.h"
#include "store/os_fs.h"

namespace brm::local {

namespace {

// Every regular file below `dir` with its content name; symbolic links are not followed
// and are not content.
ContentList list_tree(const fs::path& dir) {
    ContentList out;
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, ec), end;
    throw_if(ec, "No se pudo leer la carpeta", dir);
    const auto& prefix = dir.native();
    for (; it != end; it.increment(ec)) {
        // The entry's type comes from the listing itself: no status call per file here.
        const bool link = it->is_symlink(ec);
        const bool regular = !ec && !link && it->is_regular_file(ec);
        throw_if(ec, "No se pudo leer el estado de", it->path());
        if (!regular)
            continue;
        // The iterator builds each path as dir + separator + rest.
        const auto& native = it->path().native();
        const fs::path rel = native.compare(0, prefix.size(), prefix) == 0
                                 ? fs::path(native.substr(prefix.size() + 1))
                                 : it->path().lexically_relative(dir);
        const auto rel_u8 = rel.generic_u8string();
        out.push_back({std::string(rel_u8.begin(), rel_u8.end()), it->path()});
    }
    throw_if(ec, "No se pudo leer la carpeta", dir);
    std::sort(out.begin(), out.end(),
              [](const ContentFile& a, const ContentFile& b) { return a.name < b.name; });
    return out;
}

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
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const unsigned threads = files.size() < kParallelFrom ? 1 : std::min(kMaxThreads, hw);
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

bool is_excluded(std::string_view rel) {
    const auto slash = rel.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
    static constexpr std::string_view kPrefix = "cacheminimap";
    if (last.size() < kPrefix.size())
        return false;
    for (std::size_t i = 0; i < kPrefix.size(); ++i) {
        char c = last[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != kPrefix[i])
            return false;
    }
    return true;
}

std::optional<WorldContent> _content(const fs::path& base, const std::string& name) {
    const fs::path folder = base / config::utf8_path(name);
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(folder, ec))) {
        ContentList files = list_tree(folder);
        std::erase_if(files, [](const ContentFile& f) { return is_excluded(f.name); });
        if (!files.empty())
            return WorldContent{FORMAT_FOLDER, std::move(files)};
    }
    const fs::path db = base / config::utf8_path(name + ".db");
    const fs::path fwl = base / config::utf8_path(name + ".fwl");
    if (is_regular(db) && is_regular(fwl)) {
        return WorldContent{FORMAT_LEGACY, {{"world.db", db}, {"world.fwl", fwl}}};
    }
    return std::nullopt;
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
