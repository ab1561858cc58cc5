#include "ui/qt_scheduler.h"

#include <QTimer>

#include <algorithm>
#include <utility>

namespace brm::ui {

void QtScheduler::post(int delay_ms, std::function<void()> fn) {
    // Qt::PreciseTimer: the 60 ms poll should not drift by a coarse timer's 5%.
    QTimer::singleShot(std::max(delay_ms, 0), Qt::PreciseTimer, &context_, std::move(fn));
}

}  // namespace brm::ui
