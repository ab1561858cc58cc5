#pragma once
// The one entry function shared by the libFuzzer target and the corpus replay: unpacks the
// bytes as an archive into a fresh folder of a private sandbox and aborts when anything was
// written outside that folder, or when an error other than ArchiveError or FsError escapes.

#include <cstddef>
#include <cstdint>

namespace brm::fuzz {

int extract_one(const std::uint8_t* data, std::size_t size);

}  // namespace brm::fuzz
