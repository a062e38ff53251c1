#pragma once

#include "Services/LockOptions.h"
#include "foundation/Shareton.h"

#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWindow>

class SystemEventSource;
class TLSettings;

/// The application lock. Four options decide when it locks on its own: the
/// system going to sleep, the session being locked, another user switching
/// in, and a number of idle minutes. The locked state is the settings key
/// "APPLICATION_LOCKED_KEY", read and written on every use and stored before
/// lock() is emitted, so it survives a restart.
///
/// The idle timer polls every `minutes` seconds (interval minutes × 1000 ms)
/// while the watch runs and the idle option is on; a poll locks once the
/// source reports at least `minutes` whole idle minutes. Starting the watch
/// starts the timer when the idle option is on.
///
/// Unlocking compares the text with the signed-in session's password in
/// memory (the PasswordCheck, constant time); with none held it fails.
/// GUI thread only.
class LocalSecurityManager final : public QObject,
                                   public CQ::Shareton<LocalSecurityManager>,
                                   public LockOptions
{
    Q_OBJECT

public:
    /// True when `password` is the signed-in session's password.
    using PasswordCheck = std::function<bool(const QString& password)>;

    static constexpr int MaxIdleMinutes = 35791;

    /// A manager over `settings` (borrowed, outlives it), watching `source`.
    /// getInstance() makes the process's one over TLSettings::instance(),
    /// the system-events module's source (ModuleSystemEventSource) and the
    /// sign-in controller's session password (its
    /// default constructor is the application's, in App/ProcessInstances.cpp).
    LocalSecurityManager(TLSettings& settings, std::unique_ptr<SystemEventSource> source,
                         PasswordCheck check);
    ~LocalSecurityManager() override;

    /// "APPLICATION_LOCKED_KEY" of TLSettings::instance().
    [[nodiscard]] static bool isApplicationLocked();
    static void setApplicationLocked(bool locked);
    /// The same key in this manager's settings.
    [[nodiscard]] bool locked() const;
    void setLocked(bool locked);

    /// The source begins receiving the system's events (its startReceiving());
    /// the application calls it after the first window's first frame.
    void startReceivingSystemEvents();
    /// Starts the watch (`window` is kept for parity, unused here): the
    /// source receiving, its startWatching(), the timer's timeout connected,
    /// and the timer started (idle option on) or restarted.
    void startListening(QWindow* window = nullptr);
    /// Stops the watch and the timer.
    void stopListening();
    /// Locks with `reason` (debug only) unless already locked.
    void lockApplication(const QString& reason);
    /// While the timer runs and the idle option is on: stop and start it.
    void restartIdleTimer();

    [[nodiscard]] bool lockOnSleep() const override { return m_lockOnSleep; }
    [[nodiscard]] bool lockOnScreenSaver() const override { return m_lockOnScreenSaver; }
    [[nodiscard]] bool lockWhenUserSwitch() const override { return m_lockWhenUserSwitch; }
    [[nodiscard]] bool lockAfterIdle() const override { return m_lockAfterIdle; }
    [[nodiscard]] int idleMinutes() const override { return m_idleMinutes; }
    /// Each stores its value under its key.
    void setLockOnSleep(bool on) override;
    void setLockOnScreenSaver(bool on) override;
    void setLockWhenUserSwitch(bool on) override;
    /// Also starts (true) or stops (false) the idle timer.
    void setLockAfterIdle(bool on) override;
    /// Clamped to [1, MaxIdleMinutes]; interval minutes × 1000 ms; restartIdleTimer().
    void setIdleMinutes(int minutes) override;

    [[nodiscard]] const QTimer& idleTimer() const { return *m_idleTimer; }
    [[nodiscard]] SystemEventSource& eventSource() const { return *m_source; }

signals:
    void lock();
    void unlockSuccess();
    void unlockError(QString error_msg);
    /// Declared for QML; never emitted.
    void timeout();

public slots:
    /// unlockSuccess (timer restarted, stored unlocked) or unlockError("Wrong password!").
    void unlock(QString password);
    /// Locks with "user idle" once the idle time reaches the minutes set.
    void handleIdleTime();

private:
    friend class CQ::Shareton<LocalSecurityManager>;
    /// The process's one (App/ProcessInstances.cpp).
    LocalSecurityManager();

    TLSettings& m_settings;
    std::unique_ptr<SystemEventSource> m_source;
    PasswordCheck m_check;
    QTimer* m_idleTimer = nullptr;
    QPointer<QWindow> m_window;
    bool m_lockOnSleep = false;
    bool m_lockOnScreenSaver = false;
    bool m_lockWhenUserSwitch = false;
    bool m_lockAfterIdle = false;
    int m_idleMinutes = 1;
};
