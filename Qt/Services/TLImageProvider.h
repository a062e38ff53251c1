#pragma once

#include <QImage>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>
#include <QUrl>

/// The image provider "myprovider": "image://myprovider/<id>" is the image at
/// the web image service's base address followed by <id>.
///
/// The base address comes from the setting "IMAGE_SERVICE_URL_KEY"; while it
/// is empty (or not https) every request answers a null image and sends
/// nothing. The address is built with QUrl from percent-encoded path
/// segments, so an identifier can neither change the host ("@other.host")
/// nor climb the path (an empty, "." or ".." segment answers a null image).
///
/// requestImage() runs on the engine's image-reader thread and blocks it: it
/// makes its own QNetworkAccessManager and event loop per call, follows at
/// most 3 redirects and only to https, gives up after the time-out, and reads
/// at most MaxImageBytes. A failure of any kind, or a body that is no image,
/// answers a null image and leaves `size` untouched; a decoded image writes
/// its width and height into `size`. The requested size is not used.
class TLImageProvider final : public QQuickImageProvider
{
public:
    static constexpr qint64 MaxImageBytes = 16 * 1024 * 1024;

    /// `caFile`: the certificates (PEM) the requests trust instead of the
    /// system store; empty: the system store.
    explicit TLImageProvider(QUrl baseUrl, QString caFile = {}, int timeoutMs = 30000);

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    /// The address for `id` under `baseUrl`; an invalid QUrl when there is
    /// none (see the class comment).
    [[nodiscard]] static QUrl imageUrl(const QUrl& baseUrl, const QString& id);

private:
    const QUrl m_baseUrl;
    const QString m_caFile;
    const int m_timeoutMs;
};
