#include "store/zip_reader.h"

#include <isa-l/crc.h>
#include <minizip/unzip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <vector>

#include "core/errors.h"
#include "store/inflate_stream.h"
#include "store/inflate_whole.h"
#include "store/os_fs.h"

namespace brm::local {

namespace {

constexpr std::size_t CHUNK = 1 << 20;
constexpr std::size_t IN_CHUNK = 256 * 1024;
constexpr std::uint32_t LOCAL_SIG = 0x04034b50;
constexpr std::uint32_t CENTRAL_SIG = 0x02014b50;
constexpr std::uint32_t END_SIG = 0x06054b50;
constexpr std::uint64_t MAX32 = 0xFFFFFFFF;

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

// Reads of the archive through one buffered window, or, with a span of 0, each read straight
// from the file. The directory's records lie side by side, so most of its reads come from
// memory: a world of 2,000 files took a seek and a read per record before. The local headers
// are read straight: a window over them would copy every entry's data on the way.
class Window {
public:
    static constexpr std::size_t SPAN = 256 * 1024;

    Window(os::InputFile& f, std::uint64_t size, std::size_t span = SPAN)
        : f_(f), size_(size), span_(span) {}

    // Copies up to `n` bytes at `offset` into `buf`; fewer only at the end or on a read error.
    // Never throws: minizip calls it through C.
    std::size_t read(std::uint64_t offset, void* buf, std::size_t n) {
        auto* out = static_cast<unsigned char*>(buf);
        if (span_ == 0)
            return direct(offset, out, n);
        std::size_t done = 0;
        while (done < n) {
            const std::uint64_t at = offset + done;
            if ((at < start_ || at - start_ >= data_.size()) && !load(at))
                break;
            const auto from = static_cast<std::size_t>(at - start_);
            const std::size_t take = std::min(n - done, data_.size() - from);
            std::memcpy(out + done, data_.data() + from, take);
            done += take;
        }
        return done;
    }
    bool failed() const { return failed_; }
    std::uint64_t size() const { return size_; }
    std::uint64_t pos = 0;  // minizip's position

private:
    std::size_t direct(std::uint64_t offset, unsigned char* out, std::size_t n) {
        if (offset >= size_)
            return 0;
        n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
        std::size_t done = 0;
        try {
            while (done < n) {
                const std::size_t got = f_.read_at(out + done, n - done, offset + done);
                if (got == 0)
                    break;
                done += got;
            }
        } catch (const FsError&) {
            failed_ = true;
        }
        return done;
    }

    bool load(std::uint64_t at) {
        data_.clear();
        start_ = at;
        if (at >= size_)
            return false;
        data_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(span_, size_ - at)));
        data_.resize(direct(at, data_.data(), data_.size()));
        return !data_.empty();
    }

    os::InputFile& f_;
    std::uint64_t size_;
    std::size_t span_;
    std::vector<unsigned char> data_;
    std::uint64_t start_ = 0;
    bool failed_ = false;
};

