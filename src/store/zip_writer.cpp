#include "store/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <new>

#include "core/errors.h"

namespace brm::local {

namespace {
constexpr std::size_t OUT_CHUNK = 1 << 20;
constexpr int LEVEL = 6;
}  // namespace

struct ZipWriter::Stream {
    z_stream z{};
    std::uint32_t crc = 0;
    std::uint64_t in = 0;
    std::uint64_t out = 0;
    std::uint64_t header_at = 0;
    std::string name;
};

ZipWriter::ZipWriter(const std::filesystem::path& path)
    : file_(path, BinaryFile::Mode::write), out_(OUT_CHUNK) {}

ZipWriter::~ZipWriter() {
    if (stream_)
        deflateEnd(&stream_->z);
}

void ZipWriter::begin_entry(const std::string& name) {
    if (stream_)
        throw ProgrammingError("ZipWriter: entrada anterior sin cerrar.");
    if (name.size() >= zip::MAX16) {
        throw ArchiveError("El nombre es demasiado largo para el zip: " + name.substr(0, 80) + "…");
    }
    auto s = std::make_unique<Stream>();
    // Negative window bits: a raw Deflate stream, as ZIP stores it (no zlib header or trailer).
    if (deflateInit2(&s->z, LEVEL, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::bad_alloc();
    }
    s->crc = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
    s->header_at = pos_;
    s->name = name;
    stream_ = std::move(s);
    std::string header = zip::local_header(name);
    file_.write(header.data(), header.size());
    pos_ += header.size();
}

void ZipWriter::deflate_into_file(int flush) {
    z_stream& z = stream_->z;
    int rc = Z_OK;
    do {
        z.next_out = out_.data();
        z.avail_out = static_cast<uInt>(out_.size());
        rc = deflate(&z, flush);
        if (rc == Z_STREAM_ERROR)
            throw ProgrammingError("ZipWriter: estado de zlib no válido.");
        std::size_t produced = out_.size() - z.avail_out;
        file_.write(out_.data(), produced);
        pos_ += produced;
        stream_->out += produced;
        // Without Z_FINISH, a full output buffer means deflate may hold more to give.
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
}

void ZipWriter::write(const void* data, std::size_t n) {
    if (!stream_)
        throw ProgrammingError("ZipWriter: escritura sin entrada abierta.");
    auto* bytes = static_cast<const unsigned char*>(data);
    while (n > 0) {
        // zlib counts in uInt; feed at most 1 GiB at a time.
        auto part = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
        stream_->crc = static_cast<std::uint32_t>(crc32(stream_->crc, bytes, part));
        stream_->z.next_in = const_cast<Bytef*>(bytes);
        stream_->z.avail_in = part;
        deflate_into_file(Z_NO_FLUSH);
        stream_->in += part;
        bytes += part;
        n -= part;
    }
}

void ZipWriter::end_entry() {
    if (!stream_)
        throw ProgrammingError("ZipWriter: cierre sin entrada abierta.");
    stream_->z.next_in = nullptr;
    stream_->z.avail_in = 0;
    deflate_into_file(Z_FINISH);
    deflateEnd(&stream_->z);
    const Stream& s = *stream_;
    // Seek back into the local header: CRC, then the two ZIP64 sizes.
    std::string crc = zip::le32(s.crc);
    std::string sizes = zip::zip64_sizes(s.in, s.out);
    file_.seek(s.header_at + zip::LOCAL_CRC_AT);
    file_.write(crc.data(), crc.size());
    file_.seek(s.header_at + zip::sizes_offset(s.name));
    file_.write(sizes.data(), sizes.size());
    file_.seek(pos_);
    entries_.push_back({s.name, s.crc, s.out, s.in, s.header_at});
    stream_.reset();
}

std::uint64_t ZipWriter::finish() {
    if (stream_)
        end_entry();
    std::uint64_t cd_offset = pos_;
    std::string block;
    for (const auto& e : entries_) {
        block += zip::central_header(e);
        if (block.size() >= OUT_CHUNK) {
            file_.write(block.data(), block.size());
            pos_ += block.size();
            block.clear();
        }
    }
    file_.write(block.data(), block.size());
    pos_ += block.size();
    std::string end = zip::end_records(entries_.size(), cd_offset, pos_ - cd_offset);
    file_.write(end.data(), end.size());
    pos_ += end.size();
    file_.close();
    return pos_;
}

}  // namespace brm::local
