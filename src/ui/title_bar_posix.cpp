// Elsewhere the window manager draws the title bar in its own colours.
#include <QApplication>

#include "ui/title_bar.h"

namespace brm::ui::os {

void use_dark_title_bars(QApplication&) {}

std::optional<long> dark_title_bar_result(const QWidget*) {
    return std::nullopt;
}

}  // namespace brm::ui::os
