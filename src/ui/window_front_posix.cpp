// Elsewhere the window system decides stacking: raising and activating is all a program may ask.
#include "ui/window_front.h"

namespace brm::ui::os {

void set_topmost(QWidget*, bool) {}

}  // namespace brm::ui::os
