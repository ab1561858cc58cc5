#pragma once
// The title bars' colours: one implementation per OS (title_bar_posix.cpp,
// title_bar_windows.cpp, picked in CMake).

class QApplication;

namespace brm::ui::os {

// Watches top-level windows as they appear and asks the system for a dark title bar. Does nothing
// where the platform has no such request.
void use_dark_title_bars(QApplication& app);

}  // namespace brm::ui::os
