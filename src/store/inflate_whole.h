#pragma once
// Decompresses one whole raw Deflate stream held in memory into a buffer with room for all of its
// output, in one call, with the CRC-32 of that output: the reader's path for the entries that fit
// its buffers, nearly every file of a folder world. Two builds of this interface, picked in CMake
// with the archive writer's compressor: libdeflate's decompressor where the build has libdeflate
// (about a fifth faster than ISA-L's on such entries), ISA-L's elsewhere. A stream that fails is
// judged by ISA-L in both, so both tell the same faults apart the same way.

#include <cstddef>
#include <memory>

#include "store/inflate_stream.h"

namespace brm::local {

class WholeInflater {
public:
    WholeInflater();
    ~WholeInflater();
    WholeInflater(const WholeInflater&) = delete;
    WholeInflater& operator=(const WholeInflater&) = delete;

    // Decompresses the stream that is all `n` bytes of `in` into `out` (room for `cap` bytes);
    // the outcome as InflateStream::inflate_whole gives it.
    InflateStream::Whole inflate(const unsigned char* in, std::size_t n, unsigned char* out,
                                 std::size_t cap);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace brm::local
