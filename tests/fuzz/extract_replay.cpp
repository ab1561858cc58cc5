// Runs every file of the given corpus folders through the fuzzing entry function, so the
// committed corpus is checked in every ordinary test run. Exit status 0 when all pass; a
// finding aborts.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "extract_harness.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::size_t runs = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(argv[i])) {
            if (e.is_regular_file())
                files.push_back(e.path());
        }
        std::sort(files.begin(), files.end());
        for (const auto& p : files) {
            std::ifstream f(p, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
            brm::fuzz::extract_one(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                   bytes.size());
            ++runs;
        }
    }
    std::printf("%zu entradas del corpus sin hallazgos\n", runs);
    return runs > 0 ? 0 : 1;  // an empty or missing corpus is a broken setup, not a pass
}
