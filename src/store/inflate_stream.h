#pragma once
// Raw Deflate decompression on Intel's ISA-L, which inflates about 1.6 times as fast as zlib on
// world data. Streams with flat memory: input and output in caller-sized pieces.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace brm::local {

class InflateStream {
public:
    InflateStream();
    ~InflateStream();
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;

    // Starts a new stream, keeping the memory of the last one.
    void reset();
    // Hands the next `n` compressed bytes in; the previous ones must all be taken.
    void feed(const unsigned char* data, std::size_t n);
    // Compressed bytes handed in and not yet taken.
    std::size_t pending_input() const;
    // Decompresses into `out` (up to `cap` bytes) and returns how many were produced, or -1
    // for broken data (an invalid block, symbol or distance).
    std::ptrdiff_t inflate(unsigned char* out, std::size_t cap);
    // True once the stream's last block has been decompressed and all of it handed out.
    bool ended() const;
    // Compressed bytes handed in but not part of the stream (only meaningful once ended).
    std::uint64_t unused_input() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace brm::local
