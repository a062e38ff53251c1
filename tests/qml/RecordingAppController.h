#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

/// Stands in for the application controller in the QML tests: the
/// connectivity check answers `online` (offline it emits
/// noInternetConnectionAlert(), as the real one does) and is counted.
class RecordingAppController final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool online MEMBER m_online)
    Q_PROPERTY(int connectionChecks MEMBER m_connectionChecks)

public:
    using QObject::QObject;

    Q_INVOKABLE bool hasInternetConnection();
    /// Online again, checks 0.
    Q_INVOKABLE void reset();

signals:
    void loginScreenReady();
    void loggedOut();
    void noInternetConnectionAlert();

private:
    bool m_online = true;
    int m_connectionChecks = 0;
};
