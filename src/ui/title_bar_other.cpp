// Elsewhere the window manager draws the title bar in its own colours.
#ifndef _WIN32

#include "ui/app_shell.h"

namespace brm::ui::os {

void use_dark_title_bars(QApplication&) {}

}  // namespace brm::ui::os

#endif
