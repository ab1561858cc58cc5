#pragma once
// One block of a raw Deflate stream compressed on its own, so that the blocks of an entry can be
// compressed on several cores and joined: every block but the last ends on a byte boundary and
// leaves the stream open, and only the last one closes it. The result depends on the bytes
// alone, never on the thread. Two builds of this interface, picked in CMake: libdeflate where the
// build finds it (faster, and its blocks are not primed with the bytes before them), zlib
// elsewhere.

#include <cstddef>
#include <string>
#include <string_view>

namespace brm::local {

// Deflate's window: the most input a block can refer back to.
inline constexpr std::size_t DEFLATE_WINDOW = 32 * 1024;

// The input of one block in this build; fixed, since block boundaries shape the output.
extern const std::size_t DEFLATE_BLOCK;
// Whether this build's blocks refer back into the input before them (`dict` below); when false
// every block is compressed alone and `dict` is never read.
extern const bool DEFLATE_PRIMED;

// The compressed form of `in` at this build's level; primed with `dict` where DEFLATE_PRIMED (at
// most DEFLATE_WINDOW bytes, the input just before `in`; empty for an entry's first block).
// `last` closes the stream. `whole` says that `in` is all of an entry (its only block, so `last`
// as well): a build may pick its level by the entry's size then, and the result depends on the
// bytes and that flag alone. Over a world's entries the output is about as tight as zlib's
// level 6. Throws std::bad_alloc when the compressor cannot get its memory.
std::string deflate_block(std::string_view in, std::string_view dict, bool last, bool whole);

}  // namespace brm::local
