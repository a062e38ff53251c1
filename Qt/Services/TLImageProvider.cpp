/*
 * Builds the https address of an image from a base address and an identifier, then downloads and
 * decodes it within one blocking call. requestImage() first asks imageUrl() for the address, and
 * an invalid one ends the call before any network object exists. The time-out, redirect and size
 * checks all stop a transfer by aborting the reply, so each ends in the same error branch. Only a
 * body that decodes reaches the caller's size.
 */
#include "Services/TLImageProvider.h"

#include <utility>

#include <QByteArray>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStringList>
#include <QTimer>
#include <QtDebug>

namespace {

constexpr int MaxRedirects = 3;

} // namespace

TLImageProvider::TLImageProvider(QUrl baseUrl, QString caFile, int timeoutMs)
    : QQuickImageProvider(QQuickImageProvider::Image)
    , m_baseUrl(std::move(baseUrl))
    , m_caFile(std::move(caFile))
    , m_timeoutMs(timeoutMs)
{}

QUrl TLImageProvider::imageUrl(const QUrl& baseUrl, const QString& id)
{
    if (!baseUrl.isValid() || baseUrl.scheme() != QLatin1String("https") || baseUrl.host().isEmpty())
        return {};

    // Each segment is encoded on its own, so nothing in the identifier can
    // reach the authority ("@", ":") or add a query or fragment ("?", "#"),
    // and a segment that would climb or collapse the path is refused.
    const QStringList segments = id.split(QLatin1Char('/'));
    QStringList encoded;
    encoded.reserve(segments.size());
    for (const QString& segment : segments) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return {};
        encoded.append(QString::fromLatin1(QUrl::toPercentEncoding(segment)));
    }

    // The path stays percent-encoded from here to setPath() in strict mode, which keeps the
    // escapes as they are. A base path "/img" and the identifier "a/b c" give "/img/a/b%20c".
    QString path = baseUrl.path(QUrl::FullyEncoded);
    if (!path.endsWith(QLatin1Char('/')))
        path.append(QLatin1Char('/'));
    path.append(encoded.join(QLatin1Char('/')));

    QUrl url = baseUrl;
    url.setQuery(QString());
    url.setFragment(QString());
    url.setPath(path, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != baseUrl.scheme() || url.host() != baseUrl.host() ||
        url.port() != baseUrl.port())
        return {};
    return url;
}

QImage TLImageProvider::requestImage(const QString& id, QSize* size, const QSize&)
{
    const QUrl url = imageUrl(m_baseUrl, id);
    if (!url.isValid())
        return {};

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(MaxRedirects);
    if (!m_caFile.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(QSslCertificate::fromPath(m_caFile, QSsl::Pem));
        request.setSslConfiguration(ssl);
    }

    // This runs on the engine's image-reader thread: the manager, its reply
    // and the wait all live here and end with this call.
    QNetworkAccessManager manager;
    // The manager is the reply's parent and deletes it when this function returns, so no return
    // path below has to.
    QNetworkReply* const reply = manager.get(request);
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    // abort() makes the reply emit finished with an error, which quits the loop and leads to the
    // null image below.
    QObject::connect(&timeout, &QTimer::timeout, reply, &QNetworkReply::abort);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl& target) {
        if (target.scheme() != QLatin1String("https"))
            reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        // The total is -1 while the server has announced no length, so the received count is
        // checked too.
        if (received > MaxImageBytes || total > MaxImageBytes)
            reply->abort();
    });
    timeout.start(m_timeoutMs);
    // A reply that had already finished would have sent its quit before the loop ran, and the wait
    // would miss it.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    timeout.stop();

    if (reply->error() != QNetworkReply::NoError) {
        qDebug() << "Image request failed:" << reply->error();
        return {};
    }
    const QByteArray body = reply->readAll();
    if (body.size() > MaxImageBytes)
        return {};
    QImage image = QImage::fromData(body);
    if (image.isNull())
        return image;
    if (size)
        *size = image.size();
    return image;
}
