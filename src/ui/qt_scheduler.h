#pragma once
// The Runner's scheduler in the program: zero-delay and delayed callbacks on the Qt event loop
// of the user-interface thread.

#include <QObject>

#include "sync/scheduler.h"

namespace brm::ui {

class QtScheduler final : public flows::Scheduler {
public:
    // Create it on the user-interface thread, which must run a Qt event loop (nested loops of
    // modal dialogs included) for the callbacks to run.
    QtScheduler() = default;
    // Callbacks not yet run are dropped with it.
    ~QtScheduler() override = default;

    // QTimer::singleShot on the user-interface thread; a negative delay counts as 0.
    void post(int delay_ms, std::function<void()> fn) override;

private:
    // Context of every timer: destroying it cancels the ones still waiting.
    QObject context_;
};

}  // namespace brm::ui
