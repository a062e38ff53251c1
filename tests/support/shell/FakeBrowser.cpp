/*
 * Plays the browser's part in a sign-in that leaves the application through QDesktopServices. An
 * https URL opened by the application lands in openUrl(), which fetches the page, takes its
 * redirect and hands it to follow(), which calls the application's loopback listener. Every
 * navigation that openUrl() records finishes in end(), which stores the outcome and wakes waiting
 * tests. The mode decides whether the URL is refused, ignored or followed, and whether the
 * redirect's state is altered.
 */
#include "support/shell/FakeBrowser.h"

#include "support/QtWaits.h"

#include <QDesktopServices>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTest>
#include <QUrlQuery>

namespace CQ::Test {

namespace {

const QString Scheme = QStringLiteral("https");

// Registered in Refuse mode: no such slot exists, so QDesktopServices'
// invocation fails and openUrl() answers false.
constexpr const char* MissingSlot = "refuseToOpen";

bool isRedirect(int status)
{
    // Other 3xx answers, such as 304, name no new place to go and end the navigation as an error.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

FakeBrowser::FakeBrowser(const QString& caFile, QObject* parent)
    : QObject(parent)
    , m_caFile(caFile)
{
    // The listener is plain http on 127.0.0.1: no proxy may stand between.
    m_network.setProxy(QNetworkProxy::NoProxy);
    // With automatic redirects the Location would never be seen here, so it could be neither
    // checked nor altered.
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QDesktopServices::setUrlHandler(Scheme, this, "openUrl");
}

FakeBrowser::~FakeBrowser()
{
    // QDesktopServices keeps the pointer to this object, so the registration must not outlive it.
    QDesktopServices::unsetUrlHandler(Scheme);
}

void FakeBrowser::setMode(Mode mode)
{
    m_mode = mode;
    // Registering again replaces the previous handler. In Refuse mode openUrl() is never reached,
    // so no navigation is recorded and waitForNavigations() doesn't advance.
    QDesktopServices::setUrlHandler(Scheme, this, mode == Mode::Refuse ? MissingSlot : "openUrl");
}

bool FakeBrowser::waitForNavigations(int count, int timeoutMs)
{
    return waitFor([this, count] { return m_ended >= count; }, timeoutMs);
}

void FakeBrowser::openUrl(const QUrl& url)
{
    m_navigations.append(Navigation{url, {}, 0, {}});
    // The callbacks keep an index, not a reference: a later openUrl() may grow the list and move
    // its elements.
    const int index = static_cast<int>(m_navigations.size()) - 1;
    if (m_mode == Mode::Ignore) {
        end(index, 0, QStringLiteral("ignored"));
        return;
    }

    QNetworkRequest request(url);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Replaces the default roots, so only a server whose chain leads to this CA file passes
    // verification.
    tls.setCaCertificates(QSslCertificate::fromPath(m_caFile, QSsl::Pem));
    request.setSslConfiguration(tls);
    QNetworkReply* reply = m_network.get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, index] {
        reply->deleteLater();
        // Without an HTTP answer, as after a failed TLS handshake, the attribute is invalid and
        // converts to 0; the reply's error text is used then.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (!isRedirect(status)) {
            end(index, 0,
                status == 0 ? reply->errorString()
                            : QStringLiteral("the authorization page answered %1").arg(status));
            return;
        }
        // Location may be relative and is resolved against the page's URL. "/done" on an https
        // page therefore stays https and fails the check below.
        const QUrl redirect = reply->url().resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
        // The host is compared as text, so "localhost" is turned down as well.
        if (redirect.scheme() != QLatin1String("http") || redirect.host() != QLatin1String("127.0.0.1")) {
            m_navigations[index].redirect = redirect;
            end(index, 0, QStringLiteral("a redirect to another host is not followed"));
            return;
        }
        follow(index, redirect);
    });
}

void FakeBrowser::follow(int index, const QUrl& redirect)
{
    QUrl target = redirect;
    // The mode is read when the redirect arrives, so a setMode() call made while the page is
    // loading still takes effect.
    if (m_mode == Mode::ForgeState) {
        QUrlQuery query(target);
        // Removing first leaves exactly one state parameter; the others, such as the code, go
        // through unchanged.
        query.removeAllQueryItems(QStringLiteral("state"));
        query.addQueryItem(QStringLiteral("state"), QStringLiteral("forged-state"));
        target.setQuery(query);
    }
    m_navigations[index].redirect = target;
    QNetworkReply* reply = m_network.get(QNetworkRequest(target));
    connect(reply, &QNetworkReply::finished, this, [this, reply, index] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        end(index, status, status == 0 ? reply->errorString() : QString());
    });
}

void FakeBrowser::end(int index, int loopbackStatus, const QString& error)
{
    m_navigations[index].loopbackStatus = loopbackStatus;
    m_navigations[index].error = error;
    // Counted after the result is stored, so a waiter that sees the new count can read the entry.
    // Navigations may end in a different order than they began: the count tells how many, not
    // which.
    ++m_ended;
    emit navigationEnded();
}

} // namespace CQ::Test
