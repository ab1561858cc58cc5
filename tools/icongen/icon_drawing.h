#pragma once
// The program's monogram: the rune "ᛒ" in the accent colour on a dark rounded square.

#include <QImage>

namespace brm::icongen {

// The icon drawn at `size` × `size` pixels, ARGB with a transparent outside. Drawn from paths
// only (no font), so every run on every machine gives the same pixels.
QImage draw_icon(int size);

}  // namespace brm::icongen
