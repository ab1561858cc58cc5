// Stand-in for the client's entry point: an ordinary main, as Qt's WinMain calls it, that
// writes the arguments the executable hands to start-up (brm::app::arguments) into "args.txt"
// in its working folder, one per line, UTF-8.
#include <fstream>

#include "app/platform.h"

int main(int argc, char** argv) {
    std::ofstream out("args.txt", std::ios::binary);
    for (const auto& arg : brm::app::arguments(argc, argv))
        out << arg << "\n";
    return 0;
}
