#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

/// The network access of one cloud client: every request of the client, its
/// authorization flow's token requests included, is created here.
///
/// createRequest():
/// - refuses any URL that is not https: the reply fails with
///   ProtocolUnknownError, queued, and nothing is sent;
/// - verifies the peer against the trust anchors: the certificates of the CA
///   file, or the system store when none is named; a named file that yields
///   no certificate refuses every request (never "no verification");
/// - removes "Authorization" from requests to any origin other than the
///   bearer origins (the client's API and upload bases);
/// - never follows redirects (the client decides);
/// - announces token requests (POSTs to the token URL) through
///   tokenRequestStarted() before anyone else can connect to the reply.
/// GUI thread (the thread it lives in).
class CloudNetworkAccess final : public QNetworkAccessManager
{
    Q_OBJECT

public:
    /// `caCertificates`: the PEM bytes every request trusts, held in memory;
    /// nullopt: the system store.
    CloudNetworkAccess(const std::optional<QByteArray>& caCertificates, const QList<QUrl>& bearerOrigins,
                       const QUrl& tokenUrl, QObject* parent = nullptr);

    /// False when certificates were given and held none.
    [[nodiscard]] bool trustAnchorsUsable() const { return m_usable; }
    /// Requests created, and those refused (not https, unusable anchors).
    [[nodiscard]] int requestsCreated() const { return m_created; }
    [[nodiscard]] int requestsRefused() const { return m_refused; }

    /// "scheme://host:port" with the scheme's default port filled in.
    [[nodiscard]] static QString origin(const QUrl& url);

signals:
    void tokenRequestStarted(QNetworkReply* reply);

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override;

private:
    QList<QSslCertificate> m_anchors;
    bool m_usable = true;
    QStringList m_bearerOrigins;
    QUrl m_tokenUrl;
    int m_created = 0;
    int m_refused = 0;
};
