#include "ui/window_front.h"

#include <QTimer>
#include <QWidget>

namespace brm::ui {

void bring_to_front(QWidget* window) {
    if (!window)
        return;
    try {
        QWidget* top = window->window();
        if (top->isMinimized() || top->isHidden())
            top->showNormal();
        top->raise();
        top->activateWindow();
        os::set_topmost(top, true);
        // The timer's context is the window: closing and deleting it cancels the reset.
        QTimer::singleShot(FRONT_PULSE_MS, top, [top] { os::set_topmost(top, false); });
    } catch (...) {
        // A window that went away meanwhile is not worth an error.
    }
}

}  // namespace brm::ui
