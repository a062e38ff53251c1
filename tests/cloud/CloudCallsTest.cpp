// The calls of the cloud clients' base against a loopback service: a 401 with and without a refresh, server
// errors, downloads into files, requests that must not go out, and where the bearer token goes.
#include "../shell/ShellTestMain.h"
#include "Cloud/CloudNetworkAccess.h"
#include "CloudRig.h"
#include "ProbeClient.h"
#include "support/QtWaits.h"
#include "support/TempFolder.h"

#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

using namespace CQ::Test;

namespace {

/// What one call called back.
struct Outcome
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString name;
};

std::size_t requestsOf(CloudPeer& peer, const std::string& path)
{
    std::size_t count = 0;
    for (const HttpsPeer::Exchange& exchange : peer.api().exchanges())
        count += exchange.request.path == path ? 1 : 0;
    return count;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QStringList folderEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

enum DownloadCase
{
    Complete,
    AfterRefresh,
    ServerError,
    Redirected,
    NoFolder,
};

enum Refusal
{
    PlainHttp,
    CaFileWithoutCertificates,
    OtherAuthority,
    SystemStoreOnly,
};

} // namespace

class CloudCallsTest final : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void unauthorized_data();
    void unauthorized();
    void serverErrors_data();
    void serverErrors();
    void downloads_data();
    void downloads();
    void refusedRequests_data();
    void refusedRequests();
    void bearerOnlyToOwnOrigins();

private:
    /// A service with `options` and a client granted by it.
    [[nodiscard]] bool startGranted(CloudPeer::Options options = ProbeRig::options());
    /// Starts aboutInfo on the client; its outcome is appended to `outcomes`.
    void callAbout(QList<Outcome>& outcomes);

    std::unique_ptr<ProbeRig> m_rig;
    std::unique_ptr<ProbeClient> m_client;
};

void CloudCallsTest::cleanup()
{
    m_client.reset();
    m_rig.reset();
}

bool CloudCallsTest::startGranted(CloudPeer::Options options)
{
    m_rig = std::make_unique<ProbeRig>(std::move(options));
    if (!m_rig->started)
        return false;
    m_client = std::make_unique<ProbeClient>(m_rig->config());
    return CloudRig::grant(*m_client).isEmpty();
}

void CloudCallsTest::callAbout(QList<Outcome>& outcomes)
{
    m_client->aboutInfo(
        [&outcomes](QNetworkReply::NetworkError error, QString, QString name, QString, QString) {
            outcomes << Outcome{error, name};
        });
}

void CloudCallsTest::unauthorized_data()
{
    QTest::addColumn<bool>("refreshTokens");
    QTest::addColumn<bool>("refuseRefresh");
    QTest::addColumn<int>("calls");
    QTest::addColumn<int>("unauthorizedReplies");
    QTest::addColumn<QNetworkReply::NetworkError>("error");
    QTest::addColumn<int>("requests");
    QTest::addColumn<bool>("stillGranted");
    QTest::addColumn<int>("refreshes");
    QTest::addColumn<int>("failures");

    const auto unauthorized = QNetworkReply::AuthenticationRequiredError;
    QTest::newRow("refreshed and repeated")
        << true << false << 1 << 1 << QNetworkReply::NoError << 2 << true << 1 << 0;
    QTest::newRow("two calls, one refresh")
        << true << false << 2 << 2 << QNetworkReply::NoError << 4 << true << 1 << 0;
    QTest::newRow("401 again after the refresh")
        << true << false << 1 << 2 << unauthorized << 2 << true << 1 << 0;
    QTest::newRow("no refresh token") << false << false << 1 << 1 << unauthorized << 1 << false << 0 << 0;
    QTest::newRow("refresh refused") << true << true << 1 << 1 << unauthorized << 1 << false << 0 << 1;
}

