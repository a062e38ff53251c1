#pragma once

#include <cstring>

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QtGlobal>

/// A picture drawn at build time and kept as its pixels, for the images of
/// the first windows: showing one wraps the resource's bytes in a QImage,
/// with no image reader, no decoder and no image-format plug-in, which cost
/// a login window's first frame milliseconds for a single small PNG.
///
/// The bytes: the four characters "CQPX", the width and the height as 32-bit
/// numbers in this machine's order (the file is made by the same build that
/// reads it), then the rows of premultiplied ARGB32 pixels, 4 * width bytes
/// each, nothing between them.
namespace PixelImage {

/// The suffix of such files.
constexpr const char* Suffix = "pixels";
constexpr char Magic[4] = {'C', 'Q', 'P', 'X'};
constexpr int HeaderSize = 12;
/// Larger pictures are refused: these are icons and logos.
constexpr quint32 MaximumSide = 4096;

/// The file's bytes for `image`.
inline QByteArray encode(const QImage& image)
{
    const QImage pixels = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const quint32 width = static_cast<quint32>(pixels.width());
    const quint32 height = static_cast<quint32>(pixels.height());
    QByteArray bytes(Magic, sizeof Magic);
    bytes.append(reinterpret_cast<const char*>(&width), sizeof width);
    bytes.append(reinterpret_cast<const char*>(&height), sizeof height);
    for (int row = 0; row < pixels.height(); ++row)
        bytes.append(reinterpret_cast<const char*>(pixels.constScanLine(row)), pixels.width() * 4);
    return bytes;
}

/// The picture in `size` bytes at `data`, which must outlive the image (a
/// resource's bytes do): not copied. Null for bytes that are no such file.
inline QImage wrap(const uchar* data, qint64 size)
{
    if (data == nullptr || size < HeaderSize || std::memcmp(data, Magic, sizeof Magic) != 0)
        return {};
    quint32 width = 0;
    quint32 height = 0;
    std::memcpy(&width, data + 4, sizeof width);
    std::memcpy(&height, data + 8, sizeof height);
    if (width == 0 || height == 0 || width > MaximumSide || height > MaximumSide ||
        size != HeaderSize + qint64(width) * height * 4)
        return {};
    return QImage(data + HeaderSize, int(width), int(height), int(width) * 4,
                  QImage::Format_ARGB32_Premultiplied);
}

} // namespace PixelImage
