#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fake_game.h"
#include "windows/cross/utf8.h"

namespace brm::fake_game {

std::string open_descriptors() {
    return {};
}

std::string own_session() {
    return "n/a";
}

std::string utf8(const std::filesystem::path& path) {
    return wintest::utf8(path.native());
}

// Windows names a process by its executable's file, which no running copy can change; no test
// of the Windows build hands the game over.
int hand_over(const std::string&, const std::string&, int) {
    std::fputs("fake_game: --handover no existe en Windows\n", stderr);
    return 125;
}

}  // namespace brm::fake_game

// The wide arguments, as Windows hands them, UTF-8 from here on.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(brm::wintest::utf8(argv[i]));
    return brm::fake_game::run(args);
}
