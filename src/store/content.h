#pragma once
// What a world is on this PC: its content files, their fingerprint, the file-hash cache, the
// stamp and size display forms and the world-name rule. Namespace brm::local, logger "brm.local".

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "core/errors.h"

namespace brm::local {

namespace fs = std::filesystem;

// The pattern of a stamp (local date and time) in strftime directives.
inline constexpr const char* STAMP_FMT = "%Y%m%d_%H%M%S";
// The loose-file extensions of a world, in this order.
inline constexpr std::array<std::string_view, 4> LEGACY_EXTS = {".db", ".fwl", ".db.old",
                                                                ".fwl.old"};
inline constexpr const char* FORMAT_FOLDER = "folder";
inline constexpr const char* FORMAT_LEGACY = "legacy";

// One content file: its content name ("sub/file.ext", "world.db") and where it lies on disk.
struct ContentFile {
    std::string name;
    fs::path path;
};
using ContentList = std::vector<ContentFile>;

// A world's format ("folder" or "legacy") with its content list, ordered by content name.
struct WorldContent {
    std::string format;
    ContentList files;
};

// One line of the fingerprint: content name, size in bytes, file digest (64 hex digits).
struct ManifestEntry {
    std::string name;
    std::uint64_t size = 0;
    std::string sha256;
};

// What _measure returns: total size, fingerprint and newest modification time (seconds since
// the epoch with fraction; mtime_ns holds the same time exactly). Both times are 0 when empty.
struct Measure {
    std::uint64_t size = 0;
    std::string sha256;
    double mtime = 0;
    std::int64_t mtime_ns = 0;
};

// A world present on this PC.
struct LocalWorld {
    std::string name;    // as asked for (the server's name), not the letter case on disk
    std::string format;  // "folder" or "legacy"
    std::uint64_t content_size = 0;
    double mtime = 0;  // newest content modification time, seconds since 1970 UTC
    std::string content_sha256;

    // mtime in local time as "%d/%m/%Y %H:%M", e.g. "05/03/2024 21:07".
    std::string modified_label() const;
};

// The world-name rule's refusal: a file-system error of its own kind, so that one world with a
// refused name can be told apart from a failing disk and listed on its own.
class WorldNameError : public FsError {
public:
    using FsError::FsError;
    const char* kind() const noexcept override { return "WorldNameError"; }
};

// The world-name rule: throws WorldNameError (an FsError) naming the world when `name` is empty,
// "." or "..", or holds "/", "\", ":" or a NUL character; on Windows also when Windows cannot
// hold it (a device name such as CON, one of <>"|?*, a final dot or blank). Touches nothing.
void check_world_name(const std::string& name);

// SHA-256 of the file's bytes as 64 lower-case hex digits. With `cached` true an unchanged file
// (same lower-cased path text, size, mtime in ns and file index) is answered from the
// process-wide cache after one status call, without opening it; otherwise the file is read in
// 1 MiB chunks and the cache entry is refreshed. Thread-safe. Throws FsError.
std::string sha256_file(const fs::path& path, bool cached = true);

// How many files sha256_file has opened in this process (a diagnostic for cache behaviour).
std::uint64_t hashed_file_count();

// The content fingerprint of the triples, taken in any order (they are sorted first).
std::string manifest_hash(std::vector<ManifestEntry> entries);

// True when the content name `rel` is a minimap cache (its last component begins with
// "cacheminimap", ignoring letter case).
bool is_excluded(std::string_view rel);

// The content of world `name` inside `base` (also used with a backup prefix as `name`), or
// nullopt when it has none. Throws FsError when listing fails.
std::optional<WorldContent> _content(const fs::path& base, const std::string& name);

// Size, fingerprint and newest mtime of a content list, digests from sha256_file(`cached`).
Measure _measure(const ContentList& files, bool cached = true);

// How many threads _measure (and so inspect) hashes `files` files on: one for a few files,
// otherwise up to four, never more than the cores this process may run on (its CPU affinity,
// as packing uses), so `taskset` and a job scheduler's limits hold.
unsigned _hash_threads(std::size_t files);

// The world `name` in cfg.worlds_path(), or nullopt when it is not on this PC. Applies the
// world-name rule; uses the file-hash cache. Throws FsError.
std::optional<LocalWorld> inspect(const config::Config& cfg, const std::string& name);

// Display of an optional stamp or backup label: "—" when absent or empty, the first 15
// characters as "%d/%m/%Y %H:%M:%S" when they are a valid stamp, else the label unchanged.
std::string fmt_stamp(const std::optional<std::string>& label);

// Display of an optional byte count: "0 B", "1023 B", "1.2 KB", "150.0 MB", "5.5 GB".
std::string fmt_size(std::optional<std::uint64_t> n);

// The stamp (local time, STAMP_FMT) of `seconds` since the epoch; the fraction is dropped.
std::string stamp_of(std::int64_t seconds);

// The moment named by the first 15 characters of `stamp` read as local time, or nullopt when
// they are not a valid stamp.
std::optional<std::int64_t> parse_stamp(std::string_view stamp);

}  // namespace brm::local
