#pragma once
// The operator's commands on a server's data: users, tokens, worlds, client releases and the
// check of stored archives. The same commands run in the serving process (asked through its
// control socket) and, while no server runs, on the data folder directly.

#include <string>
#include <vector>

#include "devserver/devserver.h"

namespace brm::server_admin {

// What a command printed for the operator and its exit status (0 done, 1 failed, 2 usage).
struct Outcome {
    int status = 0;
    std::string out;
};

// Runs one command, e.g. {"usuario", "agregar", "Ana"}, on `server`. Never throws: a failure
// is an Outcome with status 1 and its Spanish message.
Outcome run(devserver::Server& server, const std::vector<std::string>& args);

// The lines of --help that list the commands.
std::string commands_help();

}  // namespace brm::server_admin
