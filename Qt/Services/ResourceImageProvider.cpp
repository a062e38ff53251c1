#include "Services/ResourceImageProvider.h"

#include "Services/PixelImage.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QResource>

namespace {

// `requested` completed from `original`: a width or height alone keeps the
// aspect ratio; invalid when nothing is to be scaled.
QSize scaledSize(const QSize& original, const QSize& requested)
{
    if (!original.isValid() || (requested.width() <= 0 && requested.height() <= 0))
        return {};
    QSize scaled = requested;
    if (scaled.width() <= 0)
        scaled.setWidth(original.width() * scaled.height() / original.height());
    else if (scaled.height() <= 0)
        scaled.setHeight(original.height() * scaled.width() / original.width());
    return scaled;
}

// A pixel file of the resources: its bytes wrapped, scaled when asked.
QImage pixelImage(const QString& path, QSize* size, const QSize& requestedSize)
{
    const QResource resource(path);
    const QImage image = resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression
                             ? PixelImage::wrap(resource.data(), resource.size())
                             : QImage();
    if (size != nullptr)
        *size = image.size();
    const QSize scaled = scaledSize(image.size(), requestedSize);
    if (!scaled.isValid() || scaled == image.size())
        return image;
    return image.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

ResourceImageProvider::ResourceImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{}

QImage ResourceImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    // The resource system has no way out of ":/".
    const QString path = QStringLiteral(":/") + QDir::cleanPath(id);
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String(PixelImage::Suffix))
        return pixelImage(path, size, requestedSize);
    // In the format its suffix names, and in no other: the reader takes the
    // one plug-in for it (SVG) or Qt's own reader (PNG). Left to guess, it
    // would load and ask every image-format plug-in first.
    QImageReader reader(path, suffix.toLatin1());
    reader.setAutoDetectImageFormat(false);
    const QSize original = reader.size();
    if (size != nullptr)
        *size = original;
    const QSize scaled = scaledSize(original, requestedSize);
    if (scaled.isValid())
        reader.setScaledSize(scaled);
    return reader.read();
}
