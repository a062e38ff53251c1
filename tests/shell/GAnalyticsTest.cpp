// The usage tracker against a loopback HTTPS collector: when it is off, what
// a hit carries, how a burst is sent, which hits are dropped and which are
// sent again.
#include "Analytics/GAnalytics.h"

#include "Services/SettingsKeys.h"
#include "Services/TLSettings.h"
#include "ShellTestMain.h"
#include "support/HttpsPeer.h"
#include "support/QtWaits.h"
#include "support/TestCA.h"

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <QNetworkAccessManager>
#include <QPair>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUuid>

namespace {

using CQ::Test::HttpsPeer;
using CQ::Test::HttpTestRequest;
using CQ::Test::HttpTestResponse;
using FormItems = QList<QPair<QString, QString>>;

// Short, so the waits below end soon. qmlTrackerUsesEngineManager() writes the same 20 as a
// literal in its QML text and compares it with this constant, so the two must change together.
constexpr int kSendIntervalMs = 20;
const QString kTrackingId = QStringLiteral("UA-TEST-1");

/// A collector on 127.0.0.1 that answers from a script, then 200.
class Collector
{
public:
    // The handler captures `this`, so the object must stay at one address for as long as the peer
    // runs; the mutex member already rules out copying and moving.
    Collector()
        : m_peer([this](const HttpTestRequest&) { return nextResponse(); })
    {}

    [[nodiscard]] bool start() { return m_peer.start(); }
    /// The answers to the next requests, in order.
    void script(std::vector<HttpTestResponse> responses)
    {
        // Pairs with the lock in nextResponse(), so a request sees either the old script or the
        // new one, never a half-filled deque.
        const std::lock_guard lock(m_mutex);
        // Replaces what an earlier script left unplayed rather than adding to it.
        m_script.assign(responses.begin(), responses.end());
    }
    // Narrowed to int because QCOMPARE wants the same type on both sides and the tests compare
    // with plain int literals.
    [[nodiscard]] int count() const { return static_cast<int>(m_peer.requestCount()); }
    // `index` counts from 0 in the order of recording. Callers first wait until count() has passed
    // it; the request comes back as a copy, which stays valid while the peer goes on.
    [[nodiscard]] HttpTestRequest request(int index) const
    {
        return m_peer.exchanges().at(static_cast<std::size_t>(index)).request;
    }
    [[nodiscard]] QString url(const std::string& target = "/collect") const
    {
        return QString::fromStdString(m_peer.url(target));
    }
    [[nodiscard]] std::uint16_t port() const { return m_peer.port(); }

private:
    // Hands out each scripted answer once. With a script of one 500, the first request gets the
    // 500 and those after it get 200 "ok".
    HttpTestResponse nextResponse()
    {
        const std::lock_guard lock(m_mutex);
        if (m_script.empty())
            return HttpTestResponse::text(200, "ok");
        // Moved out before pop_front(), which destroys the element.
        HttpTestResponse response = std::move(m_script.front());
        m_script.pop_front();
        return response;
    }

    std::mutex m_mutex;
    std::deque<HttpTestResponse> m_script;
    HttpsPeer m_peer; // last: stopped before the script goes
};

/// The body as a collector reads a form: "&"-separated pairs, "+" a space,
/// a pair without "=" a name with an empty value.
FormItems formItems(const std::string& body)
{
    // "+" becomes a space before the percent-decoding, not after: "C%2B%2B+%26" turns into
    // "C%2B%2B %26" and then "C++ &". The other way round, an encoded plus would end up as a
    // space. The text is taken by value because replace() changes it in place.
    auto decode = [](QByteArray text) { return QUrl::fromPercentEncoding(text.replace('+', ' ')); };
    FormItems items;
    // Split while still encoded, so a "%26" inside a value does not end its pair. An empty body
    // still gives one item, with an empty name.
    for (const QByteArray& pair : QByteArray::fromStdString(body).split('&')) {
        // Only the first "=" separates: "a=b=c" reads as "a" with the value "b=c".
        const int equals = pair.indexOf('=');
        if (equals < 0)
            items.append({decode(pair), QString()});
        else
            items.append({decode(pair.left(equals)), decode(pair.mid(equals + 1))});
    }
    return items;
}

// Keeps the order of the body and any repeated name, so a comparison with a fixed list also
// catches a parameter that is sent twice or out of place.
QStringList keys(const FormItems& items)
{
    QStringList result;
    for (const auto& item : items)
        result.append(item.first);
    return result;
}

// The first match wins, so a repeated name goes unnoticed here. A missing name gives "<absent>",
// which a failed comparison shows as different from a parameter sent with an empty value.
QString valueOf(const FormItems& items, const QString& key)
{
    for (const auto& item : items) {
        if (item.first == key)
            return item.second;
    }
    return QStringLiteral("<absent>");
}

// Names the tracker call a row of hitKinds_data() stands for; the switch in hitKinds() makes it.
enum class Hit
{
    ScreenView,
    AppView,
    Exception,
    NonFatalException,
    SessionStart,
    SessionEnd,
};

// Selects the first answer the collector gives in failedPostIsSentAgain().
enum class Failure
{
    ServerError,
    Redirect,
};

} // namespace

