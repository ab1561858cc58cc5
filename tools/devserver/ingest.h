#pragma once
// Checking an archive that arrives at the server and describing its content.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "devserver/devserver.h"

namespace brm::devserver::detail {

struct Examined {
    std::string format;  // "legacy" for exactly the entries world.db and world.fwl, else "folder"
    std::uint64_t content_size = 0;
    std::string content_sha256;
    std::uint64_t archive_size = 0;
    std::string archive_sha256;
};

// An archive over one of the upload limits; its message is for the uploader.
class TooLarge : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Unpacks `zip` into a fresh folder below `scratch` with the client's own unpacker (so the
// client's entry-name rule decides what is refused) and measures the unpacked content the way
// the client measures an installed world. The folder is removed again. Before anything is
// unpacked, the central directory is held against `limits` (entries, declared size, ratio):
// TooLarge when it is over one. Throws ArchiveError for an unreadable archive, a refused entry
// name or an archive without world content; FsError for file-system failures.
Examined examine(const std::filesystem::path& zip, const std::filesystem::path& scratch,
                 const UploadLimits& limits);

// SHA-256 and size of a file, without checking its entries.
Examined describe_file(const std::filesystem::path& file);

}  // namespace brm::devserver::detail
