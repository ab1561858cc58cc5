#include "screenshot.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include <algorithm>

#include "modal_script.h"
#include "ui/screen_fit.h"
#include "ui/theme.h"

namespace brm::test {

QString screenshot_dir() {
    QString dir =
        qEnvironmentVariable("BRM_SCREENSHOTS_DIR", QStringLiteral(BRM_SCREENSHOTS_DEFAULT));
    const qreal ratio = qApp->devicePixelRatio();
    if (qAbs(ratio - 1.0) > 0.01)
        dir += QStringLiteral("/%1").arg(qRound(ratio * 100));
    QDir().mkpath(dir);
    return dir;
}

QString save_shot(const QString& name, const QImage& image) {
    const QString path = screenshot_dir() + QStringLiteral("/") + name + QStringLiteral(".png");
    EXPECT_FALSE(image.isNull()) << name.toStdString();
    EXPECT_TRUE(image.save(path)) << path.toStdString();
    return path;
}

namespace {

// What every picture also checks: no shown button narrower than its label, and a dialog no
// larger than the usable area of its screen (on a small laptop at 150 % too).
void expect_whole(QWidget* window) {
    const QString name = window->windowTitle();
    for (auto* b : window->findChildren<QPushButton*>()) {
        if (b->isVisibleTo(window)) {
            EXPECT_GE(b->width(), b->sizeHint().width())
                << name.toStdString() << ": " << b->text().toStdString();
        }
    }
    if (qobject_cast<QDialog*>(window) && window->screen()) {
        const QRect area = window->screen()->availableGeometry();
        // Where the platform draws no title bar (offscreen), Windows' own frame is counted.
        QRect outer = window->frameGeometry();
        if (ui::frame_of(window).top() < ui::typical_frame().top())
            outer = window->geometry().marginsAdded(ui::typical_frame());
        EXPECT_LE(outer.width(), area.width()) << name.toStdString();
        EXPECT_LE(outer.height(), area.height()) << name.toStdString();
    }
}

}  // namespace

QImage picture(QWidget* window) {
    if (!window->isVisible())
        window->show();
    // Let layouts settle and the first paint happen before taking the picture.
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    expect_whole(window);
    return window->grab().toImage();
}

QImage compose(const QList<QWidget*>& windows) {
    constexpr int MARGIN = 24;
    QRect area;
    for (auto* w : windows) {
        picture(w);
        area = area.united(w->frameGeometry());
    }
    area.adjust(-MARGIN, -MARGIN, MARGIN, MARGIN);
    const qreal ratio = qApp->devicePixelRatio();
    QImage canvas(area.size() * ratio, QImage::Format_ARGB32);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(QColor(0x0b, 0x0a, 0x08));
    QPainter painter(&canvas);
    for (auto* w : windows) {
        const QRect at = w->geometry().translated(-area.topLeft());
        painter.drawPixmap(at.topLeft(), w->grab());
        painter.setPen(ui::theme::color(ui::theme::LINE));
        painter.drawRect(at.adjusted(-1, -1, 0, 0));
    }
    return canvas;
}

QImage modal_picture(const QString& title, const std::function<void()>& open,
                     const std::function<QImage(QWidget*)>& take) {
    QImage image;
    ModalScript script;
    script.then_do(title, [&](QWidget* dialog) {
        image = take(dialog);
        dialog->close();
    });
    open();
    return image;
}

void write_shot(const Shot& shot) {
    const QString path = save_shot(QLatin1String(shot.name), shot.take());
    EXPECT_TRUE(QImage(path).width() > 100) << path.toStdString();
}

std::string shot_test_name(const Shot& shot) {
    std::string name = shot.name;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

}  // namespace brm::test
