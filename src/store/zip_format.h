#pragma once
// The byte layout of the records our ZIP writer emits (PKWARE application note): every local
// header carries the ZIP64 sizes field; the central directory and the end record use ZIP64 only
// for values that do not fit. Pure functions, so the layout can be checked without a file.

#include <cstdint>
#include <string>
#include <string_view>

namespace brm::local::zip {

inline constexpr std::uint32_t LOCAL_SIG = 0x04034b50;
inline constexpr std::uint32_t CENTRAL_SIG = 0x02014b50;
inline constexpr std::uint32_t END_SIG = 0x06054b50;
inline constexpr std::uint32_t END64_SIG = 0x06064b50;
inline constexpr std::uint32_t LOCATOR64_SIG = 0x07064b50;
inline constexpr std::uint16_t VERSION = 45;  // 4.5: ZIP64; host 0 (MS-DOS) in the high byte
inline constexpr std::uint16_t METHOD_DEFLATE = 8;
inline constexpr std::uint16_t FLAG_UTF8 = 1u << 11;
inline constexpr std::uint32_t EXTERNAL_ATTR = 0x01800000;  // owner read and write, upper 16 bits
inline constexpr std::uint32_t MAX32 = 0xFFFFFFFF;
inline constexpr std::uint16_t MAX16 = 0xFFFF;
inline constexpr std::size_t LOCAL_FIXED = 30;   // local header size before the name
inline constexpr std::size_t LOCAL_EXTRA = 20;   // ZIP64 field: id, size, two 8-byte sizes
inline constexpr std::size_t LOCAL_CRC_AT = 14;  // offset of the CRC-32 inside a local header

// What the central directory records of one entry.
struct EntryInfo {
    std::string name;  // UTF-8
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
    std::uint64_t offset = 0;  // of the entry's local header
};

// General-purpose flags of an entry named `name`: bit 11 only when the name is not pure ASCII.
std::uint16_t flags_for(std::string_view name);

// The local header of `name` with CRC 0 and zero ZIP64 sizes, patched after the data.
std::string local_header(std::string_view name);

// After the data the writer patches two pieces of the local header: le32(crc) at LOCAL_CRC_AT
// and zip64_sizes(...) (uncompressed first, 8 bytes each) at sizes_offset(name).
std::size_t sizes_offset(std::string_view name);
std::string le32(std::uint32_t v);
std::string zip64_sizes(std::uint64_t uncompressed, std::uint64_t compressed);

// The central directory record of one entry.
std::string central_header(const EntryInfo& e);

// The end of the archive: ZIP64 end record and locator when the entry count, the directory's
// size or its offset does not fit, then the classic end record.
std::string end_records(std::uint64_t entries, std::uint64_t cd_offset, std::uint64_t cd_size);

}  // namespace brm::local::zip
