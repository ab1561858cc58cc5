// Comparing two file lists, and reading them from disk or from an archive's directory.
#include "store/content_diff.h"

#include <zlib.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "store/os_fs.h"
#include "store/zip_reader.h"

namespace brm::local {
namespace {

std::map<std::string, FileEntry> by_name(const FileList& files) {
    std::map<std::string, FileEntry> out;
    for (const FileEntry& f : files)
        out.insert_or_assign(f.name, f);
    return out;
}

std::uint64_t total(const std::map<std::string, FileEntry>& files) {
    std::uint64_t sum = 0;
    for (const auto& [name, f] : files)
        sum += f.size;
    return sum;
}

std::uint32_t crc_of(const fs::path& path) {
    std::vector<char> chunk(1 << 20);
    uLong crc = crc32(0L, Z_NULL, 0);
    try {
        os::InputFile in(path);
        while (const std::size_t n = in.read(chunk.data(), chunk.size()))
            crc = crc32(crc, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(n));
    } catch (const FsError&) {
        throw FsError("No se pudo leer " + path_text(path) + ".", path);
    }
    return static_cast<std::uint32_t>(crc);
}

}  // namespace

ContentDiff diff_contents(const FileList& before, const FileList& after) {
    const auto old_files = by_name(before);
    const auto new_files = by_name(after);
    ContentDiff diff;
    diff.size_before = total(old_files);
    diff.size_after = total(new_files);
    for (const auto& [name, was] : old_files) {
        auto now = new_files.find(name);
        if (now == new_files.end()) {
            diff.changes.push_back({name, CHANGE_REMOVED, was.size, std::nullopt});
        } else if (now->second.size != was.size || now->second.crc != was.crc) {
            diff.changes.push_back({name, CHANGE_CHANGED, was.size, now->second.size});
        } else {
            ++diff.unchanged;
        }
    }
    for (const auto& [name, now] : new_files) {
        if (!old_files.count(name))
            diff.changes.push_back({name, CHANGE_ADDED, std::nullopt, now.size});
    }
    std::sort(diff.changes.begin(), diff.changes.end(),
              [](const FileChange& a, const FileChange& b) { return a.name < b.name; });
    return diff;
}

FileList list_files(const ContentList& files) {
    FileList out;
    out.reserve(files.size());
    for (const ContentFile& f : files) {
        const auto size = os::stat_file(f.path).size;
        out.push_back({f.name, size, crc_of(f.path)});
    }
    return out;
}

void add_archive_entry(FileList& out, std::string name, std::uint64_t size, std::uint32_t crc) {
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.empty() || name.back() == '/' || is_excluded(name))
        return;
    out.push_back({std::move(name), size, crc});
}

FileList list_archive(const fs::path& zip) {
    const ZipReader reader(zip);
    FileList out;
    for (const ZipEntry& e : reader.entries())
        add_archive_entry(out, e.name, e.uncompressed_size, e.crc);
    return out;
}

FileList list_world(const fs::path& base, const std::string& name) {
    const auto content = _content(base, name);
    return content ? list_files(content->files) : FileList{};
}

}  // namespace brm::local
