#pragma once
// Reading an archive's central directory from bytes alone, without the archive: a preview
// fetches only the archive's last bytes from the server and lists its files from them.

#include <cstdint>
#include <string_view>

#include "store/content_diff.h"

namespace brm::local {

// Where the central directory of an archive lies, as its end records say.
struct DirectorySpan {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
};

// The directory of an archive of `total` bytes whose last bytes are `tail` (they start at
// total - tail.size()), from its end record and, when that says so, its ZIP64 end record.
// Throws ArchiveError when `tail` holds no consistent end record (or not the ZIP64 one).
DirectorySpan find_directory(std::string_view tail, std::uint64_t total);

// The file entries of the central directory `bytes` of `entries` records, by the rules of
// list_archive (names as UTF-8 or CP437, "\" read as "/", directories and minimap caches left
// out). Throws ArchiveError for a record that is cut or not one.
FileList list_directory(std::string_view bytes, std::uint64_t entries);

}  // namespace brm::local
