#pragma once
// Raw Deflate decompression on Intel's ISA-L, which inflates about 1.6 times as fast as zlib on
// world data, with the CRC-32 of the output computed inside it. Streams with flat memory (input
// and output in caller-sized pieces), or decompresses a whole small stream in one call.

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
    // The CRC-32 (as ZIP and gzip use it) of all the output handed out since the last reset.
    std::uint32_t crc() const;

    // The outcome of inflate_whole.
    struct Whole {
        enum class Status {
            ended,      // the stream ended within the input
            broken,     // an invalid block, symbol or distance
            truncated,  // the input ended before the stream did
            overflow,   // the stream makes more than `cap` bytes
        };
        Status status = Status::broken;
        std::size_t produced = 0;  // output bytes, when ended
        std::size_t unused = 0;    // input bytes after the stream's end, when ended
        std::uint32_t crc = 0;     // CRC-32 of the output, when ended
    };
    // Decompresses one whole stream, all `n` bytes of it in `in`, into `out` (room for `cap`
    // bytes) in a single call: no staging of the output in the stream's own buffer, as the
    // piecewise inflate does for its first 64 KiB. Leaves the stream to be reset before the
    // piecewise calls are used again.
    Whole inflate_whole(const unsigned char* in, std::size_t n, unsigned char* out,
                        std::size_t cap);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace brm::local