bool read_at(Window& w, std::uint64_t offset, void* buf, std::size_t n) {
    return w.read(offset, buf, n) == n;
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

// minizip reads through these callbacks from the Window over the file InputFile opened (wide
// paths on Windows, FsError on failure); the "file name" minizip passes around is the Window.
voidpf ZCALLBACK cb_open(voidpf, const void* file, int) {
    return const_cast<void*>(file);
}
uLong ZCALLBACK cb_read(voidpf, voidpf f, void* buf, uLong n) {
    auto* w = static_cast<Window*>(f);
    const std::size_t got = w->read(w->pos, buf, n);
    w->pos += got;
    return static_cast<uLong>(got);
}
uLong ZCALLBACK cb_write(voidpf, voidpf, const void*, uLong) {
    return 0;
}
ZPOS64_T ZCALLBACK cb_tell(voidpf, voidpf f) {
    return static_cast<Window*>(f)->pos;
}
long ZCALLBACK cb_seek(voidpf, voidpf f, ZPOS64_T off, int origin) {
    auto* w = static_cast<Window*>(f);
    // minizip passes a backward relative seek as a wrapped unsigned value; C++20 converts it
    // back to the negative offset.
    const auto signed_off = static_cast<std::int64_t>(off);
    const std::int64_t base = origin == ZLIB_FILEFUNC_SEEK_CUR ? static_cast<std::int64_t>(w->pos)
                              : origin == ZLIB_FILEFUNC_SEEK_END
                                  ? static_cast<std::int64_t>(w->size())
                                  : 0;
    if (origin == ZLIB_FILEFUNC_SEEK_SET && signed_off < 0)
        return -1;
    const std::int64_t to = base + signed_off;
    if (to < 0)
        return -1;
    w->pos = static_cast<std::uint64_t>(to);
    return 0;
}
int ZCALLBACK cb_close(voidpf, voidpf) {
    return 0;
}  // InputFile closes it
int ZCALLBACK cb_error(voidpf, voidpf f) {
    return static_cast<Window*>(f)->failed() ? 1 : 0;
}

// The record at `offset`: `fixed` bytes, then the name and the extra field whose 16-bit lengths
// sit at `lengths_at`. One read in the common case, since a world has thousands of records.
// nullopt when the file ends first.
std::optional<std::vector<unsigned char>> read_record(Window& f, std::uint64_t offset,
                                                      std::size_t fixed, std::size_t lengths_at) {
    std::vector<unsigned char> buf(fixed + 512);
    std::size_t got = f.read(offset, buf.data(), buf.size());
    if (got < fixed)
        return std::nullopt;
    std::size_t need = fixed + le_at(&buf[lengths_at], 2) + le_at(&buf[lengths_at + 2], 2);
    if (need > got) {
        buf.resize(need);
        if (f.read(offset + got, buf.data() + got, need - got) != need - got)
            return std::nullopt;
    }
    buf.resize(need);
    return buf;
}

// The ZIP64 extended-information field of `extra`, if any, fills in the values that hold
// 0xFFFFFFFF, in the fixed order of `fields`; only those are present in the field.
void resolve_zip64(const std::vector<unsigned char>& extra,
                   std::initializer_list<std::uint64_t*> fields) {
    for (std::size_t i = 0; i + 4 <= extra.size();) {
        std::size_t id = le_at(&extra[i], 2), size = le_at(&extra[i + 2], 2);
        std::size_t p = i + 4, end = std::min(p + size, extra.size());
        i = p + size;
        if (id != 0x0001)
            continue;
        for (std::uint64_t* v : fields) {
            if (*v == MAX32 && p + 8 <= end) {
                *v = le_at(&extra[p], 8);
                p += 8;
            }
        }
        return;
    }
}

// a + b, or nullopt when it would not fit.
std::optional<std::uint64_t> add(std::uint64_t a, std::uint64_t b) {
    if (b > UINT64_MAX - a)
        return std::nullopt;
    return a + b;
}

// Closes minizip's handle on every way out.
struct Unz {
    unzFile z;
    ~Unz() {
        if (z != nullptr)
            unzClose(z);
    }
};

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

namespace {

// The entry described by the central record at `at`, or nullopt when no record starts there.
std::optional<ZipEntry> central_record(Window& f, std::uint64_t at) {
    auto record = read_record(f, at, 46, 28);
    if (!record || le_at(record->data(), 4) != CENTRAL_SIG)
        return std::nullopt;
    const unsigned char* rec = record->data();
    ZipEntry e;
    auto flags = static_cast<std::uint16_t>(le_at(rec + 8, 2));
    e.utf8_flag = (flags & (1u << 11)) != 0;
    e.encrypted = (flags & 1u) != 0;
    e.method = static_cast<std::uint16_t>(le_at(rec + 10, 2));
    e.crc = static_cast<std::uint32_t>(le_at(rec + 16, 4));
    e.compressed_size = le_at(rec + 20, 4);
    e.uncompressed_size = le_at(rec + 24, 4);
    e.header_offset = le_at(rec + 42, 4);
    std::size_t name_len = le_at(rec + 28, 2), extra_len = le_at(rec + 30, 2);
    e.raw_name.assign(reinterpret_cast<const char*>(rec + 46), name_len);
    std::vector<unsigned char> extra(rec + 46 + name_len, rec + 46 + name_len + extra_len);
    resolve_zip64(extra, {&e.uncompressed_size, &e.compressed_size, &e.header_offset});
    std::string_view cut(e.raw_name);
    cut = cut.substr(0, cut.find('\0'));
    if (!e.utf8_flag) {
        e.name = cp437_to_utf8(cut);
    } else if (is_strict_utf8(cut)) {
        e.name = std::string(cut);
    } else {
        // Keep something printable for messages; the caller refuses such a name.
        e.valid_name = false;
        e.name = cp437_to_utf8(cut);
    }
    return e;
}

// True for an archive that is nothing but an end record saying it has no entries, the one
// archive minizip cannot open.
bool is_empty_archive(Window& f, std::uint64_t size) {
    unsigned char end[22];
    if (size < sizeof end || !read_at(f, 0, end, sizeof end))
        return false;
    return le_at(end, 4) == END_SIG && le_at(end + 8, 2) == 0 && le_at(end + 10, 2) == 0 &&
           le_at(end + 12, 4) == 0 && le_at(end + 16, 4) == 0 && 22 + le_at(end + 20, 2) == size;
}

}  // namespace

ZipReader::ZipReader(const std::filesystem::path& path) : path_(path) {
    os::InputFile file(path);
    file_size_ = os::stat_file(path).size;
    Window window(file, file_size_);
    if (is_empty_archive(window, file_size_))
        return;
    zlib_filefunc64_def funcs{};
    funcs.zopen64_file = cb_open;
    funcs.zread_file = cb_read;
    funcs.zwrite_file = cb_write;
    funcs.ztell64_file = cb_tell;
    funcs.zseek64_file = cb_seek;
    funcs.zclose_file = cb_close;
    funcs.zerror_file = cb_error;
    Unz zip{unzOpen2_64(&window, &funcs)};
    if (zip.z == nullptr) {
        throw ArchiveError("El archivo «" + path_text(path) + "» no es un zip legible.");
    }
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(zip.z, &global) != UNZ_OK)
        damaged();
    if (global.number_entry == 0)
        return;
    std::uint64_t directory_at = UINT64_MAX;
    int rc = unzGoToFirstFile(zip.z);
    for (; rc == UNZ_OK; rc = unzGoToNextFile(zip.z)) {
        // minizip finds the records; we read each one ourselves, since minizip 1.1 as packaged
        // on 64-bit Linux never reads the ZIP64 values of a central record. An archive with data
        // before its start (minizip shifts every offset) does not match here and is refused.
        std::uint64_t at = unzGetOffset64(zip.z);
        auto e = central_record(window, at);
        if (!e)
            damaged();
        directory_at = std::min(directory_at, at);
        declared_size_ = add(declared_size_, e->uncompressed_size).value_or(UINT64_MAX);
        entries_.push_back(std::move(*e));
    }
    if (rc != UNZ_END_OF_LIST_OF_FILE)
        damaged();
    check_layout(file, directory_at);
}