// Lets both enums be column types for addColumn and QFETCH. The macro has to stand at global
// scope, ahead of the functions that use those columns.
Q_DECLARE_METATYPE(Hit)
Q_DECLARE_METATYPE(Failure)

class GAnalyticsTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these slots by name: init() and cleanup() run around every data row, and a
    // "_data" slot fills the table for the slot whose name it extends, so a pair must be renamed
    // together.
    void initTestCase();
    void init();
    void cleanup();

    void offUnlessConfigured_data();
    void offUnlessConfigured();
    void burstIsKeptAliveUntilLast();
    void hitKinds_data();
    void hitKinds();
    void hitAge_data();
    void hitAge();
    void failedPostIsSentAgain_data();
    void failedPostIsSentAgain();
    void clientIdIsMadeOnceAndKept();
    void qmlTrackerUsesEngineManager();

private:
    std::unique_ptr<GAnalytics> makeTracker();

    // New for every row, so count() and request() start from zero each time.
    std::unique_ptr<Collector> m_collector;
    // What the trackers' clock reads; a test lets time pass by assigning to it.
    QDateTime m_now;
};

// Adds the test CA's root to the process-wide TLS defaults, so that connections made later with
// those defaults accept the collector's certificate.
void GAnalyticsTest::initTestCase()
{
    const QList<QSslCertificate> root =
        QSslCertificate::fromPath(QString::fromStdString(CQ::Test::TestCA::shared().rootCertificatePath()));
    // fromPath() reports an unreadable file only as an empty list; checked here, it does not
    // surface later as a failed handshake in some other test.
    QCOMPARE(root.size(), 1);
    // defaultConfiguration() returns a copy, so the added root takes effect only once the copy is
    // set back.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(root);
    QSslConfiguration::setDefaultConfiguration(tls);
}

void GAnalyticsTest::init()
{
    m_collector = std::make_unique<Collector>();
    QVERIFY(m_collector->start());
    // A fixed UTC time keeps hit ages exact to the millisecond, whatever the machine's clock or
    // time zone.
    m_now = QDateTime(QDate(2024, 3, 1), QTime(9, 0), Qt::UTC);
    TLSettings& settings = TLSettings::instance();
    settings.setStringValue(SettingsKeys::AnalyticsCollectorUrl, m_collector->url());
    settings.setStringValue(SettingsKeys::AnalyticsTrackingId, kTrackingId);
    // burstIsKeptAliveUntilLast() stores a user id; left in place, it would put "uid" into later
    // hits, and hitKinds() expects "t" straight after "cid".
    settings.remove(SettingsKeys::AnalyticsUserId);
}

void GAnalyticsTest::cleanup()
{
    m_collector.reset();
}

std::unique_ptr<GAnalytics> GAnalyticsTest::makeTracker()
{
    auto tracker = std::make_unique<GAnalytics>();
    tracker->setSendInterval(kSendIntervalMs);
    // Captures `this` rather than the time, so a later change of m_now reaches a tracker that
    // already exists.
    tracker->setClock([this] { return m_now; });
    return tracker;
}

