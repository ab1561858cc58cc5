#pragma once
// The world archive exchanged with the server: packing a world into a ZIP (snapshot) and
// unpacking a downloaded ZIP into a new folder (_extract). Namespace brm::local.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/config.h"

namespace brm::local {

// The date and time written into every entry: 1980-01-01 00:00:00 in DOS form.
inline constexpr std::uint16_t _ZIP_DATE = 0x0021;
inline constexpr std::uint16_t _ZIP_TIME = 0x0000;

// A packed world. `dir` belongs to the caller, who removes it (with the archive) when done.
struct Snapshot {
    std::filesystem::path dir;       // the "brm_up_*" temporary folder holding the archive
    std::filesystem::path zip;       // dir / "{name}.zip"
    std::string format;              // "folder" or "legacy"
    std::uint64_t files = 0;         // number of entries
    std::uint64_t content_size = 0;  // sum of the entries' byte counts, as packed
    std::string content_sha256;      // manifest_hash over the bytes as packed
    std::uint64_t archive_size = 0;  // size of the finished archive file
};

// Packs world `name` of cfg.worlds_path() into "{name}.zip" inside a new "brm_up_*" temporary
// folder and returns its record, or nullopt (creating nothing) when the world is not on this PC.
// Every file is read once in 1 MiB chunks; digests describe the bytes packed. Applies the
// world-name rule. Throws FsError; on failure the temporary folder is removed again.
// Runs on a worker thread; shares no state.
std::optional<Snapshot> snapshot(const config::Config& cfg, const std::string& name);

// Unpacks the ZIP `zip_path` into `dest`, which must not exist yet (it is created with its
// parents). Stored and Deflate entries; "\" and "/" both separate; directory entries skipped.
// Never writes outside `dest`. Throws FsError (dest exists, a file cannot be written) or
// ArchiveError (refused entry name "Ruta inválida dentro del zip: {entry}", unreadable archive,
// broken data, CRC mismatch, unsupported method or encryption). Entries before a failing one
// stay in `dest`.
void _extract(const std::filesystem::path& zip_path, const std::filesystem::path& dest);

}  // namespace brm::local
