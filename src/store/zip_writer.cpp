#include "store/zip_writer.h"

#include <isa-l/crc.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>

#include "core/errors.h"
#include "store/deflate_block.h"

namespace brm::local {

namespace {
// More threads than this only add memory: the reading and hashing thread cannot feed them.
constexpr unsigned MAX_THREADS = 32;
constexpr std::size_t SMALL_BLOCK = 4096;
constexpr std::size_t OUT_BUFFER = 1 << 20;
}  // namespace

struct ZipWriter::Piece {
    enum class Kind { header, block, end };
    explicit Piece(Kind k) : kind(k) {}
    Kind kind;
    std::string name;       // header: the entry's name
    std::string bytes;      // header: its bytes; block: the compressed data
    std::uint32_t crc = 0;  // block: CRC-32 of its input
    std::uint64_t in = 0;   // block: size of its input
    bool ready = false;     // under mutex_
    std::exception_ptr error;
};

ZipWriter::ZipWriter(const std::filesystem::path& path, unsigned threads)
    : file_(path, BinaryFile::Mode::write),
      // Enough blocks for every thread to have one running and one waiting; memory stays about
      // two blocks' input and output per thread. The headers and ends of small files between
      // them cost little, and are bounded only so that a world of empty files stays bounded too.
      block_limit_(2 * std::clamp(threads, 1u, MAX_THREADS) + 2),
      piece_limit_(4 * block_limit_ + 8),
      pool_(std::clamp(threads, 1u, MAX_THREADS)) {
    // The stream's own few KiB would cost a world of small files two writes per entry: its
    // header through the buffer, then its data straight past it.
    std::setvbuf(file_.handle(), nullptr, _IOFBF, OUT_BUFFER);
    block_.reserve(DEFLATE_BLOCK);
}

ZipWriter::~ZipWriter() = default;

void ZipWriter::begin_entry(const std::string& name) {
    if (open_)
        throw ProgrammingError("ZipWriter: entrada anterior sin cerrar.");
    if (name.size() >= zip::MAX16) {
        throw ArchiveError("El nombre es demasiado largo para el zip: " + name.substr(0, 80) + "…");
    }
    open_ = true;
    entry_split_ = false;
    name_ = name;
    block_.clear();
    dict_.clear();
    auto header = std::make_unique<Piece>(Piece::Kind::header);
    header->name = name;
    header->bytes = zip::local_header(name);
    header->ready = true;
    push(std::move(header));
}

void ZipWriter::write(const void* data, std::size_t n) {
    if (!open_)
        throw ProgrammingError("ZipWriter: escritura sin entrada abierta.");
    auto* bytes = static_cast<const char*>(data);
    while (n > 0) {
        // A full block goes out only once more input follows it, so that an entry of exactly
        // one block is one final block, whatever the sizes of the writes.
        if (block_.size() == DEFLATE_BLOCK)
            submit_block(false);
        std::size_t take = std::min(n, DEFLATE_BLOCK - block_.size());
        block_.append(bytes, take);
        bytes += take;
        n -= take;
    }
}

void ZipWriter::end_entry() {
    if (!open_)
        throw ProgrammingError("ZipWriter: cierre sin entrada abierta.");
    submit_block(true);
    open_ = false;
    auto end = std::make_unique<Piece>(Piece::Kind::end);
    end->ready = true;
    push(std::move(end));
}

void ZipWriter::submit_block(bool last) {
    auto piece = std::make_unique<Piece>(Piece::Kind::block);
    Piece* p = piece.get();
    p->in = block_.size();
    std::string dict = std::move(dict_);
    dict_.clear();
    if (DEFLATE_PRIMED && !last) {
        std::size_t keep = std::min(block_.size(), DEFLATE_WINDOW);
        dict_.assign(block_, block_.size() - keep, keep);
    }
    std::string input = std::move(block_);
    block_.clear();
    block_.reserve(DEFLATE_BLOCK);
    pieces_.push_back(std::move(piece));
    ++blocks_queued_;
    // The entry's only block: nothing of it went out before, and this one closes it.
    const bool whole = last && !entry_split_;
    entry_split_ = !last;
    auto job = [this, p, last, whole, input = std::move(input), dict = std::move(dict)] {
        std::string out;
        std::uint32_t crc = 0;
        std::exception_ptr error;
        try {
            out = deflate_block(input, dict, last, whole);
            // ISA-L's CRC-32 (carry-less multiplication) is several times zlib's speed.
            crc = crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(input.data()),
                                  input.size());
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            p->bytes = std::move(out);
            p->crc = crc;
            p->error = error;
            p->ready = true;
        }
        done_.notify_all();
    };
    // A tiny file compresses faster than a thread could be handed it.
    if (last && p->in < SMALL_BLOCK) {
        job();
    } else {
        pool_.submit(std::move(job));
    }
    drain(false);
}