void GAnalyticsTest::offUnlessConfigured_data()
{
    // The rows hold placeholders because Qt Test fills the table before init() has made the
    // collector, when its port is not known yet.
    QTest::addColumn<QString>("collector"); // "peer": the collector's https URL
    QTest::addColumn<QString>("trackingId");
    QTest::addColumn<bool>("collectorTaken");

    QTest::newRow("no collector") << QString() << kTrackingId << false;
    QTest::newRow("plain http") << QStringLiteral("http") << kTrackingId << false;
    QTest::newRow("not a URL") << QStringLiteral("https://") << kTrackingId << false;
    // The one row whose collector URL is accepted: here the empty tracking id alone keeps the
    // tracker off.
    QTest::newRow("no tracking id") << QStringLiteral("peer") << QString() << true;
}

void GAnalyticsTest::offUnlessConfigured()
{
    // Without an https collector and a tracking id, hits are neither queued
    // nor sent, and no network object is made.
    QFETCH(QString, collector);
    QFETCH(QString, trackingId);
    QFETCH(bool, collectorTaken);
    // The http URL names the same host and port as the real collector, so only its scheme can be
    // the reason for turning it down.
    if (collector == QLatin1String("peer"))
        collector = m_collector->url();
    else if (collector == QLatin1String("http"))
        collector = QStringLiteral("http://127.0.0.1:%1/collect").arg(m_collector->port());
    TLSettings::instance().setStringValue(SettingsKeys::AnalyticsCollectorUrl, collector);
    TLSettings::instance().setStringValue(SettingsKeys::AnalyticsTrackingId, trackingId);

    const auto tracker = makeTracker();
    QCOMPARE(tracker->collectorUrl().isEmpty(), !collectorTaken);
    tracker->sendEvent(QStringLiteral("cat"), QStringLiteral("act"));
    tracker->sendScreenView(QStringLiteral("Home"));
    tracker->startSession();

    // Checked without waiting: with nothing queued and no network manager made, there is nothing
    // that could be posted later.
    QCOMPARE(tracker->queueLength(), 0);
    QCOMPARE(tracker->networkAccessManager(), nullptr);
    QVERIFY(!tracker->isSending());
    QCOMPARE(m_collector->count(), 0);
}

