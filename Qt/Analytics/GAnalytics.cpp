/*
 * Queues analytics hits in memory and posts them one at a time to a collector address read from
 * the settings. The send methods build a form query and queue it with a time stamp; a timer later
 * starts a round that posts the head of the queue. A 2xx reply removes the head and posts the next
 * hit at once, while another outcome keeps it until the timer fires again. The timer rests while a
 * reply is outstanding, which keeps a second post from starting. Application name and version are
 * read at construction, so they must be set before that.
 */
#include "Analytics/GAnalytics.h"

#include "Analytics/GAnalytics_p.h"
#include "Services/SettingsKeys.h"
#include "Services/TLSettings.h"

#include <utility>

#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlEngine>
#include <QScreen>
#include <QSysInfo>
#include <QUuid>

namespace {

constexpr int kDefaultSendIntervalMs = 30000;

// Only an https endpoint is taken: hits carry the client identifier.
QUrl collectorFromSetting(const QString& text)
{
    // Strict parsing refuses a malformed address instead of repairing it. The empty URL returned
    // for a refused setting makes enqueue() drop every hit.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return {};
    return url;
}

QString screenResolutionText()
{
    // Without a primary screen the text stays empty; otherwise it reads like "1920x1080".
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return {};
    const QSize size = screen->size();
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

} // namespace

GAnalytics::Private::Private(GAnalytics* owner)
    : QObject(owner)
    , q(owner)
    , clock([] { return QDateTime::currentDateTimeUtc(); })
{
    TLSettings& settings = TLSettings::instance();
    collectorUrl = collectorFromSetting(settings.stringValue(SettingsKeys::AnalyticsCollectorUrl));
    trackingID = settings.stringValue(SettingsKeys::AnalyticsTrackingId);

    clientID = settings.stringValue(SettingsKeys::AnalyticsClientId);
    // The identifier is made once and stored, so later runs report the same client.
    if (clientID.isEmpty()) {
        clientID = QUuid::createUuid().toString(QUuid::WithBraces);
        settings.setStringValue(SettingsKeys::AnalyticsClientId, clientID);
    }
    userID = settings.stringValue(SettingsKeys::AnalyticsUserId);

    appName = QCoreApplication::applicationName();
    appVersion = QCoreApplication::applicationVersion();
    // Turns a locale name such as "en_US" into "en-us".
    language = QLocale::system().name().toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    screenResolution = screenResolutionText();

    // One request object serves all posts; postMessage() only changes its connection and length
    // headers.
    request.setUrl(collectorUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("%1/%2 (Linux; %3; %4) GAnalytics/1.0 (Qt/%5)")
                          .arg(appName, appVersion, QSysInfo::prettyProductName(), QLocale::system().name(),
                               QString::fromLatin1(qVersion())));
    // A redirect is a failed post: the hit stays queued and goes to the
    // configured collector again, never to an address a reply names.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    // Sender and receiver are the same object, so the slot runs directly inside the emit and the
    // next hit goes out without waiting for the timer.
    connect(this, &Private::postNextMessage, this, &Private::postMessage);
    connect(&timer, &QTimer::timeout, this, &Private::postMessage);
    timer.start(kDefaultSendIntervalMs);
}

void GAnalytics::Private::enqueue(QUrlQuery query)
{
    // Hits are discarded, not held back, while there is no collector or tracking ID; setting the
    // ID later does not bring them back.
    if (collectorUrl.isEmpty() || trackingID.isEmpty())
        return;
    // The time stamp lets postMessage() work out how long the hit has waited. Nothing is sent
    // here: the hit waits for the timer or for a round already under way.
    messageQueue.enqueue(QueryBuffer{std::move(query), clock()});
}

// Collects the fields shared by all hit types. The values are copied in now, so a later change of
// language, viewport or tracking ID does not reach hits already queued.
QUrlQuery GAnalytics::Private::buildStandardPostQuery(const QString& type) const
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("v"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("tid"), trackingID);
    query.addQueryItem(QStringLiteral("cid"), clientID);
    if (!userID.isEmpty())
        query.addQueryItem(QStringLiteral("uid"), userID);
    query.addQueryItem(QStringLiteral("t"), type);
    query.addQueryItem(QStringLiteral("ul"), language);
    query.addQueryItem(QStringLiteral("vp"), viewportSize);
    query.addQueryItem(QStringLiteral("sr"), screenResolution);
    return query;
}