void ZipWriter::push(std::unique_ptr<Piece> piece) {
    pieces_.push_back(std::move(piece));
    drain(false);
}

void ZipWriter::drain(bool all) {
    while (!pieces_.empty()) {
        Piece& front = *pieces_.front();
        bool over = all || blocks_queued_ > block_limit_ || pieces_.size() > piece_limit_;
        if (front.kind == Piece::Kind::header) {
            // A header waits until its entry's data is all compressed, so that it goes out
            // complete and needs no seek back; past the limit it goes out to be patched later.
            std::optional<zip::EntryInfo> known = completed_entry(front);
            if (!known && !over)
                return;
            put_header(front, known);
        } else {
            if (!ready(front, over))
                return;
            put(front);
            if (front.kind == Piece::Kind::block)
                --blocks_queued_;
        }
        pieces_.pop_front();
    }
}

bool ZipWriter::ready(const Piece& piece, bool wait) {
    std::unique_lock lock(mutex_);
    if (!piece.ready) {
        if (!wait)
            return false;
        done_.wait(lock, [&] { return piece.ready; });
    }
    return true;
}

std::optional<zip::EntryInfo> ZipWriter::completed_entry(const Piece& header) {
    zip::EntryInfo e{header.name, 0, 0, 0, pos_};
    std::lock_guard lock(mutex_);
    for (std::size_t i = 1; i < pieces_.size(); ++i) {
        const Piece& p = *pieces_[i];
        if (p.kind == Piece::Kind::end)
            return e;
        if (!p.ready || p.error)
            return std::nullopt;
        add_block(e, p);
    }
    return std::nullopt;
}

void ZipWriter::add_block(zip::EntryInfo& e, const Piece& block) {
    e.crc =
        static_cast<std::uint32_t>(crc32_combine(e.crc, block.crc, static_cast<z_off_t>(block.in)));
    e.compressed += block.bytes.size();
    e.uncompressed += block.in;
}

void ZipWriter::put_header(Piece& header, const std::optional<zip::EntryInfo>& known) {
    out_entry_ = zip::EntryInfo{header.name, 0, 0, 0, pos_};
    header_complete_ = known.has_value();
    if (known) {
        std::string crc = zip::le32(known->crc);
        std::string sizes = zip::zip64_sizes(known->uncompressed, known->compressed);
        header.bytes.replace(zip::LOCAL_CRC_AT, crc.size(), crc);
        header.bytes.replace(zip::sizes_offset(header.name), sizes.size(), sizes);
    }
    file_.write(header.bytes.data(), header.bytes.size());
    pos_ += header.bytes.size();
}

void ZipWriter::put(Piece& piece) {
    if (piece.kind == Piece::Kind::block) {
        if (piece.error)
            std::rethrow_exception(piece.error);
        add_block(out_entry_, piece);
        file_.write(piece.bytes.data(), piece.bytes.size());
        pos_ += piece.bytes.size();
        return;
    }
    // The entry's end. Unless its header went out complete, seek back into it: CRC, then the
    // two ZIP64 sizes.
    const zip::EntryInfo& e = out_entry_;
    if (!header_complete_) {
        std::string crc = zip::le32(e.crc);
        std::string sizes = zip::zip64_sizes(e.uncompressed, e.compressed);
        file_.seek(e.offset + zip::LOCAL_CRC_AT);
        file_.write(crc.data(), crc.size());
        file_.seek(e.offset + zip::sizes_offset(e.name));
        file_.write(sizes.data(), sizes.size());
        file_.seek(pos_);
    }
    entries_.push_back(e);
}

std::uint64_t ZipWriter::finish() {
    if (open_)
        end_entry();
    drain(true);
    std::uint64_t cd_offset = pos_;
    std::string block;
    for (const auto& e : entries_) {
        block += zip::central_header(e);
        if (block.size() >= (1u << 20)) {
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
