// Build step: draws an SVG image at the given size into a pixel file
// (Qt/Services/PixelImage.h), so that a window whose first frame shows the
// image takes its pixels as they are, with no image reader, decoder or
// plug-in.
//
// Usage: render-svg <input.svg> <output.pixels> <side in pixels>

#include "Services/PixelImage.h"

#include <cstdio>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>

int main(int argc, char* argv[])
{
    if (argc != 4) {
        std::fputs("usage: render-svg <input.svg> <output.pixels> <side in pixels>\n", stderr);
        return 2;
    }
    const QString input = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    bool isNumber = false;
    const int pixels = QString::fromLatin1(argv[3]).toInt(&isNumber);
    if (!isNumber || pixels <= 0 || quint32(pixels) > PixelImage::MaximumSide) {
        std::fprintf(stderr, "render-svg: bad size %s\n", argv[3]);
        return 2;
    }
    QSvgRenderer renderer(input);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "render-svg: cannot read %s\n", argv[1]);
        return 1;
    }
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        renderer.render(&painter);
    }
    QFile file(output);
    const QByteArray bytes = PixelImage::encode(image);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() ||
        !file.flush()) {
        std::fprintf(stderr, "render-svg: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
