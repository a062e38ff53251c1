/*
 * Decides for each request whether it goes out at all. QNetworkAccessManager's get() and post()
 * end in createRequest(), which answers with a reply that fails locally or passes a tightened copy
 * of the request to the base class. The constructor settles what createRequest() later compares
 * against: the trust anchors, the bearer origins as text and the token URL. A token request is
 * announced on both paths before the reply reaches the caller.
 */
#include "Cloud/CloudNetworkAccess.h"

#include <QMetaObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QtGlobal>

namespace {

/// The reply of a request that is never sent: it fails once the caller has
/// connected to it (errorOccurred, then finished, both queued) and reads
/// nothing.
class RefusedReply final : public QNetworkReply
{
public:
    RefusedReply(QNetworkAccessManager::Operation operation, const QNetworkRequest& request,
                 const QString& reason, QObject* parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(operation);
        open(QIODevice::ReadOnly);
        setError(QNetworkReply::ProtocolUnknownError, reason);
        setFinished(true);
        // Queued because createRequest() has not returned yet, so a direct emit would come before
        // the caller could connect. With `this` as context, the call is dropped if the reply is
        // deleted first.
        QMetaObject::invokeMethod(
            this,
            [this] {
                emit errorOccurred(QNetworkReply::ProtocolUnknownError);
                emit finished();
            },
            Qt::QueuedConnection);
    }

    void abort() override {}

protected:
    qint64 readData(char* /*data*/, qint64 /*maxSize*/) override { return -1; }
};

/// Scheme, origin and path: what identifies the token endpoint.
QString endpoint(const QUrl& url)
{
    // Query and fragment are left out, so a token URL still matches when a query is appended or
    // when port 443 is written out.
    return CloudNetworkAccess::origin(url) + url.path(QUrl::FullyEncoded);
}

} // namespace

CloudNetworkAccess::CloudNetworkAccess(const std::optional<QByteArray>& caCertificates,
                                       const QList<QUrl>& bearerOrigins, const QUrl& tokenUrl,
                                       QObject* parent)
    : QNetworkAccessManager(parent)
    , m_tokenUrl(tokenUrl)
{
    if (caCertificates) {
        m_anchors = QSslCertificate::fromData(*caCertificates, QSsl::Pem);
        if (m_anchors.isEmpty()) {
            // An empty m_anchors alone means "use the system store" in createRequest(). The flag
            // tells a file without certificates apart from no file at all.
            m_usable = false;
            qWarning("The cloud CA file gave no certificate; cloud requests are refused");
        }
    }
    for (const QUrl& url : bearerOrigins) {
        if (url.isValid() && !url.host().isEmpty())
            m_bearerOrigins.append(origin(url));
    }
}

QString CloudNetworkAccess::origin(const QUrl& url)
{
    // Host Example.COM over https without a port ends in example.com:443, the same text as with
    // the port written out. Bases and requests can therefore be compared as strings.
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    return url.scheme() + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') +
           QString::number(url.port(defaultPort));
}

QNetworkReply* CloudNetworkAccess::createRequest(Operation operation, const QNetworkRequest& request,
                                                 QIODevice* outgoingData)
{
    ++m_created;
    const bool tokenRequest =
        operation == PostOperation && m_tokenUrl.isValid() && endpoint(request.url()) == endpoint(m_tokenUrl);

    QString refusal;
    if (request.url().scheme() != QLatin1String("https"))
        refusal = QStringLiteral("Only https requests are sent");
    else if (!m_usable)
        refusal = QStringLiteral("No usable trust anchors");
    if (!refusal.isEmpty()) {
        ++m_refused;
        auto* reply = new RefusedReply(operation, request, refusal, this);
        // A refused token request still ends the grant that is waiting for it.
        if (tokenRequest)
            emit tokenRequestStarted(reply);
        return reply;
    }

    QNetworkRequest sent(request);
    if (!m_bearerOrigins.contains(origin(request.url())))
        sent.setRawHeader("Authorization", QByteArray()); // a null value removes the header
    sent.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    QSslConfiguration tls = sent.sslConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    // setCaCertificates() replaces the list rather than adding to it: with a CA file, the system's
    // authorities no longer count.
    if (!m_anchors.isEmpty())
        tls.setCaCertificates(m_anchors);
    sent.setSslConfiguration(tls);

    QNetworkReply* reply = QNetworkAccessManager::createRequest(operation, sent, outgoingData);
    if (tokenRequest)
        emit tokenRequestStarted(reply);
    return reply;
}
