#include "store/inflate_stream.h"

#include <isa-l/igzip_lib.h>

namespace brm::local {

// Left uninitialised: the state is 85 KiB, and isal_inflate_init sets what it reads.
struct InflateStream::State {
    inflate_state s;
};

// Raw Deflate as ZIP stores it, no header or trailer read, with ISA-L keeping the CRC-32 of
// the output: computed on each piece while it is still in cache, with its carry-less
// multiplication, where a separate pass with zlib's crc32 took 5 % of unpacking small files.
constexpr std::uint32_t RAW_WITH_CRC = ISAL_GZIP_NO_HDR;

InflateStream::InflateStream() : state_(new State) {
    isal_inflate_init(&state_->s);
    state_->s.crc_flag = RAW_WITH_CRC;
}

void InflateStream::reset() {
    isal_inflate_reset(&state_->s);
    state_->s.crc_flag = RAW_WITH_CRC;
}

InflateStream::~InflateStream() = default;

void InflateStream::feed(const unsigned char* data, std::size_t n) {
    state_->s.next_in = const_cast<unsigned char*>(data);
    state_->s.avail_in = static_cast<std::uint32_t>(n);
}

std::size_t InflateStream::pending_input() const {
    return state_->s.avail_in;
}

std::ptrdiff_t InflateStream::inflate(unsigned char* out, std::size_t cap) {
    inflate_state& s = state_->s;
    s.next_out = out;
    s.avail_out = static_cast<std::uint32_t>(cap);
    int rc = isal_inflate(&s);
    if (rc < 0)
        return -1;
    return static_cast<std::ptrdiff_t>(cap - s.avail_out);
}

bool InflateStream::ended() const {
    // ISA-L sets this only once the last block is decompressed and all of it handed out.
    return state_->s.block_state == ISAL_BLOCK_FINISH;
}

std::uint64_t InflateStream::unused_input() const {
    // ISA-L reads ahead into a bit buffer; whole bytes left there were never part of the stream.
    return state_->s.avail_in + static_cast<std::uint64_t>(state_->s.read_in_length / 8);
}

std::uint32_t InflateStream::crc() const {
    return state_->s.crc;
}

InflateStream::Whole InflateStream::inflate_whole(const unsigned char* in, std::size_t n,
                                                  unsigned char* out, std::size_t cap) {
    inflate_state& s = state_->s;
    // Cheap (a few fields): nothing a broken earlier stream left behind may reach this one.
    isal_inflate_reset(&s);
    s.crc_flag = RAW_WITH_CRC;
    s.next_in = const_cast<unsigned char*>(in);
    s.avail_in = static_cast<std::uint32_t>(n);
    s.next_out = out;
    s.avail_out = static_cast<std::uint32_t>(cap);
    const int rc = isal_inflate_stateless(&s);
    Whole w;
    if (rc == ISAL_DECOMP_OK) {
        w.status = Whole::Status::ended;
        w.produced = cap - s.avail_out;
        // ISA-L gives back the whole bytes it had read ahead into its bit buffer.
        w.unused = s.avail_in;
        w.crc = s.crc;
    } else if (rc == ISAL_END_INPUT) {
        w.status = Whole::Status::truncated;
    } else if (rc == ISAL_OUT_OVERFLOW) {
        w.status = Whole::Status::overflow;
    }
    return w;
}

}  // namespace brm::local
