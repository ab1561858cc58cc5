// Always-on-top through the Win32 API on the existing window handle.
// Built by the MinGW build of the project (tests/windows), with Qt from scripts/windows-deps.
#include <windows.h>

#include <QWidget>

#include "ui/window_front.h"

namespace brm::ui::os {

void set_topmost(QWidget* window, bool topmost) {
    auto hwnd = reinterpret_cast<HWND>(window->winId());
    if (!hwnd)
        return;
    if (topmost)
        ShowWindow(hwnd, IsIconic(hwnd) ? SW_RESTORE : SW_SHOW);
    SetWindowPos(hwnd, topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    if (topmost)
        SetForegroundWindow(hwnd);
}

}  // namespace brm::ui::os
