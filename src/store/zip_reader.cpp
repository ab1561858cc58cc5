#include "store/zip_reader.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <array>
#include <new>
#include <vector>

#include "core/errors.h"
#include "store/binary_file.h"

namespace brm::local {

namespace {

constexpr std::size_t CHUNK = 1 << 20;

// Code page 437, bytes 0x80 to 0xFF.
constexpr std::array<char16_t, 128> CP437_HIGH = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

std::uint64_t le_at(const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

bool read_at(std::FILE* f, std::uint64_t offset, void* buf, std::size_t n) {
    return seek64(f, static_cast<std::int64_t>(offset), SEEK_SET) == 0 &&
           std::fread(buf, 1, n, f) == n;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// minizip reads through these callbacks so that the file is opened by BinaryFile (wide paths
// on Windows, FsError on failure); the "file name" minizip passes around is the open FILE*.
voidpf ZCALLBACK cb_open(voidpf, const void* file, int) {
    return const_cast<void*>(file);
}
uLong ZCALLBACK cb_read(voidpf, voidpf f, void* buf, uLong n) {
    return static_cast<uLong>(std::fread(buf, 1, n, static_cast<std::FILE*>(f)));
}
uLong ZCALLBACK cb_write(voidpf, voidpf, const void*, uLong) {
    return 0;
}
ZPOS64_T ZCALLBACK cb_tell(voidpf, voidpf f) {
    auto pos = tell64(static_cast<std::FILE*>(f));
    return pos < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(pos);
}
long ZCALLBACK cb_seek(voidpf, voidpf f, ZPOS64_T off, int origin) {
    int whence = origin == ZLIB_FILEFUNC_SEEK_CUR   ? SEEK_CUR
                 : origin == ZLIB_FILEFUNC_SEEK_END ? SEEK_END
                                                    : SEEK_SET;
    // minizip passes a backward relative seek as a wrapped unsigned value; C++20 converts it
    // back to the negative offset.
    auto signed_off = static_cast<std::int64_t>(off);
    if (whence == SEEK_SET && signed_off < 0)
        return -1;
    return seek64(static_cast<std::FILE*>(f), signed_off, whence) == 0 ? 0 : -1;
}
int ZCALLBACK cb_close(voidpf, voidpf) {
    return 0;
}  // BinaryFile closes it
int ZCALLBACK cb_error(voidpf, voidpf f) {
    return std::ferror(static_cast<std::FILE*>(f));
}

}  // namespace

std::string cp437_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        append_utf8(out, c < 0x80 ? char32_t{c} : char32_t{CP437_HIGH[c - 0x80]});
    }
    return out;
}

bool is_strict_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        int len = c < 0x80           ? 1
                  : (c >> 5) == 0x6  ? 2
                  : (c >> 4) == 0xE  ? 3
                  : (c >> 3) == 0x1E ? 4
                                     : 0;
        if (len == 0 || i + len > s.size())
            return false;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        static constexpr char32_t MIN[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < MIN[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

struct ZipReader::Impl {
    BinaryFile file;
    unzFile zip = nullptr;
    std::filesystem::path path;
    std::vector<char> name_buf = std::vector<char>(0x10000);  // the longest name and its NUL
    std::vector<char> data_buf;
    std::vector<unsigned char> in_buf;
    // Set for an entry whose central record holds ZIP64 values: minizip 1.1 as packaged on
    // 64-bit Linux compares them with (unsigned long)-1 instead of 0xFFFFFFFF, never reads the
    // real ones and stops such an entry at 4 GiB; we read its data ourselves.
    bool direct = false;
    std::uint64_t local_offset = 0;
    explicit Impl(const std::filesystem::path& p) : file(p, BinaryFile::Mode::read), path(p) {}
    ~Impl() {
        if (zip != nullptr)
            unzClose(zip);
    }
};

ZipReader::ZipReader(const std::filesystem::path& path) : impl_(std::make_unique<Impl>(path)) {
    zlib_filefunc64_def funcs{};
    funcs.zopen64_file = cb_open;
    funcs.zread_file = cb_read;
    funcs.zwrite_file = cb_write;
    funcs.ztell64_file = cb_tell;
    funcs.zseek64_file = cb_seek;
    funcs.zclose_file = cb_close;
    funcs.zerror_file = cb_error;
    impl_->zip = unzOpen2_64(impl_->file.handle(), &funcs);
    if (impl_->zip == nullptr) {
        throw ArchiveError("El archivo «" + path_text(path) + "» no es un zip legible.");
    }
}

ZipReader::~ZipReader() = default;

void ZipReader::fail(const std::string& what) const {
    throw ArchiveError(what + " en «" + entry_.name + "» dentro del zip «" +
                       path_text(impl_->path) + "».");
}

bool ZipReader::next() {
    int rc = started_ ? unzGoToNextFile(impl_->zip) : unzGoToFirstFile(impl_->zip);
    started_ = true;
    if (rc == UNZ_END_OF_LIST_OF_FILE)
        return false;
    unz_file_info64 info{};
    std::vector<char>& name = impl_->name_buf;
    if (rc == UNZ_OK) {
        rc = unzGetCurrentFileInfo64(impl_->zip, &info, name.data(), name.size(), nullptr, 0,
                                     nullptr, 0);
    }
    if (rc != UNZ_OK) {
        throw ArchiveError("El directorio del zip «" + path_text(impl_->path) + "» está dañado.");
    }
    entry_ = ZipEntry{};
    entry_.raw_name.assign(name.data(), std::min<std::size_t>(info.size_filename, name.size()));
    entry_.utf8_flag = (info.flag & (1u << 11)) != 0;
    entry_.encrypted = (info.flag & 1u) != 0;
    entry_.method = static_cast<std::uint16_t>(info.compression_method);
    entry_.compressed_size = info.compressed_size;
    entry_.uncompressed_size = info.uncompressed_size;
    entry_.crc = static_cast<std::uint32_t>(info.crc);
    read_zip64_central();
    std::string_view cut(entry_.raw_name);
    cut = cut.substr(0, cut.find('\0'));
    if (!entry_.utf8_flag) {
        entry_.name = cp437_to_utf8(cut);
    } else if (is_strict_utf8(cut)) {
        entry_.name = std::string(cut);
    } else {
        // Keep something printable for messages; the caller refuses such a name.
        entry_.valid_name = false;
        entry_.name = cp437_to_utf8(cut);
    }
    return true;
}

void ZipReader::read(const std::function<void(const char*, std::size_t)>& sink) {
    if (entry_.encrypted)
        fail("Entrada cifrada no admitida");
    if (entry_.method != 0 && entry_.method != Z_DEFLATED) {
        fail("Método de compresión " + std::to_string(entry_.method) + " no admitido");
    }
    std::vector<char>& buf = impl_->data_buf;
    if (buf.empty())
        buf.resize(CHUNK);  // once per archive: zero-filling 1 MiB per entry shows
    if (impl_->direct) {
        read_direct(sink);
        return;
    }
    if (unzOpenCurrentFile(impl_->zip) != UNZ_OK)
        fail("Cabecera local dañada");
    std::uint64_t total = 0;
    try {
        for (;;) {
            int got = unzReadCurrentFile(impl_->zip, buf.data(), static_cast<unsigned>(CHUNK));
            if (got < 0)
                fail("Datos comprimidos dañados");
            if (got == 0)
                break;
            total += static_cast<std::uint64_t>(got);
            sink(buf.data(), static_cast<std::size_t>(got));
        }
    } catch (...) {
        unzCloseCurrentFile(impl_->zip);
        throw;
    }
    int rc = unzCloseCurrentFile(impl_->zip);
    // minizip checks the CRC only when the recorded length was reached, so a stream that ends
    // early must be caught here.
    if (total != entry_.uncompressed_size)
        fail("Longitud de datos incorrecta");
    if (rc == UNZ_CRCERROR)
        fail("CRC-32 incorrecto");
    if (rc != UNZ_OK)
        fail("Datos comprimidos dañados");
}

void ZipReader::read_zip64_central() {
    impl_->direct = false;
    std::FILE* f = impl_->file.handle();
    // The current central record, read again for its raw 32-bit fields. An archive with data
    // before its start (minizip shifts such offsets) simply does not match here.
    std::uint64_t at = unzGetOffset64(impl_->zip);
    unsigned char rec[46];
    if (!read_at(f, at, rec, sizeof rec) || le_at(rec, 4) != 0x02014b50)
        return;
    std::uint64_t raw_comp = le_at(rec + 20, 4), raw_uncomp = le_at(rec + 24, 4);
    std::uint64_t raw_offset = le_at(rec + 42, 4);
    constexpr std::uint64_t MAX32 = 0xFFFFFFFF;
    if (raw_comp != MAX32 && raw_uncomp != MAX32 && raw_offset != MAX32)
        return;
    std::size_t name_len = le_at(rec + 28, 2), extra_len = le_at(rec + 30, 2);
    std::vector<unsigned char> extra(extra_len);
    if (!read_at(f, at + 46 + name_len, extra.data(), extra.size()))
        throw ArchiveError("El directorio del zip «" + path_text(impl_->path) + "» está dañado.");
    std::uint64_t uncomp = raw_uncomp, comp = raw_comp, offset = raw_offset;
    bool found = false;
    for (std::size_t i = 0; !found && i + 4 <= extra.size();) {
        std::size_t id = le_at(&extra[i], 2), size = le_at(&extra[i + 2], 2);
        std::size_t p = i + 4, end = std::min(p + size, extra.size());
        i = p + size;
        if (id != 0x0001)
            continue;
        found = true;
        // Only the fields that hold 0xFFFFFFFF are present, in this fixed order.
        for (std::uint64_t* v : {&uncomp, &comp, &offset}) {
            if (*v == MAX32 && p + 8 <= end) {
                *v = le_at(&extra[p], 8);
                p += 8;
            }
        }
    }
    if (!found)
        return;  // a plain 0xFFFFFFFF without ZIP64 field: minizip reads it as written
    entry_.uncompressed_size = uncomp;
    entry_.compressed_size = comp;
    impl_->local_offset = offset;
    impl_->direct = true;
}

void ZipReader::read_direct(const std::function<void(const char*, std::size_t)>& sink) {
    std::FILE* f = impl_->file.handle();
    unsigned char head[30];
    if (!read_at(f, impl_->local_offset, head, sizeof head) || le_at(head, 4) != 0x04034b50)
        fail("Cabecera local dañada");
    std::uint64_t data_at = impl_->local_offset + 30 + le_at(head + 26, 2) + le_at(head + 28, 2);
    if (seek64(f, static_cast<std::int64_t>(data_at), SEEK_SET) != 0)
        fail("Cabecera local dañada");
    std::vector<char>& out = impl_->data_buf;
    std::vector<unsigned char>& in = impl_->in_buf;
    if (in.empty())
        in.resize(256 * 1024);
    std::uint64_t left = entry_.compressed_size, total = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    auto emit = [&](const char* data, std::size_t n) {
        total += n;
        if (total > entry_.uncompressed_size)
            fail("Longitud de datos incorrecta");
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(n));
        sink(data, n);
    };
    auto fill = [&](std::size_t cap, void* buf) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, cap));
        std::size_t got = std::fread(buf, 1, want, f);
        if (got != want)
            fail("Datos comprimidos truncados");
        left -= got;
        return got;
    };
    if (entry_.method == 0) {
        while (left > 0)
            emit(out.data(), fill(out.size(), out.data()));
    } else {
        z_stream z{};
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
            throw std::bad_alloc();
        struct End {
            z_stream& z;
            ~End() { inflateEnd(&z); }
        } end{z};
        int rc = Z_OK;
        while (rc != Z_STREAM_END) {
            if (z.avail_in == 0 && left > 0) {
                z.avail_in = static_cast<uInt>(fill(in.size(), in.data()));
                z.next_in = in.data();
            }
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            rc = inflate(&z, Z_NO_FLUSH);
            std::size_t produced = out.size() - z.avail_out;
            if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && produced > 0))
                fail("Datos comprimidos dañados");
            emit(out.data(), produced);
        }
    }
    if (total != entry_.uncompressed_size)
        fail("Longitud de datos incorrecta");
    if (static_cast<std::uint32_t>(crc) != entry_.crc)
        fail("CRC-32 incorrecto");
}

}  // namespace brm::local
