#pragma once
// Reading ZIP archives: minizip walks the central directory; every entry's local header is then
// read and checked against its central record before any data is trusted, and the data is read
// by our own code (stored, or Deflate: whole in one call where an entry fits the buffers, else
// streamed on ISA-L) with its sizes and CRC-32 checked. Entry names
// come out as UTF-8 (CP437 when general-purpose bit 11 is clear).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brm::local {

class InflateStream;
class WholeInflater;
namespace os {
class InputFile;
}

// One entry of the archive, as its central record and local header describe it.
struct ZipEntry {
    std::string raw_name;  // the bytes as stored, NULs included
    std::string name;      // UTF-8, cut at the first NUL; see ZipReader
    bool utf8_flag = false;
    bool encrypted = false;
    bool valid_name = true;  // false when bit 11 is set but the bytes are not strict UTF-8
    std::uint16_t method = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint32_t crc = 0;
    std::uint64_t header_offset = 0;  // of the local header
    std::uint64_t data_offset = 0;    // of the first byte of data, after the local header
};

// The UTF-8 text of `bytes` read as code page 437 (the DOS code page that ZIP assumes).
std::string cp437_to_utf8(std::string_view bytes);

// True when `s` is strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_strict_utf8(std::string_view s);

class ZipReader {
public:
    // Opens the archive and reads its whole directory, in central-directory order. Throws
    // FsError when the file cannot be opened or read, and ArchiveError when it is no readable
    // ZIP archive, when a local header does not match its central record (name and sizes) or
    // when the headers and data of two entries overlap. A valid empty archive has no entries.
    explicit ZipReader(const std::filesystem::path& path);

    const std::vector<ZipEntry>& entries() const { return entries_; }
    // The sum of the entries' declared uncompressed sizes: all that reading them can produce.
    std::uint64_t declared_size() const { return declared_size_; }

    using Sink = std::function<void(const char*, std::size_t)>;

    // Reads entries one after another through one file handle and one set of buffers, which a
    // world of many small files would otherwise pay for per entry. One cursor per thread;
    // cursors of one reader may read on several threads at once.
    class Cursor {
    public:
        // Opens the archive again. Throws FsError.
        explicit Cursor(const ZipReader& reader);
        ~Cursor();
        Cursor(const Cursor&) = delete;
        Cursor& operator=(const Cursor&) = delete;

        // Decompresses `e` (one of the reader's entries) and hands its bytes to `sink` in
        // chunks of at most 1 MiB. Throws ArchiveError for encryption, an unsupported method,
        // broken compressed data, data that does not end exactly at its declared compressed and
        // uncompressed sizes, or a CRC-32 mismatch; FsError when the archive cannot be read;
        // exceptions of `sink` pass through.
        void read(const ZipEntry& e, const Sink& sink);

    private:
        const ZipReader& reader_;
        std::unique_ptr<os::InputFile> file_;
        std::unique_ptr<InflateStream> inflate_;
        std::unique_ptr<WholeInflater> whole_;
        std::vector<char> out_;
        std::vector<unsigned char> in_;
    };

    // The message of the ArchiveError that reading `e` would raise for what its central record
    // alone shows: encryption, a method other than stored and Deflate, a stored entry whose two
    // sizes differ, or more output declared than Deflate can make of its compressed size.
    // nullopt when the record shows nothing wrong; the data may still be broken.
    std::optional<std::string> directory_fault(const ZipEntry& e) const;

    // Cursor(*this).read(e, sink), for a single entry.
    void read(const ZipEntry& e, const Sink& sink) const;

private:
    [[noreturn]] void damaged() const;
    [[noreturn]] void fail(const ZipEntry& e, const std::string& what) const;
    std::string message(const ZipEntry& e, const std::string& what) const;
    void check_layout(os::InputFile& f, std::uint64_t directory_at);

    std::filesystem::path path_;
    std::uint64_t file_size_ = 0;
    std::vector<ZipEntry> entries_;
    std::uint64_t declared_size_ = 0;
};

}  // namespace brm::local
