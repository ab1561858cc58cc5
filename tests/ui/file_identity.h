#pragma once
// Which file a path names, so a test tells a file rewritten (replaced by a new one) from one
// left alone: the inode on POSIX, the file index on Windows (file_identity_{posix,windows}.cpp).

#include <cstdint>
#include <filesystem>

namespace brm::test {

// The identity of the file at `path`; 0 when there is none.
std::uint64_t file_identity(const std::filesystem::path& path);

}  // namespace brm::test
