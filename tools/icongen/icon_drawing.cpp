#include "icongen/icon_drawing.h"

#include <algorithm>

#include <QColor>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

namespace brm::icongen {
namespace {

const QColor BG("#15120e");
const QColor PANEL("#211c16");
const QColor EMBER("#ff7b1c");

// The rune in a 100 × 100 box: a staff with two pointed lobes, like an angular "B".
QPainterPath rune_path() {
    QPainterPath p;
    p.moveTo(36, 18);
    p.lineTo(36, 82);
    p.moveTo(36, 18);
    p.lineTo(66, 34);
    p.lineTo(36, 50);
    p.lineTo(66, 66);
    p.lineTo(36, 82);
    return p;
}

}  // namespace

QImage draw_icon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const double unit = size / 100.0;
    painter.scale(unit, unit);

    // The square: panel colour fading to the background, with a thin accent rim from 32 px up
    // (below that the rim would only blur the edge).
    QLinearGradient fill(0, 0, 0, 100);
    fill.setColorAt(0, PANEL);
    fill.setColorAt(1, BG);
    QPainterPath square;
    square.addRoundedRect(QRectF(2, 2, 96, 96), 20, 20);
    painter.fillPath(square, fill);
    if (size >= 32) {
        QColor rim = EMBER;
        rim.setAlpha(110);
        painter.setPen(QPen(rim, std::max(1.0, 1.2 * size / 64.0) / unit));
        painter.drawPath(square);
    }

    // At the smallest sizes the stroke keeps two pixels, or the rune falls apart.
    const double stroke = std::max(10.0, 2.0 / unit);
    painter.setPen(QPen(EMBER, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(rune_path());
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace brm::icongen
