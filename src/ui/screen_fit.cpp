#include "ui/screen_fit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace brm::ui {
namespace {

// Applies the fit to its window: once now, again when the window is shown and when it
// changes screens.
class ScreenKeeper final : public QObject {
public:
    ScreenKeeper(QWidget* window, const QSize& minimum, const QSize& wanted)
        : QObject(window), window_(window), minimum_(minimum), wanted_(wanted) {
        window->installEventFilter(this);
        apply(true);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Show && !shown_) {
            shown_ = true;
            apply(false);
            // Some window systems give the frame only after the window is mapped.
            QTimer::singleShot(0, this, [this] { apply(false); });
            if (QWindow* handle = window_->windowHandle())
                connect(handle, &QWindow::screenChanged, this, [this] { apply(false); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void apply(bool first) {
        if (!window_)
            return;
        const QRect area = usable_area(window_);
        const QMargins frame = frame_of(window_);
        window_->setMinimumSize(fit_size(minimum_, area, frame));
        if (window_->isMaximized() || window_->isFullScreen())
            return;
        // The wanted size only at the start; later the player's own size is kept if it fits.
        const QSize size = fit_size(first ? wanted_ : window_->size(), area, frame);
        if (size != window_->size())
            window_->resize(size);
        if (!window_->isVisible())
            return;
        const QRect outer = window_->frameGeometry();
        const QPoint to = fit_position(outer, area);
        if (to != outer.topLeft())
            window_->move(window_->pos() + (to - outer.topLeft()));
    }

    QPointer<QWidget> window_;
    QSize minimum_;
    QSize wanted_;
    bool shown_ = false;
};

}  // namespace

QMargins typical_frame() {
    return {8, 31, 8, 8};
}

QSize fit_size(const QSize& wanted, const QRect& area, const QMargins& frame) {
    const int width = area.width() - frame.left() - frame.right();
    const int height = area.height() - frame.top() - frame.bottom();
    return {std::max(1, std::min(wanted.width(), width)),
            std::max(1, std::min(wanted.height(), height))};
}

QPoint fit_position(const QRect& frame_rect, const QRect& area) {
    int x = std::min(frame_rect.x(), area.x() + area.width() - frame_rect.width());
    int y = std::min(frame_rect.y(), area.y() + area.height() - frame_rect.height());
    return {std::max(x, area.x()), std::max(y, area.y())};
}

QMargins frame_of(const QWidget* window) {
    if (window->isVisible()) {
        const QRect outer = window->frameGeometry();
        const QRect inner = window->geometry();
        return {inner.left() - outer.left(), inner.top() - outer.top(),
                outer.right() - inner.right(), outer.bottom() - inner.bottom()};
    }
    return typical_frame();
}

QRect usable_area(const QWidget* window) {
    QScreen* screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

QWidget* scroll_if_taller(QWidget* content, int max_height) {
    content->ensurePolished();
    const QSize natural = content->sizeHint();
    if (natural.height() <= max_height)
        return content;
    auto* area = new QScrollArea(content->parentWidget());
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setWidgetResizable(true);
    area->setWidget(content);
    // The dialog's own background under the fields, not the scroll area's field colour.
    area->viewport()->setBackgroundRole(QPalette::Window);
    area->setFixedSize(natural.width() + area->verticalScrollBar()->sizeHint().width() + 6,
                       std::max(1, max_height));
    return area;
}

void keep_on_screen(QWidget* window, const QSize& minimum, const QSize& wanted) {
    new ScreenKeeper(window, minimum, wanted);
}

}  // namespace brm::ui
