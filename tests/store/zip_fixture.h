#pragma once
// Test-only helpers for archives: a tiny raw ZIP builder that can write what our writer never
// would (hostile names, wrong CRCs, broken streams, other methods), a little-endian field reader,
// the committed archives of another writer, and a runner for python3 snippets (Linux only: the
// writer's own tests use python3 as an independent ZIP reader).

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brm::test {

// The raw Deflate form of `data` (no zlib header), level 6.
inline std::string raw_deflate(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The raw Deflate form of `data` read back; nullopt when it is no complete stream.
inline std::optional<std::string> raw_inflate(const std::string& data) {
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    std::string out;
    std::array<char, 4096> buf{};
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf.data());
        z.avail_out = buf.size();
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf.data(), buf.size() - z.avail_out);
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END)
        return std::nullopt;
    return out;
}

inline std::uint32_t crc_of(const std::string& data) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// One entry of a hand-built archive; everything can be set wrong on purpose.
struct RawEntry {
    std::string name;          // raw bytes, as stored
    std::string data;          // uncompressed content
    std::uint16_t method = 0;  // 0 stored, 8 Deflate, anything else as is (data then stored raw)
    std::uint16_t flags = 0;   // bit 11 UTF-8, bit 0 encrypted
    std::optional<std::uint32_t> crc;            // default: the right one
    std::optional<std::string> payload;          // default: data stored or deflated
    std::optional<std::uint64_t> declared_size;  // default: data.size()
    bool zip64_central = false;  // sizes and offset only in ZIP64 fields (local sizes as well)
    // What the local header says instead of the central record, to make the two disagree.
    std::optional<std::string> local_name;
    std::optional<std::uint64_t> local_size;
    // A central record that points at the local header of entry `shares_body_of` (an index)
    // instead of having a local header and data of its own.
    std::optional<std::size_t> shares_body_of;
};

inline void put16(std::string& s, std::uint32_t v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char((v >> 8) & 0xFF));
}
inline void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
inline void put64(std::string& s, std::uint64_t v) {
    put32(s, static_cast<std::uint32_t>(v));
    put32(s, static_cast<std::uint32_t>(v >> 32));
}

inline std::string payload_of(const RawEntry& e) {
    return e.payload ? *e.payload : (e.method == 8 ? raw_deflate(e.data) : e.data);
}

// The local header (central_record false) or the central record of `e`, whose local header
// sits at `offset`.
inline std::string entry_header(const RawEntry& e, bool central_record, std::uint64_t offset) {
    std::string payload = payload_of(e);
    std::uint32_t crc = e.crc ? *e.crc : crc_of(e.data);
    std::uint64_t size = e.declared_size ? *e.declared_size : e.data.size();
    const std::string& name = !central_record && e.local_name ? *e.local_name : e.name;
    if (!central_record && e.local_size)
        size = *e.local_size;
    bool z64 = e.zip64_central;
    std::string s;
    put32(s, central_record ? 0x02014b50 : 0x04034b50);
    if (central_record)
        put16(s, z64 ? 45 : 20);
    put16(s, z64 ? 45 : 20);
    put16(s, e.flags);
    put16(s, e.method);
    put16(s, 0);
    put16(s, 0x21);
    put32(s, crc);
    put32(s, z64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(payload.size()));
    put32(s, z64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(size));
    put16(s, static_cast<std::uint32_t>(name.size()));
    put16(s, z64 ? (central_record ? 28 : 20) : 0);
    if (central_record) {
        put16(s, 0);
        put16(s, 0);
        put16(s, 0);
        put32(s, 0);
        put32(s, z64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(offset));
    }
    s += name;
    if (z64) {
        put16(s, 1);
        put16(s, central_record ? 24 : 16);
        put64(s, size);
        put64(s, payload.size());
        if (central_record)
            put64(s, offset);
    }
    return s;
}

// The end record of a classic archive.
inline std::string end_record(std::size_t entries, std::size_t cd_size, std::size_t cd_offset) {
    std::string out;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries));
    put16(out, static_cast<std::uint32_t>(entries));
    put32(out, static_cast<std::uint32_t>(cd_size));
    put32(out, static_cast<std::uint32_t>(cd_offset));
    put16(out, 0);
    return out;
}

// A classic (non-ZIP64) archive of the entries, in order.
inline std::string build_zip(const std::vector<RawEntry>& entries) {
    std::string out, central;
    std::vector<std::uint64_t> offsets;
    for (const auto& e : entries) {
        std::uint64_t offset = e.shares_body_of ? offsets.at(*e.shares_body_of) : out.size();
        offsets.push_back(offset);
        if (!e.shares_body_of)
            out += entry_header(e, false, offset) + payload_of(e);
        central += entry_header(e, true, offset);
    }
    std::size_t cd_offset = out.size();
    out += central;
    out += end_record(entries.size(), central.size(), cd_offset);
    return out;
}

// Little-endian reads from a byte string, for checking layouts field by field.
inline std::uint64_t le(const std::string& s, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(s.at(at + i));
    return v;
}

// The fields of each central record as stored (0xFFFFFFFF where a ZIP64 field holds the value),
// in directory order, found from the classic end record.
struct CentralFields {
    std::uint16_t flags = 0;
    std::uint32_t compressed_size = 0, size = 0, offset = 0;
};
inline std::vector<CentralFields> central_records(const std::string& zip) {
    std::size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    std::vector<CentralFields> out;
    if (end == std::string::npos)
        return out;
    std::size_t at = le(zip, end + 16, 4);
    for (std::uint64_t i = 0, n = le(zip, end + 10, 2); i < n; ++i) {
        if (le(zip, at, 4) != 0x02014b50)
            return {};
        out.push_back({static_cast<std::uint16_t>(le(zip, at + 8, 2)),
                       static_cast<std::uint32_t>(le(zip, at + 20, 4)),
                       static_cast<std::uint32_t>(le(zip, at + 24, 4)),
                       static_cast<std::uint32_t>(le(zip, at + 42, 4))});
        at += 46 + le(zip, at + 28, 2) + le(zip, at + 30, 2) + le(zip, at + 32, 2);
    }
    return out;
}

// The path of a file of tests/store/fixtures: archives and tables that another program wrote
// (tests/store/fixtures/make_fixtures.py remakes them and says what they hold).
inline std::filesystem::path fixture(const std::string& name) {
    return std::filesystem::path(BRM_STORE_FIXTURES) / name;
}

// Runs `python3 -c <code> args...` and returns its exit status and standard output.
struct Run {
    int status = -1;
    std::string out;
};
inline std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}
inline Run run_command(const std::string& command) {
    Run r;
#ifdef _WIN32
    std::FILE* p = ::_popen(command.c_str(), "r");
#else
    std::FILE* p = ::popen(command.c_str(), "r");
#endif
    if (p == nullptr)
        return r;
    std::array<char, 4096> buf{};
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p))
        r.out.append(buf.data(), n);
#ifdef _WIN32
    r.status = ::_pclose(p);  // the command's exit status itself
#else
    int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
#endif
    return r;
}
inline Run run_python(const std::string& code, const std::vector<std::string>& args = {}) {
    std::string cmd = "python3 -c " + shell_quote(code);
    for (const auto& a : args)
        cmd += " " + shell_quote(a);
    return run_command(cmd + " 2>&1");
}

}  // namespace brm::test
