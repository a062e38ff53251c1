#include "Services/ResourceImageProvider.h"

#include <QDir>
#include <QImageReader>

ResourceImageProvider::ResourceImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{}

QImage ResourceImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    // By file name: the reader picks the plug-in from the suffix and asks no
    // other. The resource system has no way out of ":/".
    QImageReader reader(QStringLiteral(":/") + QDir::cleanPath(id));
    const QSize original = reader.size();
    if (size != nullptr)
        *size = original;
    if (original.isValid() && (requestedSize.width() > 0 || requestedSize.height() > 0)) {
        QSize scaled = requestedSize;
        if (scaled.width() <= 0)
            scaled.setWidth(original.width() * scaled.height() / original.height());
        else if (scaled.height() <= 0)
            scaled.setHeight(original.height() * scaled.width() / original.width());
        reader.setScaledSize(scaled);
    }
    return reader.read();
}
