/*
 * Does the drawing's pixel work on plain ARGB32 values. An imported picture is toned down to light
 * greys, split at its mean grey into black and transparent pixels, and painted centred on a blank
 * drawing. Separately, pixel (0, 0) can carry a colour index in its alpha: writeMarker() stores
 * it, markerIndex() reads it back, and scanColor() finds an index from the visible colours
 * instead.
 */
#include "Paint/PaintImaging.h"

#include "Services/PrivateFiles.h"

#include <algorithm>

#include <QBuffer>
#include <QByteArray>
#include <QFileInfo>
#include <QPainter>
#include <QPoint>

namespace PaintImaging {

namespace {

// `image` as ARGB32 (not premultiplied), so that pixel() reads plain colour values.
QImage plainArgb(const QImage& image)
{
    return image.format() == QImage::Format_ARGB32 ? image : image.convertToFormat(QImage::Format_ARGB32);
}

int greyOf(QRgb pixel)
{
    // The weights add up to 32 and the shift divides by 32, so white stays 255; pure red gives 11
    // * 255 >> 5 = 87.
    return (11 * qRed(pixel) + 16 * qGreen(pixel) + 5 * qBlue(pixel)) >> 5;
}

int lighten(int value)
{
    return std::min(value + 51, 255);
}

double contrastOf(int channel)
{
    // Maps 0 to 255 onto about 0.25 to 0.96, so 51 becomes about 0.39.
    return (channel / 255.0 * 1.4142135 - 0.5) * 0.5 + 0.5;
}

// For a grey pixel `shared` is half of `own`, so the sum is own + 0.05. A grey of 51 ends as 112,
// and 255 is clamped back to 255.
int contrasted(double own, double shared)
{
    return static_cast<int>(std::clamp(0.5 * own + shared + 0.05, 0.0, 1.0) * 255.0);
}

// Steps grey, lighten and contrast: every pixel's new colour, alpha lightened where visible.
QImage toneDown(const QImage& picture)
{
    QImage toned = blankDrawing(picture.size());
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb source = picture.pixel(x, y);
            const int alpha = qAlpha(source);
            const int grey = lighten(alpha > 0 ? greyOf(source) : 0);
            // Alpha 0 must stay 0: lightened to 51, invisible pixels would appear and count
            // towards the mean grey.
            const int lightAlpha = alpha > 0 ? lighten(alpha) : 0;
            const double f = contrastOf(grey);
            const double shared = 0.5 * (0.3 * f + 0.59 * f + 0.11 * f);
            const int value = contrasted(f, shared);
            toned.setPixel(x, y, qRgba(value, value, value, lightAlpha));
        }
    }
    return toned;
}

} // namespace

QImage blankDrawing(QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    // A new QImage's pixels are uninitialised, so the fill is needed before anything is drawn.
    image.fill(Qt::transparent);
    return image;
}

std::optional<int> markerIndex(const QImage& image, int modelSize)
{
    if (image.isNull())
        return std::nullopt;
    // With a model of five colours, alpha 3 over equal channels gives index 3, while opaque white
    // gives none.
    const QRgb marker = plainArgb(image).pixel(0, 0);
    if (qRed(marker) == qGreen(marker) && qGreen(marker) == qBlue(marker) && qAlpha(marker) < modelSize)
        return qAlpha(marker);
    return std::nullopt;
}

std::optional<int> scanColor(const QImage& image, const QList<QColor>& model)
{
    QList<QRgb> colours;
    // The alpha is masked off on both sides, so only red, green and blue are compared; list
    // positions still match the model's.
    for (const QColor& colour : model)
        colours.append(colour.rgb() & RGB_MASK);
    const QImage plain = plainArgb(image);
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x) {
            const QRgb pixel = plain.pixel(x, y);
            // An alpha of exactly 0x80 is skipped too, which leaves out the faint edges of a
            // stroke.
            if (qAlpha(pixel) <= 0x80)
                continue;
            const int index = colours.indexOf(pixel & RGB_MASK);
            if (index >= 0)
                return index;
        }
    }
    return std::nullopt;
}

void writeMarker(QImage& image, int index)
{
    if (image.isNull())
        return;
    // Index 3 gives 0x03FFFFFF. Only eight bits are free for the index, and 255 gives the same
    // pixel as a negative index.
    image.setPixel(0, 0, index < 0 ? 0xFFFFFFFFU : (static_cast<QRgb>(index) << 24) | 0xFFFFFFU);
}

void recolor(QImage& image, const QColor& color)
{
    if (image.isNull())
        return;
    QPainter painter(&image);
    // SourceIn scales the fill by the alpha already there, so transparent pixels stay transparent.
    // Pixel (0, 0) is filled too, so a marker has to be written after recolouring.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
}

std::optional<QImage> importedDrawing(const QImage& picture, QSize size)
{
    const QImage plain = plainArgb(picture);
    const QImage toned = toneDown(plain);
    // The threshold is the mean grey of the visible pixels: without one there is no mean.
    qint64 greySum = 0;
    qint64 visible = 0;
    for (int y = 0; y < toned.height(); ++y) {
        for (int x = 0; x < toned.width(); ++x) {
            const QRgb pixel = toned.pixel(x, y);
            if (qAlpha(pixel) > 0) {
                greySum += greyOf(pixel);
                ++visible;
            }
        }
    }
    if (visible == 0)
        return std::nullopt;
    // Visible greys of 112 and 255 give 367 / 2 = 183: the first turns black, the second
    // transparent. In a picture of one grey no pixel exceeds the mean, so all of it stays.
    const qint64 threshold = greySum / visible;
    QImage mask = blankDrawing(toned.size());
    for (int y = 0; y < toned.height(); ++y) {
        for (int x = 0; x < toned.width(); ++x) {
            const QRgb pixel = toned.pixel(x, y);
            const int alpha = qAlpha(pixel);
            if (alpha == 0)
                continue;
            mask.setPixel(x, y, greyOf(pixel) > threshold ? 0x00FFFFFFU : qRgba(0, 0, 0, alpha));
        }
    }
    QImage drawing = blankDrawing(size);
    QPainter painter(&drawing);
    // A mask 400 wide on a 1200 drawing starts at x = 400; one 1600 wide starts at -200 and loses
    // 200 on each side.
    painter.drawImage(QPoint(static_cast<int>((size.width() - mask.width()) * 0.5),
                             static_cast<int>((size.height() - mask.height()) * 0.5)),
                      mask);
    painter.end();
    return drawing;
}

QImage readPicture(const QString& path)
{
    QImage picture;
    if (picture.load(path))
        return picture;
    // The complete suffix starts at the first dot, so "a.b.png" gives "B.PNG"; such a name relies
    // on the fixed formats that follow.
    const QByteArray suffix = QFileInfo(path).completeSuffix().toUpper().toLatin1();
    for (const QByteArray& format : {suffix, QByteArray("JPG"), QByteArray("PNG"), QByteArray("BMP")}) {
        if (!format.isEmpty() && picture.load(path, format.constData()))
            return picture;
    }
    return {};
}

bool writePng(const QImage& image, const QString& path)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // Encoded in memory first, so a failed encoding leaves the existing file untouched.
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return false;
    buffer.close();
    return Shell::PrivateFiles::replaceFile(path, bytes);
}

} // namespace PaintImaging
