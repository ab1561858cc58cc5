#include <isa-l/crc.h>
#include <libdeflate.h>

#include <new>

#include "store/inflate_whole.h"

namespace brm::local {

struct WholeInflater::State {
    libdeflate_decompressor* d = nullptr;
    // Made on the first stream that fails, which libdeflate only calls bad data.
    std::unique_ptr<InflateStream> judge;
    ~State() { libdeflate_free_decompressor(d); }
};

WholeInflater::WholeInflater() : state_(std::make_unique<State>()) {
    state_->d = libdeflate_alloc_decompressor();
    if (state_->d == nullptr)
        throw std::bad_alloc();
}

WholeInflater::~WholeInflater() = default;

InflateStream::Whole WholeInflater::inflate(const unsigned char* in, std::size_t n,
                                            unsigned char* out, std::size_t cap) {
    std::size_t taken = 0, produced = 0;
    const libdeflate_result rc =
        libdeflate_deflate_decompress_ex(state_->d, in, n, out, cap, &taken, &produced);
    if (rc != LIBDEFLATE_SUCCESS) {
        // Broken, cut short or too long: ISA-L decodes it again to say which, as the reader's
        // streaming path would. Rare, so its cost does not matter.
        if (!state_->judge)
            state_->judge = std::make_unique<InflateStream>();
        return state_->judge->inflate_whole(in, n, out, cap);
    }
    InflateStream::Whole w;
    w.status = InflateStream::Whole::Status::ended;
    w.produced = produced;
    // libdeflate counts the byte that holds the stream's last bits as taken, as ISA-L does.
    w.unused = n - taken;
    w.crc = crc32_gzip_refl(0, out, produced);
    return w;
}

}  // namespace brm::local