void ZipReader::damaged() const {
    throw ArchiveError("El directorio del zip «" + path_text(path_) + "» está dañado.");
}

std::string ZipReader::message(const ZipEntry& e, const std::string& what) const {
    return what + " en «" + e.name + "» dentro del zip «" + path_text(path_) + "».";
}

void ZipReader::fail(const ZipEntry& e, const std::string& what) const {
    throw ArchiveError(message(e, what));
}

std::optional<std::string> ZipReader::directory_fault(const ZipEntry& e) const {
    // Deflate makes at most 258 bytes of 2 bits: 1032 to 1; a little more for a tiny stream.
    constexpr std::uint64_t MAX_RATIO = 1032;
    if (e.encrypted)
        return message(e, "Entrada cifrada no admitida");
    if (e.method != 0 && e.method != Z_DEFLATED)
        return message(e, "Método de compresión " + std::to_string(e.method) + " no admitido");
    if (e.method == 0 && e.compressed_size != e.uncompressed_size)
        return message(e, "Los tamaños de una entrada sin comprimir no coinciden");
    if (e.method == Z_DEFLATED && e.uncompressed_size / MAX_RATIO > e.compressed_size)
        return message(e, "Tamaño declarado imposible para sus datos comprimidos");
    return std::nullopt;
}

void ZipReader::check_layout(os::InputFile& f, std::uint64_t directory_at) {
    struct Span {
        std::uint64_t from, to;
        const ZipEntry* entry;
    };
    std::vector<Span> spans;
    spans.reserve(entries_.size());
    Window window(f, file_size_, 0);
    for (auto& e : entries_) {
        auto record = read_record(window, e.header_offset, 30, 26);
        if (!record || le_at(record->data(), 4) != LOCAL_SIG)
            fail(e, "Cabecera local dañada");
        const unsigned char* head = record->data();
        auto flags = static_cast<std::uint16_t>(le_at(head + 6, 2));
        std::uint64_t comp = le_at(head + 18, 4), uncomp = le_at(head + 22, 4);
        std::size_t name_len = le_at(head + 26, 2), extra_len = le_at(head + 28, 2);
        std::string name(reinterpret_cast<const char*>(head + 30), name_len);
        std::vector<unsigned char> extra(head + 30 + name_len, head + 30 + name_len + extra_len);
        // A reader that trusts the local header would see another file than the directory
        // lists. With bit 3 the sizes follow the data and the local ones are left at zero.
        resolve_zip64(extra, {&uncomp, &comp});
        bool sizes_differ =
            (flags & 8u) == 0 && (comp != e.compressed_size || uncomp != e.uncompressed_size);
        if (name != e.raw_name || sizes_differ)
            fail(e, "La cabecera local no coincide con el directorio");
        e.data_offset = e.header_offset + 30 + name_len + extra_len;
        auto end = add(e.data_offset, e.compressed_size);
        if (!end || *end > directory_at)
            fail(e, "Datos comprimidos truncados");
        spans.push_back({e.header_offset, *end, &e});
    }
    // Entries that share their bytes would let a small archive unpack to any size.
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.from < b.from; });
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].from < spans[i - 1].to) {
            throw ArchiveError("Las entradas «" + spans[i - 1].entry->name + "» y «" +
                               spans[i].entry->name + "» del zip «" + path_text(path_) +
                               "» se solapan.");
        }
    }
}

