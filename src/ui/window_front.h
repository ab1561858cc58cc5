#pragma once
// Bringing a window to the front, also over other programs' windows, without leaving it above
// them. The window system's part has one implementation per OS (window_front_posix.cpp,
// window_front_windows.cpp, picked in CMake).

class QWidget;

namespace brm::ui {

// How long a window brought to the front stays above other programs' windows.
inline constexpr int FRONT_PULSE_MS = 400;

// Shows `window` again in its normal state when it is minimised or hidden, raises and activates
// it, and makes it an always-on-top window for FRONT_PULSE_MS (on Windows; elsewhere raising is
// what the window system allows). The pending reset dies with the window. Null is ignored; any
// failure is swallowed. UI thread only.
void bring_to_front(QWidget* window);

namespace os {
// Makes the shown top-level `window` always-on-top or an ordinary window again through the
// window system itself, never by changing Qt's window flags (Qt would recreate the window).
// Does nothing where the platform offers no such call.
void set_topmost(QWidget* window, bool topmost);
}  // namespace os

}  // namespace brm::ui
