// The authorisation of the cloud clients' base against a loopback service and the fake browser: the grant
// with PKCE, the grants that fail, a forged state, reset during a grant, and what never leaves memory; first
// the Qt flow behaviour the base builds on.
#include "../shell/ShellTestMain.h"
#include "Cloud/CloudNetworkAccess.h"
#include "CloudRig.h"
#include "ProbeClient.h"
#include "Services/TLSettings.h"
#include "support/QtWaits.h"
#include "support/shell/MessageLog.h"

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <QAbstractSocket>
#include <QCryptographicHash>
#include <QFile>
#include <QHostAddress>
#include <QOAuth2AuthorizationCodeFlow>
#include <QOAuthHttpServerReplyHandler>
#include <QObject>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QtTest>

using namespace CQ::Test;

namespace {

/// The names of the client's authorisation signals in the order they came,
/// and the failure texts.
class SignalRecorder
{
public:
    explicit SignalRecorder(BaseCloudController& client)
    {
        QObject::connect(&client, &BaseCloudController::authenticated, &m_context,
                         [this] { names << QStringLiteral("authenticated"); });
        QObject::connect(&client, &BaseCloudController::statusChanged, &m_context,
                         [this] { names << QStringLiteral("statusChanged"); });
        QObject::connect(&client, &BaseCloudController::authorizationFailed, &m_context,
                         [this](const QString& text) {
                             names << QStringLiteral("authorizationFailed");
                             failures << text;
                         });
    }

    QStringList names;
    QStringList failures;

private:
    QObject m_context;
};

QUrlQuery openedQuery(const FakeBrowser& browser, int index)
{
    return QUrlQuery(browser.navigations().at(index).opened);
}

quint16 redirectPort(const QUrlQuery& query)
{
    return static_cast<quint16>(
        QUrl(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded)).port());
}

/// Whether a connection to 127.0.0.1:`port` is refused.
bool refusesConnections(quint16 port)
{
    QTcpSocket socket;
    QSignalSpy failed(&socket, &QAbstractSocket::errorOccurred);
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    return CQ::Test::waitForSignal(failed) && socket.error() == QAbstractSocket::ConnectionRefusedError;
}

std::string formValue(const CloudPeer::TokenRequest& request, const std::string& key)
{
    const auto found = request.form.find(key);
    return found == request.form.end() ? std::string() : found->second;
}

enum BadGrant
{
    Denied,
    CodeRefused,
    PortTaken,
    NoClientId,
    BrowserRefused,
    TimedOut,
    NoSignInModule,
};

} // namespace

class CloudAuthorizationTest final : public QObject
{
    Q_OBJECT

private slots:
    void qtFlowAsTheBaseAssumes();
    void grantCarriesPkce();
    void grantsDiffer();
    void badGrants_data();
    void badGrants();
    void wrongStateIgnored();
    void resetDuringGrantWithListing();
    void secretsStayInMemory();
};

