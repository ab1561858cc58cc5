#pragma once
// Client version texts and their comparison.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brm {

// The client's own version.
inline constexpr std::string_view VERSION = "1.5.0";

// The integers of the first three runs of decimal digits of `text`, in order ("1.10.0" gives
// 1, 10, 0; "1.5.0.7" gives 1, 5, 0). A text without digits, or an absent one, gives {0}.
// A run too long for 64 bits saturates at UINT64_MAX, so it still compares as very large.
std::vector<std::uint64_t> parse_version(std::optional<std::string_view> text);

// True when `candidate` is present, non-empty and its parsed sequence is greater than that of
// `current`; sequences compare element by element, a proper prefix being the smaller.
bool is_newer(std::optional<std::string_view> candidate, std::string_view current = VERSION);

}  // namespace brm