void CloudCallsTest::unauthorized()
{
    // Granted calls meet a 401. With a refresh token: one refresh (without an empty client_secret or a
    // redirect_uri) for every call waiting, one repeat each, one callback each; a second 401 is called back
    // as it is. Without one, or when the refresh is refused: status 0 after one statusChanged() and the call
    // gets AuthenticationRequiredError (a refused refresh also reports authorizationFailed).
    QFETCH(bool, refreshTokens);
    QFETCH(bool, refuseRefresh);
    QFETCH(int, calls);
    QFETCH(int, unauthorizedReplies);
    QFETCH(QNetworkReply::NetworkError, error);
    QFETCH(int, requests);
    QFETCH(bool, stillGranted);
    QFETCH(int, refreshes);
    QFETCH(int, failures);

    CloudPeer::Options options = ProbeRig::options();
    options.issueRefreshTokens = refreshTokens;
    QVERIFY(startGranted(options));
    QSignalSpy statusChanges(m_client.get(), &BaseCloudController::statusChanged);
    QSignalSpy failed(m_client.get(), &BaseCloudController::authorizationFailed);
    m_rig->peer.failNext("/probe", 401, unauthorizedReplies);
    if (refuseRefresh)
        m_rig->peer.refuseNextToken();

    QList<Outcome> outcomes;
    for (int i = 0; i < calls; ++i)
        callAbout(outcomes);
    CQ_TRY_COMPARE(outcomes.size(), calls);
    QCoreApplication::processEvents();

    QCOMPARE(outcomes.size(), calls);
    for (const Outcome& outcome : outcomes) {
        QCOMPARE(outcome.error, error);
        QCOMPARE(outcome.name, error == QNetworkReply::NoError ? QStringLiteral("probe-user") : QString());
    }
    QCOMPARE(requestsOf(m_rig->peer, "/probe"), std::size_t(requests));
    QCOMPARE(m_rig->peer.refreshesIssued(), std::size_t(refreshes));
    QCOMPARE(m_client->status(),
             stillGranted ? QAbstractOAuth::Status::Granted : QAbstractOAuth::Status::NotAuthenticated);
    QCOMPARE(statusChanges.count(), 1);
    QCOMPARE(failed.count(), failures);
    QCOMPARE(m_client->outstandingCalls(), 0);
    if (refreshTokens) {
        const CloudPeer::TokenRequest refresh = m_rig->peer.tokenRequests().back();
        QCOMPARE(refresh.form.at("grant_type"), std::string("refresh_token"));
        QCOMPARE(refresh.form.count("client_secret"), std::size_t(0));
        QCOMPARE(refresh.form.count("redirect_uri"), std::size_t(0));
    }
}

void CloudCallsTest::serverErrors_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("429") << 429;
    QTest::newRow("500") << 500;
    QTest::newRow("503") << 503;
}

void CloudCallsTest::serverErrors()
{
    // A call answered 429 or 5xx: one request, no retry and no refresh, one error callback; still granted.
    QFETCH(int, status);
    QVERIFY(startGranted());
    m_rig->peer.failNext("/probe", status);

    QList<Outcome> outcomes;
    callAbout(outcomes);
    CQ_TRY_COMPARE(outcomes.size(), 1);
    QCoreApplication::processEvents();

    QCOMPARE(outcomes.size(), 1);
    QVERIFY(outcomes.first().error != QNetworkReply::NoError);
    QVERIFY(outcomes.first().name.isEmpty());
    QCOMPARE(requestsOf(m_rig->peer, "/probe"), std::size_t(1));
    QCOMPARE(m_rig->peer.refreshesIssued(), std::size_t(0));
    QCOMPARE(m_client->status(), QAbstractOAuth::Status::Granted);
}

void CloudCallsTest::downloads_data()
{
    QTest::addColumn<int>("setup");
    QTest::addColumn<QNetworkReply::NetworkError>("error");
    QTest::addColumn<int>("requests");

    QTest::newRow("complete") << int(Complete) << QNetworkReply::NoError << 1;
    QTest::newRow("after a refresh") << int(AfterRefresh) << QNetworkReply::NoError << 2;
    QTest::newRow("server error") << int(ServerError) << QNetworkReply::InternalServerError << 1;
    QTest::newRow("redirected") << int(Redirected) << QNetworkReply::ProtocolUnknownError << 1;
    QTest::newRow("no folder") << int(NoFolder) << QNetworkReply::UnknownContentError << 0;
}

void CloudCallsTest::downloads()
{
    // A download over an older, longer file: a complete 2xx reply (also one repeated after a refresh)
    // replaces it byte for byte and leaves a 0600 file; an error or a redirect leaves the old file as it was;
    // a target folder that does not exist sends nothing and reports UnknownContentError. No temporary file is
    // left behind.
    QFETCH(int, setup);
    QFETCH(QNetworkReply::NetworkError, error);
    QFETCH(int, requests);

    QVERIFY(startGranted());
    const std::string content = randomContent(300000, 46);
    m_rig->peer.setApiHandler("/probe/file", [content](const HttpTestRequest&) {
        HttpTestResponse response;
        response.headers.emplace_back("Content-Type", "application/octet-stream");
        response.body = content;
        return response;
    });
    if (setup == AfterRefresh)
        m_rig->peer.failNext("/probe/file", 401);
    if (setup == ServerError)
        m_rig->peer.failNext("/probe/file", 500);
    if (setup == Redirected)
        m_rig->peer.failNext("/probe/file", 302);

    TempFolder temp;
    QVERIFY(temp.valid());
    const QString folder = QString::fromStdString(temp.path());
    const QString target = setup == NoFolder ? folder + QStringLiteral("/absent/file.bin")
                                             : folder + QStringLiteral("/file.bin");
    const QByteArray old = QByteArray::fromStdString(randomContent(400000, 7));
    if (setup != NoFolder) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(old) == old.size());
    }

    QList<QNetworkReply::NetworkError> outcomes;
    m_client->downloadFile(QStringLiteral("id"), QStringLiteral("application/octet-stream"), target,
                           [&outcomes](QNetworkReply::NetworkError e, QString) { outcomes << e; });
    QVERIFY(outcomes.isEmpty()); // never before the call returns
    CQ_TRY_COMPARE(outcomes.size(), 1);
    QCoreApplication::processEvents();

    QCOMPARE(outcomes, QList<QNetworkReply::NetworkError>({error}));
    QCOMPARE(requestsOf(m_rig->peer, "/probe/file"), std::size_t(requests));
    QCOMPARE(m_client->outstandingCalls(), 0);
    if (setup == NoFolder) {
        QVERIFY(folderEntries(folder).isEmpty());
        return;
    }
    QCOMPARE(folderEntries(folder), QStringList({QStringLiteral("file.bin")}));
    if (error == QNetworkReply::NoError) {
        QVERIFY(readFile(target) == QByteArray::fromStdString(content));
        struct stat status = {};
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &status), 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0600));
    } else {
        QVERIFY(readFile(target) == old);
    }
}

