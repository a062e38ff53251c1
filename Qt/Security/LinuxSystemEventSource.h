#pragma once

#include "Security/ScreenSaverApi.h"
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
/// Idle time: the X screen-saver extension on X11 (own display connection,
/// through the screen-saver module `screenSaver` opens), elsewhere or without
/// that module the time since the application's last input event. Nothing
/// here blocks on the bus. The buses are opened, the display connected and
/// the subscriptions made by startReceiving(), not by the constructor:
/// connecting to a bus costs the start milliseconds the first window does
/// not need.
///
/// The one class of the program over Qt D-Bus: it is built into the
/// system-events module (Security/SystemEventsApi.h), through which the
/// application reaches it, and into the tests that drive it directly.
/// GUI thread.
class LinuxSystemEventSource final : public SystemEventSource
{
    Q_OBJECT

public:
    /// Opens a bus connection (called by startReceiving()).
    using BusOpener = std::function<QDBusConnection()>;

    /// Null `screenSaver`: the idle time always comes from the application's
    /// input events.
    LinuxSystemEventSource(BusOpener systemBus, BusOpener sessionBus,
                           ScreenSaverModule::Opener screenSaver = nullptr, QObject* parent = nullptr);
    ~LinuxSystemEventSource() override;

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
    ScreenSaverModule::Opener m_openScreenSaver;
    /// Open from startReceiving() on.
    std::optional<QDBusConnection> m_systemBus;
    std::optional<QDBusConnection> m_sessionBus;
    QString m_sessionPath;
    QElapsedTimer m_clock;
    std::uint32_t m_lastInput = 0;
    std::unique_ptr<X11Idle> m_x11;
};
