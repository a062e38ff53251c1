#pragma once

#include <QImage>

// QtPdf's straight-alpha ARGB32 page image composited over white in place:
// its bytes become R, G, B, 0xFF, an opaque Format_RGBA8888 image once
// reinterpreted.
void compositeOverWhite(QImage& image);
