#pragma once
// Bytes that do not compress, so that an archive of them is about as large as they are.

#include <cstddef>
#include <random>
#include <string>

namespace brm::test {

// `n` pseudo-random bytes; the same `seed` gives the same bytes on every run.
inline std::string noise(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen());
    return s;
}

}  // namespace brm::test
