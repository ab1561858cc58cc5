// `brasmere`: the client's command line, for scripts and for players without a desktop.

#include "cli/program.h"
#include "game/valheim.h"

int main(int argc, char** argv) {
    return brm::cli::program(argc, argv, [] { return brm::valheim::is_running(); });
}
