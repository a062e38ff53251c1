#pragma once

#include "Security/SystemEventSource.h"

#include <functional>
#include <memory>
#include <optional>

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QString>

class QDBusPendingCallWatcher;

/// The system's events on Linux:
/// - logind's Manager.PrepareForSleep(true) on `systemBus` → suspending();
/// - this session's Session.Lock, or org.freedesktop.ScreenSaver
///   ActiveChanged(true) on `sessionBus` → sessionLocked();
/// - this session's Active property turning false → sessionDeactivated().
/// The session is found asynchronously (GetSession of $XDG_SESSION_ID, else
/// GetSessionByPID); without it only sleep and the screen saver are seen.
/// Idle time: the X screen-saver extension on X11 (own display connection),
/// elsewhere the time since the application's last input event. Nothing here
/// blocks on the bus. The buses are opened, the display connected and the
/// subscriptions made by startReceiving(), not by the constructor: connecting
/// to a bus costs the start milliseconds the first window does not need.
/// GUI thread.
class LinuxSystemEventSource final : public SystemEventSource
{
    Q_OBJECT

public:
    /// Opens a bus connection (called by startReceiving()).
    using BusOpener = std::function<QDBusConnection()>;

    LinuxSystemEventSource(BusOpener systemBus, BusOpener sessionBus, QObject* parent = nullptr);
    ~LinuxSystemEventSource() override;

    /// Over the process's system and session buses.
    [[nodiscard]] static std::unique_ptr<SystemEventSource> fromEnvironment();

    /// Opens both buses, subscribes, asks for the login session and opens
    /// the display's idle time; once.
    void startReceiving() override;

    [[nodiscard]] std::uint32_t tickCount() const override;
    [[nodiscard]] std::uint32_t lastInputTick() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void onPrepareForSleep(bool starting);
    void onScreenSaverActiveChanged(bool active);
    void onSessionLock();
    void onSessionPropertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                                    const QStringList& invalidated);
    void onSessionPathReply(QDBusPendingCallWatcher* watcher);

private:
    struct X11Idle;

    BusOpener m_openSystemBus;
    BusOpener m_openSessionBus;
    /// Open from startReceiving() on.
    std::optional<QDBusConnection> m_systemBus;
    std::optional<QDBusConnection> m_sessionBus;
    QString m_sessionPath;
    QElapsedTimer m_clock;
    std::uint32_t m_lastInput = 0;
    std::unique_ptr<X11Idle> m_x11;
};
