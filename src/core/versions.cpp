#include "core/versions.h"

#include <algorithm>
#include <limits>

namespace brm {

std::vector<std::uint64_t> parse_version(std::optional<std::string_view> text) {
    std::vector<std::uint64_t> parts;
    if (text) {
        constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
        std::size_t i = 0;
        const std::string_view t = *text;
        while (i < t.size() && parts.size() < 3) {
            if (t[i] < '0' || t[i] > '9') {
                ++i;
                continue;
            }
            std::uint64_t value = 0;
            for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
                const std::uint64_t digit = static_cast<std::uint64_t>(t[i] - '0');
                value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
            }
            parts.push_back(value);
        }
    }
    if (parts.empty())
        parts.push_back(0);
    return parts;
}

bool is_newer(std::optional<std::string_view> candidate, std::string_view current) {
    if (!candidate || candidate->empty())
        return false;
    const auto a = parse_version(candidate);
    const auto b = parse_version(current);
    return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
}

}  // namespace brm
