#pragma once

#include <functional>

#include <QDateTime>
#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

class QNetworkAccessManager;

/// A small client of the analytics measurement protocol, registered for QML
/// as "Tracker" (module "analytics" 0.1). Each hit is queued with its time
/// and posted later, one at a time, as a form-encoded HTTPS POST to the
/// collector; a timer drives the sending, failed posts stay queued and are
/// retried, hits older than four hours are dropped.
///
/// The collector URL ("ANALYTICS_COLLECTOR_URL_KEY", an https URL) and the
/// tracking identifier ("ANALYTICS_TRACKING_ID_KEY", the trackingID
/// property's starting value) are settings, empty by default: while either
/// is empty, nothing is queued or sent and no network object is made. No
/// redirect is followed. The client and user identifiers are kept in the
/// settings record through TLSettings.
///
/// The network manager is made (or taken from the QML engine) at the first
/// post, not before: making one costs start-up time. GUI thread only.
class GAnalytics : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(LogLevel logLevel READ logLevel WRITE setLogLevel NOTIFY logLevelChanged)
    Q_PROPERTY(QString viewportSize READ viewportSize WRITE setViewportSize NOTIFY viewportSizeChanged)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(QString trackingID READ trackingID WRITE setTrackingID NOTIFY trackingIDChanged)
    Q_PROPERTY(int sendInterval READ sendInterval WRITE setSendInterval NOTIFY sendIntervalChanged)
    Q_PROPERTY(bool isSending READ isSending NOTIFY isSendingChanged)

public:
    enum LogLevel
    {
        Debug = 0,
        Info = 1,
        Error = 2,
        None = 3
    };
    Q_ENUM(LogLevel)

    /// The current time (UTC); replaceable for tests.
    using Clock = std::function<QDateTime()>;

    /// The longest a hit waits before it is dropped: four hours.
    static constexpr qint64 MaxHitAgeMs = 14'400'000;

    explicit GAnalytics(QObject* parent = nullptr);
    ~GAnalytics() override;

    [[nodiscard]] LogLevel logLevel() const;
    void setLogLevel(LogLevel logLevel);
    [[nodiscard]] QString viewportSize() const;
    void setViewportSize(const QString& viewportSize);
    [[nodiscard]] QString language() const;
    void setLanguage(const QString& language);
    [[nodiscard]] QString trackingID() const;
    void setTrackingID(const QString& trackingID);
    [[nodiscard]] int sendInterval() const;
    void setSendInterval(int milliseconds);
    [[nodiscard]] bool isSending() const;

    /// Not for QML: a manager equal to the held one changes nothing; the held
    /// one is deleted later when the tracker is its parent.
    void setNetworkAccessManager(QNetworkAccessManager* manager);
    [[nodiscard]] QNetworkAccessManager* networkAccessManager() const;

    /// The collector's endpoint; empty when the setting is empty or not an
    /// https URL (then nothing is queued).
    [[nodiscard]] QUrl collectorUrl() const;
    /// Hits waiting, oldest first counted.
    [[nodiscard]] int queueLength() const;
    /// For tests: the clock hits are stamped and aged with.
    void setClock(Clock clock);

    void classBegin() override;
    void componentComplete() override;

public slots:
    void sendScreenView(const QString& screenName, const QVariantMap& customValues);
    void sendScreenView(const QString& screenName);
    void sendAppView(const QString& screenName, const QVariantMap& customValues);
    void sendAppView(const QString& screenName);
    void sendEvent(const QString& category, const QString& action, const QString& label,
                   const QVariant& value, const QVariantMap& customValues);
    void sendEvent(const QString& category, const QString& action, const QString& label,
                   const QVariant& value);
    void sendEvent(const QString& category, const QString& action, const QString& label);
    void sendEvent(const QString& category, const QString& action);
    void sendException(const QString& exceptionDescription, bool exceptionFatal,
                       const QVariantMap& customValues);
    void sendException(const QString& exceptionDescription, bool exceptionFatal);
    void sendException(const QString& exceptionDescription);
    void startSession();
    void endSession();

signals:
    void logLevelChanged();
    void viewportSizeChanged();
    void languageChanged();
    void trackingIDChanged();
    void sendIntervalChanged();
    void isSendingChanged(bool isSending);

private:
    class Private;
    friend class Private;
    Private* d; // child QObject of the tracker
};
