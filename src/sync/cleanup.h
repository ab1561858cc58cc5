#pragma once
// Removing a flow's temporary folder without holding up the user-interface thread: freeing a
// world-sized archive takes the file system a noticeable time (about 180 ms for 1 GiB here),
// and a flow's locals end on that thread. The drivers wait for every removal started while a
// flow ran before they report its end (the Runner without blocking, before its callbacks;
// run_sync before it returns), so a flow that has ended has left nothing behind.

#include <filesystem>

namespace brm::flows {

// Removes the temporary folder `dir` (local::remove_temp_folder: its lock, then everything in
// it) when it goes out of scope, on a thread of its own, ignoring every error. An empty path
// removes nothing.
class RemoveOnExit {
public:
    explicit RemoveOnExit(std::filesystem::path dir) : dir_(std::move(dir)) {}
    ~RemoveOnExit();
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;

private:
    std::filesystem::path dir_;
};

// Whether a removal started by a RemoveOnExit is still running. Thread-safe.
bool removals_pending();

// Waits until no removal is running. Thread-safe; blocks the caller.
void wait_for_removals();

}  // namespace brm::flows
