#pragma once

#include <QImage>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>

/// The application's own images for QML by their resource path, as
/// "image://resources/<path under :/>" (e.g. "image://resources/Images/logo.svg"),
/// each read by the one image-format plug-in its suffix names.
///
/// Why not "qrc:": Qt Quick's first image from a file or a resource lists
/// every supported image format, which loads every installed image-format
/// plug-in (gif, ico, jpeg, svg) whatever the image. The first windows (login
/// and splash) show their images through this provider, so they load only the
/// plug-ins of the formats they show.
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
