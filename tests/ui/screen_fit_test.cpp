// The windows on the screen this run has: a full-HD screen, or a 1366 × 768 laptop at 100 %,
// 125 % and 150 % (see CMakeLists.txt for the runs). Measured from the real windows: each fits
// the screen's usable area, its smallest width is the look's 860 px wherever the screen allows
// it, and no button is ever narrower than its label, however narrow the window.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include <iostream>

#include "store/backups.h"
#include "ui/restore_dialog.h"
#include "ui/screen_fit.h"
#include "window_env.h"

namespace brm::ui {
namespace {

using test::V1;

TEST(ScreenFit, SizesShrinkAndFramesMoveIntoTheUsableArea) {
    // A 1366 × 768 laptop at 150 %: 910 × 512 logical pixels, 32 of them taken by the taskbar.
    const QRect laptop(0, 0, 910, 480);
    const QMargins frame(8, 31, 8, 8);
    struct SizeCase {
        const char* what;
        QSize wanted;
        QRect area;
        QMargins frame;
        QSize fitted;
    } sizes[] = {
        {"fits as it is", {860, 400}, laptop, frame, {860, 400}},
        {"the frame counts", {1020, 580}, laptop, frame, {894, 441}},
        {"no frame", {1020, 580}, laptop, {}, {910, 480}},
        {"a large screen changes nothing", {1020, 580}, {0, 0, 1920, 1040}, frame, {1020, 580}},
    };
    for (const auto& c : sizes)
        EXPECT_EQ(fit_size(c.wanted, c.area, c.frame), c.fitted) << c.what;

    struct PlaceCase {
        const char* what;
        QRect frame_rect;
        QRect area;
        QPoint to;
    } places[] = {
        {"inside stays", {40, 30, 600, 400}, laptop, {40, 30}},
        {"under the taskbar moves up", {40, 120, 600, 400}, laptop, {40, 80}},
        {"past the right edge moves left", {500, 0, 600, 400}, laptop, {310, 0}},
        {"larger than the area keeps the top-left corner", {-20, -10, 1200, 600}, laptop, {0, 0}},
        {"a second screen left of the first",
         {-900, 700, 600, 400},
         {-1920, 0, 1920, 1040},
         {-900, 640}},
    };
    for (const auto& c : places)
        EXPECT_EQ(fit_position(c.frame_rect, c.area), c.to) << c.what;
}

QRect usable() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

int scale_percent() {
    return qRound(qApp->devicePixelRatio() * 100);
}

// Every shown button of `window` at least as wide and tall as its size hint, inside the window,
// and overlapping no other button.
void expect_buttons_whole(QWidget* window, const char* where) {
    QList<QPushButton*> shown;
    for (auto* b : window->findChildren<QPushButton*>())
        if (b->isVisibleTo(window))
            shown << b;
    ASSERT_FALSE(shown.isEmpty()) << where;
    for (auto* b : shown) {
        const QRect r(b->mapTo(window, QPoint()), b->size());
        SCOPED_TRACE(std::string(where) + ": " + b->text().toStdString());
        EXPECT_GE(b->width(), b->sizeHint().width());
        EXPECT_GE(b->height(), b->sizeHint().height());
        EXPECT_TRUE(window->rect().contains(r)) << "fuera de la ventana";
        for (auto* other : shown) {
            if (other != b) {
                EXPECT_FALSE(r.intersects(QRect(other->mapTo(window, QPoint()), other->size())))
                    << "encima de " << other->text().toStdString();
            }
        }
    }
}

// `slack`: the window system's own geometry (a maximised window) is rounded from device
// pixels, which at 125 % gives one logical pixel more than the screen's rounded area.
void expect_inside_screen(QWidget* window, const char* where, int slack = 0) {
    // Windows puts a maximised window's sizing borders beyond the work area, so there its
    // frame is larger than the screen by design; what the player sees, the rest, must fit.
    const QRect seen = window->isMaximized() ? window->geometry() : window->frameGeometry();
    EXPECT_TRUE(usable().adjusted(0, 0, slack, slack).contains(seen))
        << where << ": " << seen.x() << "," << seen.y() << " " << seen.width() << "x"
        << seen.height() << " en " << usable().width() << "x" << usable().height();
    if (window->isMaximized())
        return;
    // Where the platform draws no title bar (offscreen), it would still fit in Windows' frame,
    // on any screen that has room for the look's smallest window in it (the offscreen
    // default screen, 800 px wide, has not: there the window takes what the platform's own
    // frame leaves).
    const QMargins windows = typical_frame();
    if (frame_of(window).top() < windows.top() &&
        usable().width() >= MIN_WIDTH + windows.left() + windows.right()) {
        const QSize outer = window->size().grownBy(typical_frame());
        EXPECT_LE(outer.width(), usable().width()) << where << ": con el marco de Windows";
        EXPECT_LE(outer.height(), usable().height()) << where << ": con el marco de Windows";
    }
}

// The action row never covers the table above it nor the lines below it.
void expect_rows_apart(MainWindow& w) {
    const int table_bottom = w.tree()->mapTo(&w, QPoint(0, w.tree()->height())).y();
    int row_bottom = 0;
    for (const char* key : {"play", "steam", "folder"}) {
        auto* b = w.button(key);
        EXPECT_GE(b->mapTo(&w, QPoint()).y(), table_bottom) << key;
        row_bottom = std::max(row_bottom, b->mapTo(&w, QPoint(0, b->height())).y());
    }
    for (auto* label : w.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&w) && label->mapTo(&w, QPoint()).y() > table_bottom) {
            EXPECT_GE(label->mapTo(&w, QPoint()).y(), row_bottom) << label->text().toStdString();
        }
    }
}

