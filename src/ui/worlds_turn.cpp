#include "ui/worlds_turn.h"

#include <chrono>
#include <utility>

#include "core/errors.h"
#include "core/log.h"
#include "core/worlds_lock.h"
#include "ui/single_instance.h"

namespace brm::ui {
namespace {

// The lock while the session runs; its end is the window's cue to look at the worlds again.
class Turn {
public:
    explicit Turn(std::filesystem::path app_dir) : app_dir_(app_dir), lock_(std::move(app_dir)) {}
    ~Turn() {
        lock_.release();
        tell_window(app_dir_, WindowMessage::refresh);
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    config::WorldsLock& lock() { return lock_; }

private:
    std::filesystem::path app_dir_;
    config::WorldsLock lock_;
};

}  // namespace

flows::Flow<std::shared_ptr<void>> take_worlds_turn(std::filesystem::path app_dir) {
    auto turn = std::make_shared<Turn>(std::move(app_dir));
    bool held = false;
    try {
        held = turn->lock().try_acquire();
    } catch (const FsError& e) {
        // Better a session without the exclusion than no session at all.
        log::get("brm.gui")->warn("No se pudo tomar el bloqueo de los mundos: {}", e.what());
        co_return turn;
    }
    // Each wait is short, so the worker never outlives a closed window for long. The worker
    // shares the turn: a window closed meanwhile must not free the lock under it. Named, as g++
    // 12 mishandles a capturing temporary inside co_await.
    const auto wait_a_second = [turn] { return turn->lock().acquire(std::chrono::seconds(1)); };
    while (!held)
        held = co_await flows::work(wait_a_second, std::string(WAITING_FOR_WINDOW));
    co_return turn;
}

}  // namespace brm::ui
