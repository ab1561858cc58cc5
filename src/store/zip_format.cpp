#include "store/zip_format.h"

#include "store/archive.h"

namespace brm::local::zip {

namespace {

void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// 0xFFFFFFFF itself is the "look in the ZIP64 field" marker, so it does not fit either.
bool fits32(std::uint64_t v) {
    return v < MAX32;
}

}  // namespace

std::uint16_t flags_for(std::string_view name) {
    for (unsigned char c : name) {
        if (c >= 0x80)
            return FLAG_UTF8;
    }
    return 0;
}

std::string local_header(std::string_view name) {
    std::string out;
    out.reserve(LOCAL_FIXED + name.size() + LOCAL_EXTRA);
    put32(out, LOCAL_SIG);
    put16(out, VERSION);
    put16(out, flags_for(name));
    put16(out, METHOD_DEFLATE);
    put16(out, _ZIP_TIME);
    put16(out, _ZIP_DATE);
    put32(out, 0);      // CRC-32, patched
    put32(out, MAX32);  // sizes live in the ZIP64 field
    put32(out, MAX32);
    put16(out, static_cast<std::uint16_t>(name.size()));
    put16(out, static_cast<std::uint16_t>(LOCAL_EXTRA));
    out.append(name);
    put16(out, 0x0001);
    put16(out, 16);
    put64(out, 0);  // uncompressed, patched
    put64(out, 0);  // compressed, patched
    return out;
}

std::size_t sizes_offset(std::string_view name) {
    return LOCAL_FIXED + name.size() + 4;
}

std::string le32(std::uint32_t v) {
    std::string out;
    put32(out, v);
    return out;
}

std::string zip64_sizes(std::uint64_t uncompressed, std::uint64_t compressed) {
    std::string out;
    put64(out, uncompressed);
    put64(out, compressed);
    return out;
}

std::string central_header(const EntryInfo& e) {
    std::string extra;
    if (!fits32(e.uncompressed))
        put64(extra, e.uncompressed);
    if (!fits32(e.compressed))
        put64(extra, e.compressed);
    if (!fits32(e.offset))
        put64(extra, e.offset);
    if (!extra.empty()) {
        std::string field;
        put16(field, 0x0001);
        put16(field, static_cast<std::uint16_t>(extra.size()));
        extra = field + extra;
    }
    std::string out;
    out.reserve(46 + e.name.size() + extra.size());
    put32(out, CENTRAL_SIG);
    put16(out, VERSION);  // made by: 4.5, host 0
    put16(out, VERSION);
    put16(out, flags_for(e.name));
    put16(out, METHOD_DEFLATE);
    put16(out, _ZIP_TIME);
    put16(out, _ZIP_DATE);
    put32(out, e.crc);
    put32(out, fits32(e.compressed) ? static_cast<std::uint32_t>(e.compressed) : MAX32);
    put32(out, fits32(e.uncompressed) ? static_cast<std::uint32_t>(e.uncompressed) : MAX32);
    put16(out, static_cast<std::uint16_t>(e.name.size()));
    put16(out, static_cast<std::uint16_t>(extra.size()));
    put16(out, 0);  // comment length
    put16(out, 0);  // disk number
    put16(out, 0);  // internal attributes
    put32(out, EXTERNAL_ATTR);
    put32(out, fits32(e.offset) ? static_cast<std::uint32_t>(e.offset) : MAX32);
    out.append(e.name);
    out.append(extra);
    return out;
}

std::string end_records(std::uint64_t entries, std::uint64_t cd_offset, std::uint64_t cd_size) {
    bool entries_fit = entries < MAX16;
    bool need64 = !entries_fit || !fits32(cd_offset) || !fits32(cd_size);
    std::string out;
    if (need64) {
        std::uint64_t end64_at = cd_offset + cd_size;
        put32(out, END64_SIG);
        put64(out, 44);  // size of the rest of this record
        put16(out, VERSION);
        put16(out, VERSION);
        put32(out, 0);  // this disk
        put32(out, 0);  // disk of the central directory
        put64(out, entries);
        put64(out, entries);
        put64(out, cd_size);
        put64(out, cd_offset);
        put32(out, LOCATOR64_SIG);
        put32(out, 0);
        put64(out, end64_at);
        put32(out, 1);  // total number of disks
    }
    auto n16 = entries_fit ? static_cast<std::uint16_t>(entries) : MAX16;
    put32(out, END_SIG);
    put16(out, 0);
    put16(out, 0);
    put16(out, n16);
    put16(out, n16);
    put32(out, fits32(cd_size) ? static_cast<std::uint32_t>(cd_size) : MAX32);
    put32(out, fits32(cd_offset) ? static_cast<std::uint32_t>(cd_offset) : MAX32);
    put16(out, 0);  // comment length
    return out;
}

}  // namespace brm::local::zip