class OnThisScreen : public ::testing::Test {
protected:
    OnThisScreen() {
        env.flows.add_world("Midgard", V1, "20240501_181500");
        env.flows.write_world("Midgard", V1);
        local::backup(env.cfg, "Midgard");
        env.flows.add_world("Jotunheim", V1, "20240502_101500");
    }
    test::WindowEnv env;
};

TEST_F(OnThisScreen, TheMainWindowFitsAndItsRowNeverClipsALabel) {
    auto w = env.open_refreshed();
    ASSERT_TRUE(test::WindowEnv::idle(*w));
    expect_inside_screen(w.get(), "al abrir");
    // The look's smallest width wherever the screen leaves room for it (a window system that
    // draws no frame leaves the whole width).
    const QMargins frame = frame_of(w.get());
    const int room = usable().width() - frame.left() - frame.right();
    EXPECT_EQ(w->minimumWidth(), std::min(MIN_WIDTH, room));
    EXPECT_LE(w->minimumHeight(), usable().height() - frame.top() - frame.bottom());
    std::cout << "[ medida  ] " << scale_percent() << " % en " << usable().width() << "x"
              << usable().height() << ": abre con " << w->width() << "x" << w->height() << " px, mínimo "
              << w->minimumWidth() << "x" << w->minimumHeight() << " px\n";

    // At its smallest the row takes two lines, every label whole.
    w->resize(w->minimumSize());
    QTest::qWait(0);
    QApplication::processEvents();
    EXPECT_EQ(w->width(), w->minimumWidth());
    expect_buttons_whole(w.get(), "mínima");
    expect_rows_apart(*w);
    EXPECT_GT(w->button("folder")->y(), w->button("play")->y()) << "el grupo derecho baja";
    EXPECT_EQ(w->button("steam")->mapTo(w.get(), QPoint(w->button("steam")->width(), 0)).x(),
              w->tree()->mapTo(w.get(), QPoint(w->tree()->width(), 0)).x())
        << "el grupo derecho termina en el borde derecho";

    // Maximised it is the usable area, not wider.
    w->showMaximized();
    ASSERT_TRUE(test::spin_until([&] { return w->isMaximized(); }, 2000));
    QApplication::processEvents();
    expect_inside_screen(w.get(), "maximizada", 1);
    expect_buttons_whole(w.get(), "maximizada");
    expect_rows_apart(*w);
}

TEST_F(OnThisScreen, TheRestoreWindowFits) {
    auto w = env.open_refreshed();
    w->tree()->setCurrentIndex(w->tree()->model()->index(0, 0));
    w->restore();
    auto* d = w->findChildren<RestoreDialog*>().value(0);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(test::WindowEnv::idle(*w));
    QApplication::processEvents();
    expect_inside_screen(d, "restaurar");
    const QMargins frame = frame_of(d);
    EXPECT_EQ(d->minimumWidth(), std::min(640, usable().width() - frame.left() - frame.right()));
    std::cout << "[ medida  ] restaurar a " << scale_percent() << " %: " << d->width() << "x"
              << d->height() << " px\n";
    expect_buttons_whole(d, "restaurar");
    d->resize(d->minimumSize());
    QApplication::processEvents();
    expect_buttons_whole(d, "restaurar mínima");
    d->close();
}

}  // namespace
}  // namespace brm::ui
