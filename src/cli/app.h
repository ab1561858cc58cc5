#pragma once
// The whole of `brasmere`: the command line, the log, the settings and the subcommand.

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "core/credential_store.h"

namespace brm::cli {

// The program's streams and whether they are terminals.
struct Io {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    bool in_terminal = false;   // questions can be asked
    bool err_terminal = false;  // the progress line is drawn
};

// What the program takes from its platform.
struct Platform {
    // The token store of the application folder (the system's, as the windows use it).
    std::function<std::shared_ptr<config::CredentialStore>(const std::filesystem::path& app_dir)>
        make_store;
    // Whether the game runs now.
    std::function<bool()> game_running;
};

// Runs `brasmere` with `args` (after the program name) and returns the exit status (see
// EXIT_TABLE). A bad command line prints the usage line and the reason on `err` and returns 2
// before any file is touched; -h/--help prints the help on `out`. Otherwise creates the
// application folder, opens the log, writes the start line "brasmere {VERSION} {arguments}"
// on logger "brm", loads the settings and the sync state and runs the subcommand. A failure is
// printed on `err` as the windows show it ("⚠ {title}", then the message) and logged on
// "brm.cli"; the token is never printed or logged.
int run_main(const std::vector<std::string>& args, Io io, const Platform& platform);

}  // namespace brm::cli
