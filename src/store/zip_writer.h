#pragma once
// Our ZIP writer: raw Deflate at level 6 on zlib, the layout of zip_format.h, streaming with flat
// memory. Entries are written one after another; CRC and sizes go back into each local header
// once its data is complete, so no data descriptors are needed.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "store/binary_file.h"
#include "store/zip_format.h"

namespace brm::local {

class ZipWriter {
public:
    // Creates (or truncates) the archive at `path`. Throws FsError.
    explicit ZipWriter(const std::filesystem::path& path);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Starts an entry named `name` (UTF-8, "/" as separator). The previous entry must be closed.
    // Throws FsError, or ArchiveError for a name longer than a ZIP field holds.
    void begin_entry(const std::string& name);
    // Compresses `n` bytes into the open entry. Throws FsError.
    void write(const void* data, std::size_t n);
    // Finishes the open entry and patches its local header. Throws FsError.
    void end_entry();
    // Writes the central directory and the end record, closes the file and returns its size.
    // Throws FsError.
    std::uint64_t finish();

private:
    void deflate_into_file(int flush);

    BinaryFile file_;
    std::vector<zip::EntryInfo> entries_;
    std::uint64_t pos_ = 0;  // where the next byte goes (the file is written sequentially)
    struct Stream;
    std::unique_ptr<Stream> stream_;  // the zlib state of the open entry, if any
    std::vector<unsigned char> out_;
};

}  // namespace brm::local
