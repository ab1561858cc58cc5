// brm-icongen FILE.ico [PREVIEW.png]
// Writes the program icon at 16, 24, 32, 48, 64, 128 and 256 px into FILE.ico; with PREVIEW.png
// also every size side by side, for a look at the result.

#include <QFile>
#include <QImage>
#include <QPainter>
#include <iostream>
#include <vector>

#include "icongen/ico_file.h"
#include "icongen/icon_drawing.h"

namespace {

constexpr int SIZES[] = {16, 24, 32, 48, 64, 128, 256};

QImage preview_of(const std::vector<QImage>& images) {
    int width = 8;
    for (const auto& image : images)
        width += image.width() + 8;
    QImage sheet(width, 256 + 16, QImage::Format_ARGB32);
    sheet.fill(QColor("#3a3228"));
    QPainter painter(&sheet);
    int x = 8;
    for (const auto& image : images) {
        painter.drawImage(x, 8 + 256 - image.height(), image);
        x += image.width() + 8;
    }
    return sheet;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "Uso: brm-icongen ARCHIVO.ico [MUESTRA.png]\n";
        return 2;
    }
    std::vector<QImage> images;
    for (int size : SIZES)
        images.push_back(brm::icongen::draw_icon(size));

    QFile out(QString::fromLocal8Bit(argv[1]));
    const QByteArray bytes = brm::icongen::ico_bytes(images);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size()) {
        std::cerr << "No se pudo escribir " << argv[1] << "\n";
        return 1;
    }
    if (argc == 3 && !preview_of(images).save(QString::fromLocal8Bit(argv[2]))) {
        std::cerr << "No se pudo escribir " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