void GAnalytics::Private::setIsSending(bool sending)
{
    // The timer is handled before the early return, so a call that changes nothing still restarts
    // the interval. After a failed post this gives the wait before the next attempt.
    if (sending)
        timer.stop();
    else
        timer.start();
    if (isSending == sending)
        return;
    isSending = sending;
    emit q->isSendingChanged(isSending);
}

void GAnalytics::Private::log(GAnalytics::LogLevel level, const QString& text) const
{
    if (level < logLevel)
        return;
    qDebug().noquote() << "[Analytics]" << text;
}

QNetworkAccessManager* GAnalytics::Private::manager()
{
    // Chosen on first use, in this order: a manager set by the caller, the QML engine's, then one
    // of its own. The choice is kept for later posts.
    if (networkManager == nullptr) {
        if (engine != nullptr)
            networkManager = engine->networkAccessManager();
        if (networkManager == nullptr)
            networkManager = new QNetworkAccessManager(this);
    }
    return networkManager;
}

void GAnalytics::Private::postMessage()
{
    // Hits too old to post are dropped here one after another, as if each
    // drop had run this slot again.
    for (;;) {
        if (messageQueue.isEmpty()) {
            setIsSending(false);
            return;
        }
        // Stops the timer before anything is posted. If it ran on, a slow reply would let the next
        // tick post the same head again.
        setIsSending(true);
        // Asks to keep the connection only if another hit is waiting behind this one.
        const QByteArray connection = messageQueue.size() > 1 ? "keep-alive" : "close";
        const QueryBuffer& head = messageQueue.head();
        const qint64 age = head.time.msecsTo(clock());
        if (age > GAnalytics::MaxHitAgeMs) {
            messageQueue.dequeue();
            continue;
        }

        // Works on a copy, so the queued hit stays without a "qt" field. If the post fails, the
        // next attempt adds a fresh age instead of a second one.
        QUrlQuery query = head.postQuery;
        // A clock set back makes the age negative: the hit is new.
        query.addQueryItem(QStringLiteral("qt"), QString::number(age < 0 ? 0 : age));
        // The body is read as a form, where "+" is a space: QUrlQuery leaves
        // a "+" of the text as it is, so it is encoded here.
        const QByteArray body =
            query.toString(QUrl::FullyEncoded).replace(QLatin1Char('+'), QLatin1String("%2B")).toUtf8();
        request.setRawHeader("Connection", connection);
        request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
        // The hit stays at the head of the queue until its reply arrives; hits added meanwhile go
        // behind it.
        QNetworkReply* reply = manager()->post(request, body);
        connect(reply, &QNetworkReply::finished, this, &Private::postMessageFinished);
        return;
    }
}

void GAnalytics::Private::postMessageFinished()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (reply == nullptr)
        return;
    // Deletion is deferred because the reply is still emitting the signal that led here.
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without an HTTP answer, for example when the connection failed, there is no status; 0 then
    // falls into the failure branch.
    const int code = status.isValid() ? status.toInt() : 0;
    if (code < 200 || code > 299) {
        log(GAnalytics::Error, QStringLiteral("Error posting message: ") + reply->errorString());
        // Keeps the hit and starts the timer, so it is tried again after one interval, until it
        // exceeds the age limit.
        setIsSending(false);
        return;
    }
    log(GAnalytics::Debug, QStringLiteral("Message sent"));
    log(GAnalytics::Debug, QString::number(code));
    if (!messageQueue.isEmpty())
        messageQueue.dequeue();
    // With an empty queue this call ends the round: postMessage() then clears the sending state
    // and starts the timer.
    emit postNextMessage();
}

