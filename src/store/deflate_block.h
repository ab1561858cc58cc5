#pragma once
// One block of a raw Deflate stream compressed on its own, so that the blocks of an entry can be
// compressed on several cores and joined: each block is primed with the 32 KiB of input before
// it, every block but the last ends on a byte boundary (an empty stored block), and only the
// last one closes the stream. The result depends on the bytes alone, never on the thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace brm::local {

// Deflate's window: the most input a block can refer back to.
inline constexpr std::size_t DEFLATE_WINDOW = 32 * 1024;

// The compressed form of `in` at `level`, primed with `dict` (at most DEFLATE_WINDOW bytes, the
// input just before `in`; empty for an entry's first block). `last` closes the stream.
// Throws std::bad_alloc when zlib cannot get its memory.
std::string deflate_block(std::string_view in, std::string_view dict, int level, bool last);

}  // namespace brm::local
