#include "icongen/ico_file.h"

#include <QBuffer>
#include <QDataStream>
#include <stdexcept>

namespace brm::icongen {
namespace {

QByteArray png_of(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        throw std::runtime_error("no se pudo codificar una imagen PNG");
    return bytes;
}

}  // namespace

QByteArray ico_bytes(const std::vector<QImage>& images) {
    std::vector<QByteArray> pngs;
    for (const auto& image : images) {
        if (image.width() != image.height() || image.width() < 1 || image.width() > 256)
            throw std::invalid_argument("un icono es cuadrado y mide de 1 a 256 px");
        pngs.push_back(png_of(image));
    }

    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s.setByteOrder(QDataStream::LittleEndian);
    // ICONDIR: reserved, type 1 (icon), number of entries.
    s << quint16(0) << quint16(1) << quint16(images.size());
    quint32 offset = 6 + 16 * quint32(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        // ICONDIRENTRY: 256 px is written as 0, the byte cannot hold it.
        const int side = images[i].width();
        s << quint8(side == 256 ? 0 : side) << quint8(side == 256 ? 0 : side)
          << quint8(0)    // colours in the palette: none
          << quint8(0)    // reserved
          << quint16(1)   // colour planes
          << quint16(32)  // bits per pixel
          << quint32(pngs[i].size()) << offset;
        offset += quint32(pngs[i].size());
    }
    for (const auto& png : pngs)
        s.writeRawData(png.constData(), int(png.size()));
    return out;
}

}  // namespace brm::icongen
