#pragma once
// The world archive exchanged with the server: packing a world into a ZIP (snapshot) and
// unpacking a downloaded ZIP into a new folder (_extract). Namespace brm::local.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/config.h"
#include "core/errors.h"

namespace brm::local {

// The date and time written into every entry: 1980-01-01 00:00:00 in DOS form.
inline constexpr std::uint16_t _ZIP_DATE = 0x0021;
inline constexpr std::uint16_t _ZIP_TIME = 0x0000;

// Reports how far packing or unpacking is: `done` of `total` bytes (content bytes read, or
// bytes unpacked of the archive's declared total). Called on the worker threads of the
// operation, one call at a time, with `done` never going back.
using ArchiveProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Raised by snapshot and _extract once the caller's cancel flag is set; they stop between
// chunks and clean up as after any other failure. A Cancelled like every player's cancel, so a
// flow that meets it ends quietly.
class ArchiveCancelled : public Cancelled {
public:
    using Cancelled::Cancelled;
    const char* kind() const noexcept override { return "ArchiveCancelled"; }
};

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
// Every file is read once in 1 MiB chunks; digests describe the bytes packed, which are
// compressed on every core this process may use. Applies the world-name rule. Throws FsError
// (ArchiveCancelled once `cancel` is set); on failure the temporary folder is removed again.
// Runs on a worker thread; shares no state. `progress` and `cancel` are optional.
std::optional<Snapshot> snapshot(const config::Config& cfg, const std::string& name,
                                 const ArchiveProgress& progress = {},
                                 const std::atomic<bool>* cancel = nullptr);

// Unpacks the ZIP `zip_path` into `dest`, which must not exist yet (it is created with its
// parents). Stored and Deflate entries; "\" and "/" both separate; directory entries skipped;
// a valid empty archive gives an empty folder. Entries are written on several threads when no
// two of them share a place. Never writes outside `dest`. Throws FsError (dest exists, the
// archive's declared size does not fit on dest's volume, a file cannot be written) or
// ArchiveError (refused entry name "Ruta inválida dentro del zip: {entry}", unreadable archive,
// local header unlike its central record, overlapping entries, broken data, data that does
// not end at its declared size, CRC mismatch, unsupported method or encryption); the error is
// that of the first failing entry in archive order. What the central directory alone shows
// (a refused name, encryption, an unsupported method, impossible sizes) is refused before
// anything is written; after a failure in an entry's data, the entries before it stay in
// `dest` and nothing after it is. `progress` and `cancel` are optional (ArchiveCancelled once
// `cancel` is set).
void _extract(const std::filesystem::path& zip_path, const std::filesystem::path& dest,
              const ArchiveProgress& progress = {}, const std::atomic<bool>* cancel = nullptr);

// _extract that also calls `failed` on the worker that meets a failing entry while entries are
// written on several threads, right after that failure is recorded for the other workers to
// see (again should an earlier entry fail later): for tests of what is written afterwards.
void _extract_observed(const std::filesystem::path& zip_path, const std::filesystem::path& dest,
                       const ArchiveProgress& progress, const std::function<void()>& failed,
                       const std::atomic<bool>* cancel = nullptr);

// Refuses (FsError "No hay espacio suficiente…") unpacking `declared` bytes in `files` files
// into `dest` when `available` bytes are free there: the archive needs its bytes plus a margin
// for the file system's own blocks (1 % of them and 4 KiB a file, at least 1 MiB). The message
// shows both figures with fmt_size, and their bytes as well when both would read alike.
void _check_space(const std::filesystem::path& dest, std::uint64_t declared, std::size_t files,
                  std::uint64_t available);

}  // namespace brm::local