void CloudCallsTest::refusedRequests_data()
{
    QTest::addColumn<int>("refusal");
    QTest::addColumn<QNetworkReply::NetworkError>("error");

    QTest::newRow("plain http") << int(PlainHttp) << QNetworkReply::ProtocolUnknownError;
    QTest::newRow("CA file without certificates")
        << int(CaFileWithoutCertificates) << QNetworkReply::ProtocolUnknownError;
    QTest::newRow("another authority") << int(OtherAuthority) << QNetworkReply::SslHandshakeFailedError;
    QTest::newRow("system store only") << int(SystemStoreOnly) << QNetworkReply::SslHandshakeFailedError;
}

void CloudCallsTest::refusedRequests()
{
    // Requests that must not reach a server: an http API base (no connection is even made), a CA file that
    // gives no certificate (nothing is sent at all, with a warning), and a service the trust anchors do not
    // vouch for (the anchors of another CA; the system store, which does not know the test CA). Each call
    // calls back once with an error.
    QFETCH(int, refusal);
    QFETCH(QNetworkReply::NetworkError, error);

    ProbeRig rig;
    QVERIFY(rig.started);
    CloudServiceConfig config = rig.config();
    QTcpServer plain;
    TempFolder temp;
    QVERIFY(temp.valid());
    switch (refusal) {
    case PlainHttp:
        QVERIFY(plain.listen(QHostAddress(QHostAddress::LocalHost), 0));
        config.apiUrl = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(plain.serverPort()));
        break;
    case CaFileWithoutCertificates: {
        const QString emptyFile = QString::fromStdString(temp / "empty.pem");
        QFile empty(emptyFile);
        QVERIFY(empty.open(QIODevice::WriteOnly));
        config.setCaFile(emptyFile);
        QTest::ignoreMessage(QtWarningMsg,
                             "The cloud CA file gave no certificate; cloud requests are refused");
        break;
    }
    case OtherAuthority:
        config.setCaFile(QString::fromStdString(TestCA::shared().otherCABundlePath()));
        break;
    case SystemStoreOnly:
        config.setCaFile({});
        break;
    }
    ProbeClient client(config);

    QList<Outcome> outcomes;
    client.aboutInfo([&outcomes](QNetworkReply::NetworkError e, QString, QString name, QString, QString) {
        outcomes << Outcome{e, name};
    });
    CQ_TRY_COMPARE(outcomes.size(), 1);
    QCoreApplication::processEvents();

    QCOMPARE(outcomes.size(), 1);
    QCOMPARE(outcomes.first().error, error);
    QVERIFY(!plain.hasPendingConnections());
    QCOMPARE(rig.peer.api().requestCount(), std::size_t(0));
    if (refusal == CaFileWithoutCertificates)
        QCOMPARE(rig.peer.api().server().connectionsAccepted(), std::size_t(0));
}

void CloudCallsTest::bearerOnlyToOwnOrigins()
{
    // The same request with "Authorization: Bearer t" to the API origin and to another origin (a content
    // host): only the API host receives the header; neither request follows anything.
    ProbeRig rig;
    QVERIFY(rig.started);
    const CloudServiceConfig config = rig.config();
    CloudNetworkAccess access(config.caCertificates, {config.apiUrl}, config.tokenUrl);

    for (const std::string& base : {rig.peer.contentBase(), rig.peer.apiBase()}) {
        QNetworkRequest request(QUrl(QString::fromStdString(base + "/x")));
        request.setRawHeader("Authorization", "Bearer t");
        QNetworkReply* reply = access.get(request);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(CQ::Test::waitForSignal(finished));
        reply->deleteLater();
    }

    const std::vector<HttpsPeer::Exchange> content = rig.peer.content().exchanges();
    const std::vector<HttpsPeer::Exchange> api = rig.peer.api().exchanges();
    QCOMPARE(content.size(), std::size_t(1));
    QCOMPARE(api.size(), std::size_t(1));
    QVERIFY(!content[0].request.hasHeader("Authorization"));
    QCOMPARE(api[0].request.header("Authorization"), std::string("Bearer t"));
    QCOMPARE(access.requestsCreated(), 2);
    QCOMPARE(access.requestsRefused(), 0);
}

CQ_SHELL_TEST_MAIN(CloudCallsTest)
#include "CloudCallsTest.moc"
