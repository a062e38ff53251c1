#pragma once

#include "Analytics/GAnalytics.h"

#include <QDateTime>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QTimer>
#include <QUrlQuery>

class QNetworkReply;
class QQmlEngine;

/// The tracker's state and its sending. GUI thread only; see GAnalytics.
class GAnalytics::Private : public QObject
{
    Q_OBJECT

public:
    /// A queued hit: its parameters and when it was made.
    struct QueryBuffer
    {
        QUrlQuery postQuery;
        QDateTime time;
    };

    explicit Private(GAnalytics* owner);

    /// The standard parameters, then `type`'s, in a fixed order; queued with the
    /// clock's time unless the tracker is off.
    void enqueue(QUrlQuery query);
    [[nodiscard]] QUrlQuery buildStandardPostQuery(const QString& type) const;
    void setIsSending(bool sending);
    void log(GAnalytics::LogLevel level, const QString& text) const;
    [[nodiscard]] QNetworkAccessManager* manager();

    GAnalytics* q;
    QNetworkAccessManager* networkManager = nullptr;
    QPointer<QQmlEngine> engine;
    QQueue<QueryBuffer> messageQueue;
    QTimer timer;
    QNetworkRequest request;
    GAnalytics::LogLevel logLevel = GAnalytics::Error;
    QString trackingID;
    QString clientID;
    QString userID;
    QString appName;
    QString appVersion;
    QString language;
    QString screenResolution;
    QString viewportSize;
    bool isSending = false;
    QUrl collectorUrl;
    GAnalytics::Clock clock;

signals:
    void postNextMessage();

public slots:
    void postMessage();
    void postMessageFinished();
};
