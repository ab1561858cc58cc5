#include "devserver/program_support.h"

#include <charconv>
#include <system_error>

namespace brm::devserver {

std::optional<long long> whole_number(const std::string& text, long long low, long long high) {
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || value < low || value > high)
        return std::nullopt;
    return value;
}

}  // namespace brm::devserver
