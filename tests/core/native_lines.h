#pragma once
// Expected file texts are written with '\n'; the client's files use the platform's line ends.

#include <string>

namespace brm::test {

inline std::string native_lines(const std::string& text) {
#ifdef _WIN32
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
#else
    return text;
#endif
}

}  // namespace brm::test
