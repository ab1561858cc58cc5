#pragma once
// Pictures of windows as the player sees them, written as PNG files: build/screenshots/ at the
// normal scale, build/screenshots/150/ under QT_SCALE_FACTOR=1.5 (the folder names the scale).

#include <QImage>
#include <QList>
#include <QString>

#include <functional>

class QWidget;

namespace brm::test {

// The folder the pictures of this run go to (created): BRM_SCREENSHOTS_DIR, else the build's
// "screenshots" folder, with a subfolder "{percent}" when the screen is scaled.
QString screenshot_dir();

// Writes `image` as "{name}.png" into screenshot_dir(); returns the file's path.
QString save_shot(const QString& name, const QImage& image);

// `window` (shown, laid out and painted first) as it stands on screen.
QImage picture(QWidget* window);

// These windows as they stand on screen, painted in order (the last on top) over a dark
// desktop with a margin around them, each with a thin frame.
QImage compose(const QList<QWidget*>& windows);

// The modal dialog titled `title` that `open` opens: `take` returns its picture (acting on it
// first if it likes), then the dialog is closed and `open` comes back.
QImage modal_picture(const QString& title, const std::function<void()>& open,
                     const std::function<QImage(QWidget* dialog)>& take = picture);

}  // namespace brm::test