void GAnalyticsTest::burstIsKeptAliveUntilLast()
{
    // Three fresh hits queued at once go out back to back, the connection
    // kept alive until the last; each body is a form with the standard
    // parameters first and survives "+", "&", "%" and non-ASCII text.
    TLSettings::instance().setStringValue(SettingsKeys::AnalyticsUserId, QStringLiteral("user-7"));
    const auto tracker = makeTracker();
    // Attached before the first hit, so the change to sending is recorded too.
    QSignalSpy sending(tracker.get(), &GAnalytics::isSendingChanged);
    // Sent unencoded, "&" would end the pair and "+" would be read as a space, so the text comes
    // back from formItems() whole only if it was properly encoded.
    const QString awkward = QStringLiteral("C++ & 50% =é");
    tracker->sendEvent(QStringLiteral("cat"), QStringLiteral("first"));
    tracker->sendEvent(QStringLiteral("cat"), awkward, QStringLiteral("a label"), 7);
    tracker->sendEvent(QStringLiteral("cat"), QStringLiteral("third"));
    // All three calls return before the event loop runs, so nothing has left the queue yet.
    QCOMPARE(tracker->queueLength(), 3);

    CQ_TRY_COMPARE(m_collector->count(), 3);
    CQ_TRY_COMPARE(tracker->queueLength(), 0);
    CQ_TRY_VERIFY(!tracker->isSending());
    // Exactly one change to true and one to false: the state does not flicker between the hits of
    // a burst.
    QCOMPARE(sending.size(), 2);
    QCOMPARE(sending.at(0).at(0).toBool(), true);
    QCOMPARE(sending.at(1).at(0).toBool(), false);

    const char* const connection[] = {"keep-alive", "keep-alive", "close"};
    const QString actions[] = {QStringLiteral("first"), awkward, QStringLiteral("third")};
    const QString clientId = TLSettings::instance().stringValue(SettingsKeys::AnalyticsClientId);
    // Only the start and the end of the user agent are compared; the system description between
    // them varies with the machine.
    const QString agent = QStringLiteral("Tolvenard Quill/1.2 (Linux; ");
    for (int i = 0; i < 3; ++i) {
        const HttpTestRequest request = m_collector->request(i);
        QCOMPARE(request.method, std::string("POST"));
        QCOMPARE(request.path, std::string("/collect"));
        QCOMPARE(request.header("Connection"), std::string(connection[i]));
        QCOMPARE(request.header("Content-Type"), std::string("application/x-www-form-urlencoded"));
        const QString userAgent = QString::fromStdString(request.header("User-Agent"));
        QVERIFY2(userAgent.startsWith(agent), qPrintable(userAgent));
        QVERIFY2(userAgent.endsWith(QStringLiteral("(Qt/%1)").arg(qVersion())), qPrintable(userAgent));

        const FormItems items = formItems(request.body);
        QCOMPARE(valueOf(items, "v"), QStringLiteral("1"));
        QCOMPARE(valueOf(items, "tid"), kTrackingId);
        QCOMPARE(valueOf(items, "cid"), clientId);
        QCOMPARE(valueOf(items, "uid"), QStringLiteral("user-7"));
        QCOMPARE(valueOf(items, "t"), QStringLiteral("event"));
        QCOMPARE(valueOf(items, "ec"), QStringLiteral("cat"));
        QCOMPARE(valueOf(items, "ea"), actions[i]);
        QCOMPARE(valueOf(items, "qt"), QStringLiteral("0"));
    }
    // The first hit has neither label nor value, so "el" and "ev" must be missing altogether, not
    // sent empty.
    const QStringList order = {"v", "tid", "cid", "uid", "t", "ul", "vp", "sr", "an", "av", "ec", "ea", "qt"};
    QCOMPARE(keys(formItems(m_collector->request(0).body)), order);
    const FormItems labelled = formItems(m_collector->request(1).body);
    QCOMPARE(valueOf(labelled, "el"), QStringLiteral("a label"));
    QCOMPARE(valueOf(labelled, "ev"), QStringLiteral("7"));
    QCOMPARE(valueOf(labelled, "an"), QStringLiteral("Tolvenard Quill"));
    QCOMPARE(valueOf(labelled, "av"), QStringLiteral("1.2"));
}

void GAnalyticsTest::hitKinds_data()
{
    QTest::addColumn<Hit>("hit");
    QTest::addColumn<QVariantMap>("expected");
    QTest::addColumn<QStringList>("absent");

    const QVariantMap app{{"an", "Tolvenard Quill"}, {"av", "1.2"}};
    // Adds the application's name and version to a row's own values, since every kind of hit must
    // carry them.
    auto with = [&app](QVariantMap values) {
        for (auto it = app.cbegin(); it != app.cend(); ++it)
            values.insert(it.key(), it.value());
        return values;
    };
    QTest::newRow("screen view") << Hit::ScreenView
                                 << with({{"t", "screenview"}, {"cd", "Home"}, {"cd1", "x y"}})
                                 << QStringList{"ec", "ea", "uid"};
    QTest::newRow("app view") << Hit::AppView << with({{"t", "screenview"}, {"cd", "Editor"}})
                              << QStringList{"ec", "cd1"};
    QTest::newRow("exception, fatal by default")
        << Hit::Exception << with({{"t", "exception"}, {"exd", "boom"}, {"exf", "1"}}) << QStringList{"ec"};
    QTest::newRow("exception, not fatal")
        << Hit::NonFatalException << with({{"t", "exception"}, {"exd", "boom"}, {"exf", "0"}})
        << QStringList{};
    QTest::newRow("session start")
        << Hit::SessionStart << with({{"t", "event"}, {"ec", "Session"}, {"ea", "Start"}, {"sc", "start"}})
        << QStringList{"el", "ev"};
    QTest::newRow("session end") << Hit::SessionEnd
                                 << with({{"t", "event"}, {"ec", "Session"}, {"ea", "End"}, {"sc", "end"}})
                                 << QStringList{"el", "ev"};
}

