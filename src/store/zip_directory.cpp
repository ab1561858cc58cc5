// The end records and central records of a ZIP archive read from memory (PKWARE application
// note 4.3.12-4.3.16).
#include "store/zip_directory.h"

#include <string>

#include "core/errors.h"
#include "store/zip_format.h"
#include "store/zip_reader.h"

namespace brm::local {
namespace {

constexpr std::size_t END_FIXED = 22;
constexpr std::size_t LOCATOR_SIZE = 20;
constexpr std::size_t END64_FIXED = 56;
constexpr std::size_t CENTRAL_FIXED = 46;

std::uint64_t le(std::string_view b, std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

[[noreturn]] void damaged() {
    throw ArchiveError("El archivo del mundo no es un ZIP legible (su directorio está dañado).");
}

// The position in `tail` of the end record whose comment reaches exactly the end.
std::size_t end_record_at(std::string_view tail) {
    if (tail.size() < END_FIXED)
        damaged();
    for (std::size_t at = tail.size() - END_FIXED + 1; at-- > 0;) {
        if (le(tail, at, 4) == zip::END_SIG && at + END_FIXED + le(tail, at + 20, 2) == tail.size())
            return at;
        if (tail.size() - at > END_FIXED + 0xFFFF)
            break;
    }
    damaged();
}

}  // namespace

DirectorySpan find_directory(std::string_view tail, std::uint64_t total) {
    if (tail.size() > total)
        damaged();
    const std::uint64_t base = total - tail.size();
    const std::size_t end = end_record_at(tail);
    DirectorySpan span{le(tail, end + 16, 4), le(tail, end + 12, 4), le(tail, end + 10, 2)};
    std::uint64_t directory_end = base + end;
    if (span.offset == zip::MAX32 || span.size == zip::MAX32 || span.entries == zip::MAX16) {
        if (end < LOCATOR_SIZE || le(tail, end - LOCATOR_SIZE, 4) != zip::LOCATOR64_SIG)
            damaged();
        const std::uint64_t end64 = le(tail, end - LOCATOR_SIZE + 8, 8);
        if (end64 < base || end64 - base + END64_FIXED > end - LOCATOR_SIZE)
            damaged();
        const auto at = static_cast<std::size_t>(end64 - base);
        if (le(tail, at, 4) != zip::END64_SIG)
            damaged();
        span = {le(tail, at + 48, 8), le(tail, at + 40, 8), le(tail, at + 32, 8)};
        directory_end = end64;
    }
    if (span.offset > directory_end || span.size != directory_end - span.offset)
        damaged();
    return span;
}

FileList list_directory(std::string_view bytes, std::uint64_t entries) {
    FileList out;
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < entries; ++i) {
        if (bytes.size() - at < CENTRAL_FIXED || le(bytes, at, 4) != zip::CENTRAL_SIG)
            damaged();
        const bool utf8 = (le(bytes, at + 8, 2) & zip::FLAG_UTF8) != 0;
        const auto crc = static_cast<std::uint32_t>(le(bytes, at + 16, 4));
        std::uint64_t size = le(bytes, at + 24, 4);
        const std::size_t name_len = le(bytes, at + 28, 2), extra_len = le(bytes, at + 30, 2),
                          comment_len = le(bytes, at + 32, 2);
        const std::size_t record = CENTRAL_FIXED + name_len + extra_len + comment_len;
        if (bytes.size() - at < record)
            damaged();
        std::string_view raw = bytes.substr(at + CENTRAL_FIXED, name_len);
        std::string_view extra = bytes.substr(at + CENTRAL_FIXED + name_len, extra_len);
        if (size == zip::MAX32) {
            // The ZIP64 field holds the uncompressed size first when it is there.
            for (std::size_t e = 0; e + 4 <= extra.size();) {
                const std::size_t len = le(extra, e + 2, 2);
                if (e + 4 + len > extra.size())
                    damaged();
                if (le(extra, e, 2) == 1 && len >= 8) {
                    size = le(extra, e + 4, 8);
                    break;
                }
                e += 4 + len;
            }
            if (size == zip::MAX32)
                damaged();
        }
        raw = raw.substr(0, raw.find('\0'));
        at += record;
        add_archive_entry(out, utf8 && is_strict_utf8(raw) ? std::string(raw) : cp437_to_utf8(raw),
                          size, crc);
    }
    return out;
}

}  // namespace brm::local