GAnalytics::GAnalytics(QObject* parent)
    : QObject(parent)
    , d(new Private(this))
{}

// d is a child and goes with the tracker.
GAnalytics::~GAnalytics() = default;

GAnalytics::LogLevel GAnalytics::logLevel() const
{
    return d->logLevel;
}

void GAnalytics::setLogLevel(LogLevel logLevel)
{
    if (d->logLevel == logLevel)
        return;
    d->logLevel = logLevel;
    emit logLevelChanged();
}

QString GAnalytics::viewportSize() const
{
    return d->viewportSize;
}

void GAnalytics::setViewportSize(const QString& viewportSize)
{
    if (d->viewportSize == viewportSize)
        return;
    d->viewportSize = viewportSize;
    emit viewportSizeChanged();
}

QString GAnalytics::language() const
{
    return d->language;
}

void GAnalytics::setLanguage(const QString& language)
{
    if (d->language == language)
        return;
    d->language = language;
    emit languageChanged();
}

QString GAnalytics::trackingID() const
{
    return d->trackingID;
}

// Applies to hits built from now on; those already queued keep the ID they were built with.
void GAnalytics::setTrackingID(const QString& trackingID)
{
    if (d->trackingID == trackingID)
        return;
    d->trackingID = trackingID;
    emit trackingIDChanged();
}

int GAnalytics::sendInterval() const
{
    return d->timer.interval();
}

void GAnalytics::setSendInterval(int milliseconds)
{
    if (d->timer.interval() == milliseconds)
        return;
    // An idle timer means a post is under way. Starting it here could post the head a second time,
    // so only the interval is stored, and setIsSending(false) uses it later.
    if (d->timer.isActive())
        d->timer.start(milliseconds);
    else
        d->timer.setInterval(milliseconds);
    emit sendIntervalChanged();
}

bool GAnalytics::isSending() const
{
    return d->isSending;
}

void GAnalytics::setNetworkAccessManager(QNetworkAccessManager* manager)
{
    if (d->networkManager == manager)
        return;
    // Only a manager parented to the tracker or its private part is deleted; one that belongs to
    // the engine or the caller is left alone.
    if (d->networkManager != nullptr &&
        (d->networkManager->parent() == this || d->networkManager->parent() == d))
        d->networkManager->deleteLater();
    d->networkManager = manager;
}

// Returns null until a manager has been set or the first post has picked one.
QNetworkAccessManager* GAnalytics::networkAccessManager() const
{
    return d->networkManager;
}

QUrl GAnalytics::collectorUrl() const
{
    return d->collectorUrl;
}

int GAnalytics::queueLength() const
{
    return d->messageQueue.size();
}

// The clock both stamps new hits and measures their age, so hits already queued are judged against
// the new clock.
void GAnalytics::setClock(Clock clock)
{
    d->clock = std::move(clock);
}

// The engine is kept, not its manager: taking the manager would make it now,
// and making one costs start-up time (see manager()).
void GAnalytics::classBegin()
{
    d->engine = qmlEngine(this);
}

// Nothing is left to do once QML has set the properties, because the constructor has already
// started the timer.
void GAnalytics::componentComplete() {}

void GAnalytics::sendScreenView(const QString& screenName, const QVariantMap& customValues)
{
    d->log(Info, QStringLiteral("ScreenView: %1").arg(screenName));
    QUrlQuery query = d->buildStandardPostQuery(QStringLiteral("screenview"));
    query.addQueryItem(QStringLiteral("cd"), screenName);
    query.addQueryItem(QStringLiteral("an"), d->appName);
    query.addQueryItem(QStringLiteral("av"), d->appVersion);
    // Custom values are appended, not merged: a key equal to a standard field appears twice in the
    // query.
    for (auto it = customValues.cbegin(); it != customValues.cend(); ++it)
        query.addQueryItem(it.key(), it.value().toString());
    d->enqueue(std::move(query));
}

