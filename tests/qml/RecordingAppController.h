#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

/// Stands in for the application controller in the QML tests: the
/// connectivity check answers `online` (offline it emits
/// noInternetConnectionAlert(), as the real one does) and is counted;
/// hasCriticalTasks() answers `criticalTasks`; closeLockScreen() records
/// "closeLockScreen <true|false>" and closeApplication() "closeApplication" in `calls`.
class RecordingAppController final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool online MEMBER m_online)
    Q_PROPERTY(int connectionChecks MEMBER m_connectionChecks)
    Q_PROPERTY(bool criticalTasks MEMBER m_criticalTasks)
    Q_PROPERTY(QStringList calls READ calls NOTIFY callsChanged)

public:
    using QObject::QObject;

    Q_INVOKABLE bool hasInternetConnection();
    Q_INVOKABLE bool hasCriticalTasks() const { return m_criticalTasks; }
    Q_INVOKABLE void closeLockScreen(bool quitApplication);
    Q_INVOKABLE void closeApplication();
    /// Online again, checks 0, no critical tasks, no calls.
    Q_INVOKABLE void reset();

    [[nodiscard]] QStringList calls() const { return m_calls; }

signals:
    void loginScreenReady();
    void loggedOut();
    void noInternetConnectionAlert();
    void documentSent(QString name);
    void callsChanged();

private:
    bool m_online = true;
    int m_connectionChecks = 0;
    bool m_criticalTasks = false;
    QStringList m_calls;
};
