#pragma once
// The executable's body: the Qt application that the system's token store needs, the
// arguments as Qt reads them, the terminals, and run_main().

#include <functional>

namespace brm::cli {

// Runs `brasmere` and returns its exit status. `game_running` tells whether the game runs now.
int program(int argc, char** argv, std::function<bool()> game_running);

}  // namespace brm::cli
