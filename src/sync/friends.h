#pragma once
// Who started or stopped playing between two answers of the sessions call, and what the player
// is told about it. Pure: the window polls and notifies.

#include <string>
#include <vector>

#include "server/api.h"

namespace brm::flows {

// One player whose session appeared (`started`) or went away.
struct SessionChange {
    std::string name;
    bool started = false;
};

// The changes from the sessions `before` to `after`, by each session's `name`: first those who
// stopped, in the order of `before`, then those who started, in the order of `after`. The
// player `me` is left out (the window shows their own session), and so are sessions without a
// name. A name listed twice counts once.
std::vector<SessionChange> session_changes(const std::vector<api::Session>& before,
                                           const std::vector<api::Session>& after,
                                           const std::string& me);

// The notification of a change: title "Brasmere", text "{name} empezó a jugar" or
// "{name} dejó de jugar".
std::string session_change_text(const SessionChange& change);

}  // namespace brm::flows
