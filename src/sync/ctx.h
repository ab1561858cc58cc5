#pragma once
// What every flow is given: the settings, the sync state, the server client and the dialogs of
// one window. A Ctx only refers to them; the window that builds it owns them and outlives the
// flow.

#include <functional>

#include "core/config.h"
#include "server/api.h"
#include "sync/dialogs.h"

namespace brm::flows {

struct Ctx {
    config::Config& cfg;
    config::State& state;
    api::Api& api;
    Dialogs& ui;
    // Told true just before the game starts and false once it has closed or failed to start.
    std::function<void(bool)> on_game = [](bool) {};
    // Shows what installing `version` of `world` would change, returning once that view has
    // closed (user-interface thread). Empty where the window has no such view.
    std::function<void(const api::World& world, const api::Version& version)> show_changes = {};
    // Takes the worlds turn (the lock that one process of the application folder holds while it
    // changes the worlds or the sync state) for the rest of the flow, before a write that a
    // flow which otherwise only reads would make (the refresh's adoption). False when another
    // process holds it. Once it returned true, `state` holds the file's current content. Runs
    // on a worker thread. The default is for a caller that holds the turn already.
    std::function<bool()> take_turn = [] { return true; };
};

}  // namespace brm::flows
