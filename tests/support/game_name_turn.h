#pragma once
// The machine-wide turn at the game's names, for tests that run a stand-in under a name the
// client looks for ("valheim.exe", "valheim.x86_64").

#include <chrono>
#include <optional>

#include "core/file_lock.h"

namespace brm::test {

// The client looks for the game among all processes of its user, so a test that runs the
// stand-in under one of the game's names holds this while it does. The CTest resource lock
// valheim_exe orders the tests of one run; this one also orders the runs of several build
// folders on one machine. In a PID namespace of its own (own_pids.sh says so in
// BRM_TEST_OWN_PIDS) no other process can see the test's game or show it one, and this takes
// nothing. Waits up to `timeout`; fails the test when it cannot get it.
class GameNameTurn {
public:
    explicit GameNameTurn(std::chrono::milliseconds timeout = std::chrono::minutes(5));

private:
    std::optional<config::FileLock> lock_;
};

}  // namespace brm::test