void GAnalyticsTest::hitKinds()
{
    // Each kind of hit carries its own parameters (and the caller's custom
    // values) after the standard ones.
    QFETCH(Hit, hit);
    QFETCH(QVariantMap, expected);
    QFETCH(QStringList, absent);
    const auto tracker = makeTracker();
    switch (hit) {
    case Hit::ScreenView:
        tracker->sendScreenView(QStringLiteral("Home"), {{QStringLiteral("cd1"), QStringLiteral("x y")}});
        break;
    case Hit::AppView:
        tracker->sendAppView(QStringLiteral("Editor"));
        break;
    case Hit::Exception:
        tracker->sendException(QStringLiteral("boom"));
        break;
    case Hit::NonFatalException:
        tracker->sendException(QStringLiteral("boom"), false);
        break;
    case Hit::SessionStart:
        tracker->startSession();
        break;
    case Hit::SessionEnd:
        tracker->endSession();
        break;
    }
    CQ_TRY_COMPARE(m_collector->count(), 1);

    const FormItems items = formItems(m_collector->request(0).body);
    // With no user id stored, the hit type comes fourth.
    QCOMPARE(keys(items).mid(0, 4), (QStringList{"v", "tid", "cid", "t"}));
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(valueOf(items, it.key()), it.value().toString());
    // Looks for the name itself, so a parameter sent with an empty value fails as well.
    for (const QString& key : absent)
        QVERIFY2(!keys(items).contains(key), qPrintable(key));
}

void GAnalyticsTest::hitAge_data()
{
    QTest::addColumn<qint64>("ageMs");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("queueTime");

    // The limit itself still counts as fresh: 4 × 3,600,000 ms = 14,400,000 ms, the expected "qt".
    QTest::newRow("exactly four hours") << GAnalytics::MaxHitAgeMs << true << QStringLiteral("14400000");
    QTest::newRow("1 ms older: dropped") << GAnalytics::MaxHitAgeMs + 1 << false << QString();
    // The hit seems to be made 5 s in the future; its age is reported as 0, not as a negative
    // number.
    QTest::newRow("clock set back") << qint64(-5000) << true << QStringLiteral("0");
}

void GAnalyticsTest::hitAge()
{
    // A hit is sent up to four hours after it was made, with its age as
    // "qt"; an older one is dropped without being sent, and the queue goes
    // on with the next hit.
    QFETCH(qint64, ageMs);
    QFETCH(bool, sent);
    QFETCH(QString, queueTime);
    const auto tracker = makeTracker();
    const QDateTime made = m_now;
    tracker->sendEvent(QStringLiteral("age"), QStringLiteral("old"));
    // Moved before the event loop runs: the hit was made at 09:00 but is judged and posted at the
    // later time, 13:00 in the first row.
    m_now = made.addMSecs(ageMs);

    if (sent) {
        CQ_TRY_COMPARE(m_collector->count(), 1);
        const FormItems items = formItems(m_collector->request(0).body);
        QCOMPARE(valueOf(items, "ea"), QStringLiteral("old"));
        QCOMPARE(valueOf(items, "qt"), queueTime);
        CQ_TRY_COMPARE(tracker->queueLength(), 0);
        return;
    }
    // A posted hit leaves the queue only once its answer came, after the
    // collector recorded it: an empty queue with nothing recorded means the
    // hit was dropped.
    CQ_TRY_COMPARE(tracker->queueLength(), 0);
    QCOMPARE(m_collector->count(), 0);
    // Made at the moved clock, so it is fresh. Arriving as request 0, it shows that the old hit
    // was never posted and does not block the queue.
    tracker->sendEvent(QStringLiteral("age"), QStringLiteral("marker"));
    CQ_TRY_COMPARE(m_collector->count(), 1);
    QCOMPARE(valueOf(formItems(m_collector->request(0).body), "ea"), QStringLiteral("marker"));
    CQ_TRY_COMPARE(tracker->queueLength(), 0);
    QCOMPARE(m_collector->count(), 1);
}

void GAnalyticsTest::failedPostIsSentAgain_data()
{
    QTest::addColumn<Failure>("failure");

    QTest::newRow("500") << Failure::ServerError;
    QTest::newRow("302, not followed") << Failure::Redirect;
}

