#pragma once

#include <QImage>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>

/// The application's own images for QML by their resource path, as
/// "image://resources/<path under :/>" (e.g. "image://resources/Images/logo.svg"),
/// each read in the format its suffix names: by Qt's own reader or the one
/// image-format plug-in of that format, and a picture drawn at build time
/// (".pixels", Services/PixelImage.h) by no reader at all.
///
/// Why not "qrc:": Qt Quick's first image from a file or a resource lists
/// every supported image format, which loads every installed image-format
/// plug-in (gif, ico, jpeg, svg) whatever the image. The first windows (login
/// and splash) show the logo's pixels through this provider, so they load no
/// image plug-in and no decoder.
///
/// A requested size scales the image (an SVG is drawn at it); a requested
/// width or height alone keeps the aspect ratio. A path that names no image
/// gives a null image. Called by the engine on its thread; holds no state.
class ResourceImageProvider final : public QQuickImageProvider
{
public:
    /// The provider's name in "image://" URLs.
    static constexpr const char* Name = "resources";

    ResourceImageProvider();

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};
