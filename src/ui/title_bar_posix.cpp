// Elsewhere the window manager draws the title bar in its own colours.
#include <QApplication>

#include "ui/title_bar.h"

namespace brm::ui::os {

void use_dark_title_bars(QApplication&) {}

}  // namespace brm::ui::os
