#pragma once
// Reading ZIP archives through minizip: stored and Deflate entries, CRC-32 and size checked.
// Entry names come out as UTF-8 (CP437 when general-purpose bit 11 is clear).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace brm::local {

// One entry of the central directory.
struct ZipEntry {
    std::string raw_name;  // the bytes as stored, NULs included
    std::string name;      // UTF-8, cut at the first NUL; see ZipReader::next
    bool utf8_flag = false;
    bool encrypted = false;
    bool valid_name = true;  // false when bit 11 is set but the bytes are not strict UTF-8
    std::uint16_t method = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint32_t crc = 0;
};

// The UTF-8 text of `bytes` read as code page 437 (the DOS code page that ZIP assumes).
std::string cp437_to_utf8(std::string_view bytes);

// True when `s` is strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_strict_utf8(std::string_view s);

class ZipReader {
public:
    // Opens the archive. Throws FsError when the file cannot be opened and ArchiveError when
    // it is no readable ZIP archive.
    explicit ZipReader(const std::filesystem::path& path);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // Moves to the next entry in central-directory order (the first on the first call) and
    // returns false after the last. Throws ArchiveError on a damaged directory.
    bool next();
    const ZipEntry& entry() const { return entry_; }

    // Decompresses the current entry and hands its bytes to `sink` in chunks of at most
    // 1 MiB. Throws ArchiveError for encryption, an unsupported method, broken compressed data,
    // a length other than the recorded one or a CRC-32 mismatch; exceptions of `sink` pass
    // through. Call at most once per entry.
    void read(const std::function<void(const char*, std::size_t)>& sink);

private:
    [[noreturn]] void fail(const std::string& what) const;
    void read_zip64_central();
    void read_direct(const std::function<void(const char*, std::size_t)>& sink);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    ZipEntry entry_;
    bool started_ = false;
};

}  // namespace brm::local