void ZipReader::read(const ZipEntry& e, const Sink& sink) const {
    Cursor(*this).read(e, sink);
}

ZipReader::Cursor::Cursor(const ZipReader& reader)
    : reader_(reader), file_(std::make_unique<os::InputFile>(reader.path_)) {}

ZipReader::Cursor::~Cursor() = default;

void ZipReader::Cursor::read(const ZipEntry& e, const Sink& sink) {
    auto fail = [&](const std::string& what) { reader_.fail(e, what); };
    if (auto fault = reader_.directory_fault(e))
        throw ArchiveError(*fault);
    // Positioned reads: one system call per read, where a seek and a read took two.
    os::InputFile& file = *file_;
    std::uint64_t at = e.data_offset;
    // Buffers grow to what the largest entry so far needed, up to their chunk sizes.
    std::vector<char>& out = out_;
    std::vector<unsigned char>& in = in_;
    if (out.size() < CHUNK && out.size() < e.uncompressed_size)
        out.resize(std::clamp<std::uint64_t>(e.uncompressed_size, 4096, CHUNK));
    if (out.empty())
        out.resize(4096);
    if (in.size() < IN_CHUNK && in.size() < e.compressed_size)
        in.resize(std::clamp<std::uint64_t>(e.compressed_size, 1, IN_CHUNK));
    if (in.empty())
        in.resize(1);
    std::uint64_t left = e.compressed_size, total = 0;
    auto emit = [&](const char* data, std::size_t n) {
        if (n > e.uncompressed_size - total)
            fail("Los datos pasan de su tamaño declarado");
        total += n;
        sink(data, n);
    };
    auto fill = [&](void* buf, std::size_t cap) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, cap));
        for (std::size_t got = 0; got < want;) {
            const auto n = file.read_at(static_cast<char*>(buf) + got, want - got, at);
            if (n == 0)
                fail("Datos comprimidos truncados");
            got += n;
            at += n;
        }
        left -= want;
        return want;
    };
    std::uint32_t crc = 0;
    if (e.method == 0) {
        while (left > 0) {
            const std::size_t n = fill(out.data(), out.size());
            crc = crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(out.data()), n);
            emit(out.data(), n);
        }
    } else {
        auto* dest = reinterpret_cast<unsigned char*>(out.data());
        if (e.compressed_size <= in.size() && e.uncompressed_size <= out.size()) {
            // The whole entry fits both buffers, as nearly every file of a folder world does:
            // one read and one call to inflate, with room for exactly the declared size.
            if (!whole_)
                whole_ = std::make_unique<WholeInflater>();
            const std::size_t n = fill(in.data(), in.size());
            const auto w = whole_->inflate(in.data(), n, dest, e.uncompressed_size);
            using S = InflateStream::Whole::Status;
            if (w.status == S::broken)
                fail("Datos comprimidos dañados");
            if (w.status == S::truncated)
                fail("Datos comprimidos truncados");
            if (w.status == S::overflow)
                fail("Los datos pasan de su tamaño declarado");
            if (w.unused > 0)
                fail("Los datos no terminan en su tamaño declarado");
            crc = w.crc;
            emit(out.data(), w.produced);
        } else {
            if (!inflate_)
                inflate_ = std::make_unique<InflateStream>();
            InflateStream& z = *inflate_;
            z.reset();
            while (!z.ended()) {
                if (z.pending_input() == 0 && left > 0)
                    z.feed(in.data(), fill(in.data(), in.size()));
                std::size_t before = z.pending_input();
                auto got = z.inflate(dest, out.size());
                if (got < 0)
                    fail("Datos comprimidos dañados");
                emit(out.data(), static_cast<std::size_t>(got));
                // Neither output nor input moved: the data ran out before the stream's end.
                if (got == 0 && !z.ended() && z.pending_input() == before &&
                    (before > 0 || left == 0)) {
                    fail("Datos comprimidos truncados");
                }
            }
            // The stream must end exactly where the entry's data ends.
            if (left > 0 || z.unused_input() > 0)
                fail("Los datos no terminan en su tamaño declarado");
            crc = z.crc();
        }
    }
    if (total != e.uncompressed_size)
        fail("Longitud de datos incorrecta");
    if (crc != e.crc)
        fail("CRC-32 incorrecto");
}

}  // namespace brm::local