void GAnalyticsTest::failedPostIsSentAgain()
{
    // A post that is not answered 2xx keeps the hit at the head of the queue;
    // a later timeout sends it again to the same collector, with a larger
    // "qt", and the 200 then empties the queue.
    QFETCH(Failure, failure);
    // One scripted answer, so the resend gets the default 200. The redirect leads to "/elsewhere"
    // on the same collector: were it followed, a request with that path would be recorded and the
    // path check below would fail.
    m_collector->script({failure == Failure::ServerError
                             ? HttpTestResponse::text(500, "busy")
                             : HttpTestResponse::redirect(m_collector->url("/elsewhere").toStdString())});
    const auto tracker = makeTracker();
    // The clock moves on 2.5 s once the collector holds the first post, which
    // it records before answering it: the resend, whenever the retry timer
    // fires, is 2.5 s later.
    tracker->setClock([this] { return m_collector->count() >= 1 ? m_now.addMSecs(2500) : m_now; });
    tracker->sendEvent(QStringLiteral("retry"), QStringLiteral("hit"));

    CQ_TRY_COMPARE(m_collector->count(), 2);
    CQ_TRY_COMPARE(tracker->queueLength(), 0);
    CQ_TRY_VERIFY(!tracker->isSending());
    QCOMPARE(m_collector->count(), 2);
    // The hit keeps the time it was first made: 0 ms old at the first post, 2500 ms at the second.
    const QString queueTimes[] = {QStringLiteral("0"), QStringLiteral("2500")};
    for (int i = 0; i < 2; ++i) {
        const HttpTestRequest request = m_collector->request(i);
        QCOMPARE(request.path, std::string("/collect"));
        const FormItems items = formItems(request.body);
        QCOMPARE(valueOf(items, "ea"), QStringLiteral("hit"));
        QCOMPARE(valueOf(items, "qt"), queueTimes[i]);
    }
}

void GAnalyticsTest::clientIdIsMadeOnceAndKept()
{
    // The first tracker makes the client id (a braced UUID) and stores it;
    // later trackers reuse it.
    TLSettings& settings = TLSettings::instance();
    // Trackers of earlier tests have already stored an id, which the first tracker here would
    // otherwise reuse.
    settings.remove(SettingsKeys::AnalyticsClientId);
    QString made;
    {
        const auto first = makeTracker();
        // Read before any hit is sent: setting up the tracker is enough to store the id.
        made = settings.stringValue(SettingsKeys::AnalyticsClientId);
    }
    // 32 hex digits, 4 hyphens and 2 braces make 38. QUuid then parses the text, as length and
    // braces alone would also fit a malformed id.
    QCOMPARE(made.size(), 38);
    QVERIFY(made.startsWith(QLatin1Char('{')) && made.endsWith(QLatin1Char('}')));
    QVERIFY(!QUuid(made).isNull());

    const auto second = makeTracker();
    QCOMPARE(settings.stringValue(SettingsKeys::AnalyticsClientId), made);
    second->sendEvent(QStringLiteral("cat"), QStringLiteral("act"));
    CQ_TRY_COMPARE(m_collector->count(), 1);
    QCOMPARE(valueOf(formItems(m_collector->request(0).body), "cid"), made);
}

void GAnalyticsTest::qmlTrackerUsesEngineManager()
{
    // A Tracker made by QML posts through its engine's network manager,
    // taken at the first post and not before.
    qmlRegisterType<GAnalytics>("analytics", 0, 1, "Tracker");
    // Declared before the component and the object, so it is destroyed after them and its network
    // manager outlives the tracker that posts through it.
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import analytics 0.1\nTracker { sendInterval: 20 }", QUrl());
    // The caller owns what create() returns; on an error in the QML it is null and errorString()
    // says why.
    const std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object != nullptr, qPrintable(component.errorString()));
    auto* tracker = qobject_cast<GAnalytics*>(object.get());
    QVERIFY(tracker != nullptr);
    QCOMPARE(tracker->sendInterval(), kSendIntervalMs);
    QCOMPARE(tracker->networkAccessManager(), nullptr);

    tracker->sendEvent(QStringLiteral("qml"), QStringLiteral("hit"));
    CQ_TRY_COMPARE(m_collector->count(), 1);
    QCOMPARE(tracker->networkAccessManager(), engine.networkAccessManager());
}

CQ_SHELL_TEST_MAIN(GAnalyticsTest)
#include "GAnalyticsTest.moc"
