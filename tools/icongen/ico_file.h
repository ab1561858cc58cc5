#pragma once
// Writing a Windows icon file whose entries hold PNG images (read by Windows Vista and later,
// by the resource compiler and by Qt's icon plugin).

#include <QByteArray>
#include <QImage>
#include <vector>

namespace brm::icongen {

// The ICO bytes for `images`, one entry per image in the given order. Each image must be
// square, 1 to 256 px wide. Throws std::invalid_argument for any other image.
QByteArray ico_bytes(const std::vector<QImage>& images);

}  // namespace brm::icongen
