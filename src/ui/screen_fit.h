#pragma once
// Top-level windows kept inside the usable part of their screen (the screen less the taskbar),
// whatever the display scale: a small laptop screen at 150 % leaves about 910 × 480 logical
// pixels, less than the windows would like.

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace brm::ui {

// `wanted` (a client size) shrunk so that, with `frame` around it, it fits into `area`.
QSize fit_size(const QSize& wanted, const QRect& area, const QMargins& frame);

// The top-left corner that puts a window whose frame is `frame_rect` inside `area`, moved as
// little as possible; a frame larger than the area keeps its left and top edges on the area's.
QPoint fit_position(const QRect& frame_rect, const QRect& area);

// What Windows 10 and 11 draw around a window, in logical pixels: a 31 px title bar and an
// 8 px resize border on the other sides (invisible, but it counts at the screen's edges).
QMargins typical_frame();

// The frame the window system draws around `window`: the real one once it is shown, before
// that a typical title bar and border (what Windows 10 and 11 draw), so a window that is yet
// to be shown is never sized under the taskbar.
QMargins frame_of(const QWidget* window);

// The usable area of the screen `window` is on (or will open on).
QRect usable_area(const QWidget* window);

// `content` itself when it is at most `max_height` tall; otherwise a frameless scroll area of
// that height holding it, as wide as the content and its vertical scroll bar. For the body of
// a fixed-size dialog whose buttons stay outside it.
QWidget* scroll_if_taller(QWidget* content, int max_height);

// Gives `window` the minimum size `minimum` and the size `wanted`, both shrunk to its screen's
// usable area, and moves its frame inside that area. A maximised or full-screen window only
// gets the minimum. Again once the window is shown (when the frame is known) and whenever it
// moves to another screen, until the window is destroyed.
void keep_on_screen(QWidget* window, const QSize& minimum, const QSize& wanted);

}  // namespace brm::ui
