#include "core/text.h"

#include <optional>

namespace brm {

namespace {

bool blank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The code point of the UTF-8 sequence of `len` bytes at the start of `s`, when `s` starts
// with one of 2 or 3 bytes (every space beyond ASCII is in that range).
std::optional<char32_t> leading_point(std::string_view s, std::size_t& len) {
    const auto b = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    if (s.empty())
        return std::nullopt;
    if ((b(0) & 0xE0) == 0xC0 && cont(1)) {
        len = 2;
        return static_cast<char32_t>(((b(0) & 0x1F) << 6) | (b(1) & 0x3F));
    }
    if ((b(0) & 0xF0) == 0xE0 && cont(1) && cont(2)) {
        len = 3;
        return static_cast<char32_t>(((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F));
    }
    return std::nullopt;
}

bool unicode_blank(char32_t c) {
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200B) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// The length of the blank that `s` starts with (ASCII or Unicode), 0 when none.
std::size_t blank_at_front(std::string_view s) {
    if (s.empty())
        return 0;
    if (blank(s.front()))
        return 1;
    std::size_t len = 0;
    auto c = leading_point(s, len);
    return c && unicode_blank(*c) ? len : 0;
}

// The length of the blank that `s` ends with, 0 when none.
std::size_t blank_at_back(std::string_view s) {
    if (s.empty())
        return 0;
    if (blank(s.back()))
        return 1;
    for (std::size_t len = 2; len <= 3 && len <= s.size(); ++len) {
        std::size_t got = 0;
        auto c = leading_point(s.substr(s.size() - len), got);
        if (c && got == len)
            return unicode_blank(*c) ? len : 0;
    }
    return 0;
}

}  // namespace

std::string trim_pasted(std::string_view s) {
    while (std::size_t n = blank_at_front(s))
        s.remove_prefix(n);
    while (std::size_t n = blank_at_back(s))
        s.remove_suffix(n);
    return std::string(s);
}

std::string trim(std::string_view s) {
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return std::string(s);
}

std::string ascii_lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

std::string ascii_upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

}  // namespace brm
