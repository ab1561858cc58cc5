#pragma once
// Comparing file names without regard to letter case, as Windows does, for the scripts the
// game's players write world names in (Latin, Greek, Cyrillic).

#include <cstddef>
#include <optional>
#include <string_view>

namespace brm::local {

// When `text` (UTF-8) begins with `prefix` (UTF-8) ignoring letter case, the number of bytes
// of `text` that the prefix spans; otherwise nullopt.
std::optional<std::size_t> match_prefix_ignoring_case(std::string_view text,
                                                      std::string_view prefix);

}  // namespace brm::local