void CloudAuthorizationTest::qtFlowAsTheBaseAssumes()
{
    // A bare Qt flow over a CloudNetworkAccess against the peer. The listener's callback is
    // http://127.0.0.1:<port>/ on a port the system chose; token requests pass through the access, and a
    // connection made when the access announces one runs before the flow reads the body; a refused code
    // leaves status 1 and a refused refresh status 3, neither with a signal; an error redirect emits error()
    // at status 0; a refresh sends an empty client_secret and a redirect_uri.
    ProbeRig rig;
    QVERIFY(rig.started);
    const CloudServiceConfig config = rig.config();
    CloudNetworkAccess access(config.caCertificates, {config.apiUrl}, config.tokenUrl);
    QOAuth2AuthorizationCodeFlow flow(&access);
    flow.setAuthorizationUrl(config.authorizationUrl);
    flow.setAccessTokenUrl(config.tokenUrl);
    flow.setScope(config.scope);
    flow.setClientIdentifier(config.clientId);
    const QByteArray verifier = QByteArrayLiteral("a-fixed-verifier-for-this-test-only-0123456789");
    flow.setModifyParametersFunction([verifier](QAbstractOAuth::Stage stage, QVariantMap* parameters) {
        if (stage == QAbstractOAuth::Stage::RequestingAuthorization) {
            parameters->insert(QStringLiteral("code_challenge"),
                               QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
            parameters->insert(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
        } else if (stage == QAbstractOAuth::Stage::RequestingAccessToken) {
            parameters->insert(QStringLiteral("code_verifier"), verifier);
        }
    });
    QOAuthHttpServerReplyHandler listener(QHostAddress(QHostAddress::LocalHost), 0);
    QVERIFY(listener.isListening());
    QVERIFY(listener.port() != 0);
    QCOMPARE(listener.callback(), QStringLiteral("http://127.0.0.1:%1/").arg(listener.port()));
    flow.setReplyHandler(&listener);
    connect(&flow, &QAbstractOAuth::authorizeWithBrowser, &rig.browser, &FakeBrowser::openUrl);

    QStringList seen;
    connect(&flow, &QAbstractOAuth::statusChanged, this,
            [&seen](QAbstractOAuth::Status status) { seen << QString::number(static_cast<int>(status)); });
    connect(&flow, &QAbstractOAuth2::error, this, [&seen] { seen << QStringLiteral("error"); });
    QList<QByteArray> peeked;
    connect(&access, &CloudNetworkAccess::tokenRequestStarted, this, [this, &peeked](QNetworkReply* reply) {
        connect(reply, &QNetworkReply::finished, this,
                [&peeked, reply] { peeked << reply->peek(reply->bytesAvailable()); });
    });

    rig.peer.refuseNextToken();
    flow.grant();
    CQ_TRY_COMPARE(peeked.size(), 1);
    QVERIFY(peeked.at(0).contains("invalid_grant"));
    QCoreApplication::processEvents();
    QCOMPARE(flow.status(), QAbstractOAuth::Status::TemporaryCredentialsReceived);
    QCOMPARE(seen, QStringList({QStringLiteral("1")}));

    seen.clear();
    rig.peer.denyNextAuthorization();
    flow.grant();
    CQ_TRY_VERIFY(seen.contains(QStringLiteral("error")));
    QCOMPARE(seen, QStringList({QStringLiteral("0"), QStringLiteral("error")}));
    QCOMPARE(flow.status(), QAbstractOAuth::Status::NotAuthenticated);

    seen.clear();
    flow.grant();
    CQ_TRY_COMPARE(flow.status(), QAbstractOAuth::Status::Granted);
    QCOMPARE(peeked.size(), 2);
    QVERIFY(peeked.at(1).contains("access_token"));
    QCOMPARE(seen, QStringList({QStringLiteral("1"), QStringLiteral("2")}));
    QVERIFY(!flow.refreshToken().isEmpty());

    seen.clear();
    listener.close();
    rig.peer.refuseNextToken();
    flow.refreshAccessToken();
    CQ_TRY_COMPARE(peeked.size(), 3);
    QCoreApplication::processEvents();
    QCOMPARE(flow.status(), QAbstractOAuth::Status::RefreshingToken);
    QVERIFY(seen.isEmpty());
    const CloudPeer::TokenRequest refresh = rig.peer.tokenRequests().back();
    QCOMPARE(formValue(refresh, "grant_type"), std::string("refresh_token"));
    QVERIFY(refresh.form.count("client_secret") == 1 && formValue(refresh, "client_secret").empty());
    QCOMPARE(formValue(refresh, "redirect_uri"), std::string("http://127.0.0.1:0/"));
}

void CloudAuthorizationTest::grantCarriesPkce()
{
    // A grant through the browser: the opened URL names the client, a loopback redirect, the scope, a state
    // and an S256 challenge; the token request carries the verifier the peer accepts; authenticated() comes
    // before the last statusChanged(), at status 2; the redirect listener is closed afterwards.
    ProbeRig rig;
    QVERIFY(rig.started);
    ProbeClient client(rig.config());
    SignalRecorder recorder(client);

    QVERIFY(CloudRig::grant(client).isEmpty());

    QCOMPARE(rig.browser.navigations().size(), 1);
    const QUrlQuery query = openedQuery(rig.browser, 0);
    QCOMPARE(query.queryItemValue(QStringLiteral("client_id")), QString::fromLatin1(ProbeRig::ClientId));
    QCOMPARE(query.queryItemValue(QStringLiteral("response_type")), QStringLiteral("code"));
    const QRegularExpressionMatch redirect =
        QRegularExpression(QStringLiteral(R"(^http://127\.0\.0\.1:(\d+)/$)"))
            .match(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    QVERIFY(redirect.hasMatch());
    const quint16 port = redirectPort(query);
    QVERIFY(port != 0);
    QCOMPARE(query.queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded),
             QString::fromLatin1(ProbeRig::Scope));
    QCOMPARE(query.queryItemValue(QStringLiteral("state")).size(), 22);
    QCOMPARE(query.queryItemValue(QStringLiteral("code_challenge")).size(), 43);
    QCOMPARE(query.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));

    const std::vector<CloudPeer::TokenRequest> tokens = rig.peer.tokenRequests();
    QCOMPARE(tokens.size(), std::size_t(1));
    QCOMPARE(formValue(tokens[0], "code_verifier").size(), std::size_t(43));
    QCOMPARE(tokens[0].status, 200);

    QCOMPARE(recorder.names, QStringList({QStringLiteral("statusChanged"), QStringLiteral("authenticated"),
                                          QStringLiteral("statusChanged")}));
    QCOMPARE(client.status(), QAbstractOAuth::Status::Granted);
    QVERIFY(!client.listening());
    QVERIFY(refusesConnections(port));
}

void CloudAuthorizationTest::grantsDiffer()
{
    // Grant, grant again on the same flow, reset, grant: each grant has its own state and challenge, still
    // asks for the scope, and the peer accepts each verifier.
    ProbeRig rig;
    QVERIFY(rig.started);
    ProbeClient client(rig.config());

    QVERIFY(CloudRig::grant(client).isEmpty());
    QVERIFY(CloudRig::grant(client).isEmpty());
    client.reset();
    QCOMPARE(client.status(), QAbstractOAuth::Status::NotAuthenticated);
    QVERIFY(CloudRig::grant(client).isEmpty());

    QCOMPARE(rig.browser.navigations().size(), 3);
    const std::vector<CloudPeer::TokenRequest> tokens = rig.peer.tokenRequests();
    QCOMPARE(tokens.size(), std::size_t(3));
    QSet<QString> states;
    QSet<QString> challenges;
    std::set<std::string> verifiers;
    for (int i = 0; i < 3; ++i) {
        const QUrlQuery query = openedQuery(rig.browser, i);
        states.insert(query.queryItemValue(QStringLiteral("state")));
        challenges.insert(query.queryItemValue(QStringLiteral("code_challenge")));
        verifiers.insert(formValue(tokens[i], "code_verifier"));
        QCOMPARE(tokens[i].status, 200);
    }
    QCOMPARE(states.size(), 3);
    QCOMPARE(challenges.size(), 3);
    QCOMPARE(verifiers.size(), std::size_t(3));
}

void CloudAuthorizationTest::badGrants_data()
{
    QTest::addColumn<int>("setup");
    QTest::addColumn<int>("statusChanges");
    QTest::addColumn<QString>("reason");

    QTest::newRow("access denied") << int(Denied) << 1 << "refused the authorisation";
    QTest::newRow("code refused") << int(CodeRefused) << 2 << "refused the authorisation";
    QTest::newRow("port taken") << int(PortTaken) << 1 << "is in use";
    QTest::newRow("no client id") << int(NoClientId) << 1 << "is not configured";
    QTest::newRow("browser refused") << int(BrowserRefused) << 1 << "browser could not be opened";
    QTest::newRow("timed out") << int(TimedOut) << 1 << "did not answer the authorisation in time";
    QTest::newRow("no sign-in module")
        << int(NoSignInModule) << 1 << "(libcq_no_such_oauth.so) could not be loaded";
}

void CloudAuthorizationTest::badGrants()
{
    // A grant that cannot end with a token (error redirect, refused code, taken port, no client id, a browser
    // that does not open, no answer in time, no sign-in module): status 0, statusChanged() (twice when a code
    // had set status 1), then one authorizationFailed naming the service, no token issued and no listener
    // left. Without the module, the loader's reason is logged.
    QFETCH(int, setup);
    QFETCH(int, statusChanges);
    QFETCH(QString, reason);

    ProbeRig rig;
    QVERIFY(rig.started);
    CloudServiceConfig config = rig.config();
    QTcpServer occupant;
    switch (setup) {
    case Denied:
        rig.peer.denyNextAuthorization();
        break;
    case CodeRefused:
        rig.peer.refuseNextToken();
        break;
    case PortTaken:
        QVERIFY(occupant.listen(QHostAddress(QHostAddress::LocalHost), 0));
        config.redirectPort = occupant.serverPort();
        break;
    case NoClientId:
        config.clientId.clear();
        break;
    case BrowserRefused:
        rig.browser.setMode(FakeBrowser::Mode::Refuse);
        break;
    case TimedOut:
        config.grantTimeout = std::chrono::milliseconds(200);
        rig.browser.setMode(FakeBrowser::Mode::Ignore);
        break;
    case NoSignInModule:
        config.signInModule = {"libcq_no_such_oauth.so", OAuthModule::Module.entry,
                               OAuthModule::Module.version};
        break;
    }
    ProbeClient client(config);
    SignalRecorder recorder(client);
    CQ::Test::MessageLog log;

    client.grant();
    QVERIFY(recorder.failures.isEmpty()); // reported after grant() returns
    CQ_TRY_COMPARE(recorder.failures.size(), 1);
    QCoreApplication::processEvents();

    QCOMPARE(recorder.failures.size(), 1);
    QVERIFY2(recorder.failures.first().contains(QString::fromLatin1(ProbeRig::Name)) &&
                 recorder.failures.first().contains(reason),
             qPrintable(recorder.failures.first()));
    QCOMPARE(recorder.names.count(QStringLiteral("statusChanged")), statusChanges);
    QVERIFY(!recorder.names.contains(QStringLiteral("authenticated")));
    QCOMPARE(recorder.names.mid(recorder.names.size() - 2),
             QStringList({QStringLiteral("statusChanged"), QStringLiteral("authorizationFailed")}));
    QCOMPARE(client.status(), QAbstractOAuth::Status::NotAuthenticated);
    QCOMPARE(rig.peer.tokensIssued(), std::size_t(0));
    QVERIFY(!client.listening());
    if (setup == NoSignInModule)
        QVERIFY2(log.contains(QStringLiteral("cannot open shared object file")),
                 qPrintable(log.lines().join(QLatin1Char('\n'))));
}

void CloudAuthorizationTest::wrongStateIgnored()
{
    // The browser comes back with a forged state: the listener answers it, but no token is requested, nothing
    // fails and the grant stays open until reset.
    ProbeRig rig;
    QVERIFY(rig.started);
    rig.browser.setMode(FakeBrowser::Mode::ForgeState);
    ProbeClient client(rig.config());
    SignalRecorder recorder(client);

    client.grant();
    QVERIFY(rig.browser.waitForNavigations(1, CQ::Test::kWaitMs));
    QCOMPARE(rig.browser.navigations().first().loopbackStatus, 200);
    // A state taken as good would have set status 1 and made the token request before the answer was written.
    QCOMPARE(client.status(), QAbstractOAuth::Status::NotAuthenticated);
    QVERIFY(client.listening());
    QVERIFY(recorder.names.isEmpty());
    QVERIFY(rig.peer.tokenRequests().empty());

    const quint16 port = redirectPort(openedQuery(rig.browser, 0));
    client.reset();
    QVERIFY(!client.listening());
    QVERIFY(refusesConnections(port));
}

void CloudAuthorizationTest::resetDuringGrantWithListing()
{
    // Granted, a listing the service holds, then a new grant waiting for the browser: reset() leaves status 0
    // with one statusChanged(), closes the listener and calls the listing back once, cancelled.
    ProbeRig rig;
    QVERIFY(rig.started);
    ProbeClient client(rig.config());
    QVERIFY(CloudRig::grant(client).isEmpty());
    rig.peer.setApiHandler("/probe", [](const HttpTestRequest&) {
        HttpTestResponse held = CloudPeer::json(200, R"({"name": "never"})");
        held.ending = HttpTestResponse::Ending::Hold;
        return held;
    });
    QList<QNetworkReply::NetworkError> callbacks;
    client.aboutInfo([&callbacks](QNetworkReply::NetworkError error, QString, QString, QString, QString) {
        callbacks << error;
    });
    CQ_TRY_COMPARE(rig.peer.api().requestCount(), std::size_t(1));
    QCOMPARE(client.outstandingCalls(), 1);
    rig.browser.setMode(FakeBrowser::Mode::Ignore);
    client.grant();
    QVERIFY(client.listening());
    const quint16 port = redirectPort(openedQuery(rig.browser, 1));

    QSignalSpy statusChanges(&client, &BaseCloudController::statusChanged);
    client.reset();

    QCOMPARE(client.status(), QAbstractOAuth::Status::NotAuthenticated);
    QCOMPARE(statusChanges.count(), 1);
    QCOMPARE(callbacks, QList<QNetworkReply::NetworkError>({QNetworkReply::OperationCanceledError}));
    QCOMPARE(client.outstandingCalls(), 0);
    QVERIFY(!client.listening());
    QVERIFY(refusesConnections(port));
    QCoreApplication::processEvents();
    QCOMPARE(callbacks.size(), 1);
    QCOMPARE(statusChanges.count(), 1);
}

void CloudAuthorizationTest::secretsStayInMemory()
{
    // A grant with a client secret, a call, a refresh after the service expired the token, and a reset: no
    // message and not the settings record holds the secret or any code, verifier or token the service saw.
    const std::string secret = "s3cr3t-value";
    CloudPeer::Options options = ProbeRig::options();
    options.clientSecret = secret;
    ProbeRig rig(options);
    QVERIFY(rig.started);
    MessageLog log;
    ProbeClient client(rig.config());

    QVERIFY(CloudRig::grant(client).isEmpty());
    QStringList names;
    const auto about = [&names](QNetworkReply::NetworkError error, QString, QString name, QString, QString) {
        names << (error == QNetworkReply::NoError ? name : QStringLiteral("error %1").arg(error));
    };
    client.aboutInfo(about);
    CQ_TRY_COMPARE(names.size(), 1);
    rig.peer.expireAccessTokens();
    client.aboutInfo(about);
    CQ_TRY_COMPARE(names.size(), 2);
    QCOMPARE(names, QStringList({QStringLiteral("probe-user"), QStringLiteral("probe-user")}));
    QCOMPARE(rig.peer.refreshesIssued(), std::size_t(1));
    client.reset();
    QCoreApplication::processEvents();

    std::vector<std::string> secrets = rig.peer.secretsSeen();
    QVERIFY(secrets.size() >= 5); // a code, its verifier, a refresh token, two access tokens
    secrets.push_back(secret);
    QVERIFY(log.contains(QStringLiteral("authenticated()")));
    const QStringList lines = log.lines();
    QFile record(TLSettings::instance().recordFile());
    const QByteArray recorded = record.open(QIODevice::ReadOnly) ? record.readAll() : QByteArray();
    for (const std::string& value : secrets) {
        const QString text = QString::fromStdString(value);
        QVERIFY2(lines.filter(text).isEmpty(), value.c_str());
        QVERIFY2(!recorded.contains(value.c_str()), value.c_str());
    }
}

CQ_SHELL_TEST_MAIN(CloudAuthorizationTest)
#include "CloudAuthorizationTest.moc"
