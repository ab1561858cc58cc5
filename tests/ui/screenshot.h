#pragma once
// Pictures of windows as the player sees them, written as PNG files: build/screenshots/ at the
// normal scale, build/screenshots/150/ under QT_SCALE_FACTOR=1.5 (the folder names the scale).

#include <QImage>
#include <QList>
#include <QString>

#include <functional>
#include <string>

#include <gtest/gtest.h>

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

// One picture of a screenshot suite: the file's name and how to take the picture.
struct Shot {
    const char* name;
    std::function<QImage()> take;
};

// Takes `shot` and writes it with save_shot(); fails the current test when no picture came.
void write_shot(const Shot& shot);

// The test's name for `shot`: its name with "_" for every "-".
std::string shot_test_name(const Shot& shot);

}  // namespace brm::test

// The parameterised suite `suite`: one test "Written" a shot of the array `shots`, named after
// the shot, that writes its picture.
#define BRM_SCREENSHOT_SUITE(suite, shots)                                        \
    class suite : public ::testing::TestWithParam<::brm::test::Shot> {};          \
    TEST_P(suite, Written) { ::brm::test::write_shot(GetParam()); }               \
    INSTANTIATE_TEST_SUITE_P(All, suite, ::testing::ValuesIn(shots),              \
                             [](const auto& info) { return ::brm::test::shot_test_name(info.param); })
