#pragma once
// What replacing a world changes, file by file: the file lists of both sides (from disk or
// from an archive's central directory) and their difference. Namespace brm::local.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/content.h"

namespace brm::local {

// One content file as a comparison sees it: its content name, byte count and CRC-32. A ZIP
// archive carries exactly these per entry, so a server version is compared without unpacking.
struct FileEntry {
    std::string name;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
};
using FileList = std::vector<FileEntry>;

inline constexpr const char* CHANGE_ADDED = "added";
inline constexpr const char* CHANGE_REMOVED = "removed";
inline constexpr const char* CHANGE_CHANGED = "changed";

// One file that differs: `before` is absent for an added file, `after` for a removed one.
struct FileChange {
    std::string name;
    std::string kind;  // CHANGE_ADDED, CHANGE_REMOVED or CHANGE_CHANGED
    std::optional<std::uint64_t> before;
    std::optional<std::uint64_t> after;
};

struct ContentDiff {
    std::vector<FileChange> changes;  // ordered by content name
    std::size_t unchanged = 0;        // files equal on both sides
    std::uint64_t size_before = 0;    // sum of the sizes of `before`
    std::uint64_t size_after = 0;     // sum of the sizes of `after`
};

// What changes when the files `before` are replaced by `after`. Names are compared exactly; a
// file counts as changed when its size or its CRC-32 differs. A name listed twice on one side
// counts once, with its last entry. Pure.
ContentDiff diff_contents(const FileList& before, const FileList& after);

// The entries of a content list, each file read once for its CRC-32. Throws FsError.
FileList list_files(const ContentList& files);

// Adds the archive entry `name` to `out` by the rule of an archive's listing: "\" read as
// "/", directory entries and minimap caches left out. Pure.
void add_archive_entry(FileList& out, std::string name, std::uint64_t size, std::uint32_t crc);

// The file entries of a world archive, from its central directory alone (add_archive_entry).
// Throws FsError or ArchiveError.
FileList list_archive(const std::filesystem::path& zip);

// The files of world `name` in `base` (a world of the worlds folder, or a backup by its prefix
// in the backup folder); empty when it has no content. Throws FsError.
FileList list_world(const std::filesystem::path& base, const std::string& name);

}  // namespace brm::local