void GAnalytics::sendScreenView(const QString& screenName)
{
    sendScreenView(screenName, {});
}

// Sends the same "screenview" hit as sendScreenView(); there is no separate type for it.
void GAnalytics::sendAppView(const QString& screenName, const QVariantMap& customValues)
{
    sendScreenView(screenName, customValues);
}

void GAnalytics::sendAppView(const QString& screenName)
{
    sendScreenView(screenName, {});
}

void GAnalytics::sendEvent(const QString& category, const QString& action, const QString& label,
                           const QVariant& value, const QVariantMap& customValues)
{
    QUrlQuery query = d->buildStandardPostQuery(QStringLiteral("event"));
    query.addQueryItem(QStringLiteral("an"), d->appName);
    query.addQueryItem(QStringLiteral("av"), d->appVersion);
    query.addQueryItem(QStringLiteral("ec"), category);
    query.addQueryItem(QStringLiteral("ea"), action);
    // Label and value are left out when not given. The value is tested for validity, not for zero,
    // so a value of 0 is still sent.
    if (!label.isEmpty())
        query.addQueryItem(QStringLiteral("el"), label);
    if (value.isValid())
        query.addQueryItem(QStringLiteral("ev"), value.toString());
    for (auto it = customValues.cbegin(); it != customValues.cend(); ++it)
        query.addQueryItem(it.key(), it.value().toString());
    d->enqueue(std::move(query));
}

void GAnalytics::sendEvent(const QString& category, const QString& action, const QString& label,
                           const QVariant& value)
{
    sendEvent(category, action, label, value, {});
}

void GAnalytics::sendEvent(const QString& category, const QString& action, const QString& label)
{
    sendEvent(category, action, label, QVariant(), {});
}

void GAnalytics::sendEvent(const QString& category, const QString& action)
{
    sendEvent(category, action, QString(), QVariant(), {});
}

void GAnalytics::sendException(const QString& exceptionDescription, bool exceptionFatal,
                               const QVariantMap& customValues)
{
    QUrlQuery query = d->buildStandardPostQuery(QStringLiteral("exception"));
    query.addQueryItem(QStringLiteral("an"), d->appName);
    query.addQueryItem(QStringLiteral("av"), d->appVersion);
    query.addQueryItem(QStringLiteral("exd"), exceptionDescription);
    query.addQueryItem(QStringLiteral("exf"), exceptionFatal ? QStringLiteral("1") : QStringLiteral("0"));
    for (auto it = customValues.cbegin(); it != customValues.cend(); ++it)
        query.addQueryItem(it.key(), it.value().toString());
    d->enqueue(std::move(query));
}

void GAnalytics::sendException(const QString& exceptionDescription, bool exceptionFatal)
{
    sendException(exceptionDescription, exceptionFatal, {});
}

// An exception reported without the flag counts as fatal and is sent with "exf" set to 1.
void GAnalytics::sendException(const QString& exceptionDescription)
{
    sendException(exceptionDescription, true, {});
}

// A session start is an ordinary event whose custom value "sc" marks the boundary, so it passes
// through the queue in order with the other hits.
void GAnalytics::startSession()
{
    sendEvent(QStringLiteral("Session"), QStringLiteral("Start"), QString(), QVariant(),
              {{QStringLiteral("sc"), QStringLiteral("start")}});
}

// Only queues the closing event; it goes out after the hits queued before it.
void GAnalytics::endSession()
{
    sendEvent(QStringLiteral("Session"), QStringLiteral("End"), QString(), QVariant(),
              {{QStringLiteral("sc"), QStringLiteral("end")}});
}
