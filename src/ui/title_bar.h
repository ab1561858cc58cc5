#pragma once
// The title bars' colours: one implementation per OS (title_bar_posix.cpp,
// title_bar_windows.cpp, picked in CMake).

#include <optional>

class QApplication;
class QWidget;

namespace brm::ui::os {

// Watches top-level windows as they appear and asks the system for a dark title bar. Does nothing
// where the platform has no such request.
void use_dark_title_bars(QApplication& app);

// What the system answered when the top-level `window` last asked for a dark title bar (an
// HRESULT on Windows); absent when it never asked (a child widget, a window not shown yet, a
// platform without the request). Kept on the window because not every system can be asked
// back (Wine keeps no such attribute). UI thread only.
std::optional<long> dark_title_bar_result(const QWidget* window);

}  // namespace brm::ui::os
