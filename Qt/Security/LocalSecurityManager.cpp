#include "Security/LocalSecurityManager.h"

#include "Security/SystemEventSource.h"
#include "Services/SettingsKeys.h"
#include "Services/TLSettings.h"

#include <utility>

#include <QDebug>

namespace {

QString key(const char* name)
{
    return QString::fromUtf8(name);
}

int clampedMinutes(int minutes)
{
    return qBound(1, minutes, LocalSecurityManager::MaxIdleMinutes);
}

constexpr int MillisecondsPerSecond = 1000;
constexpr std::uint32_t MillisecondsPerMinute = 60000;

} // namespace

LocalSecurityManager::LocalSecurityManager(TLSettings& settings, std::unique_ptr<SystemEventSource> source,
                                           PasswordCheck check)
    : m_settings(settings)
    , m_source(std::move(source))
    , m_check(std::move(check))
    , m_idleTimer(new QTimer(this))
    , m_lockOnSleep(settings.flag(key(SettingsKeys::LockOnSleep)))
    , m_lockOnScreenSaver(settings.flag(key(SettingsKeys::LockOnScreenSaver)))
    , m_lockWhenUserSwitch(settings.flag(key(SettingsKeys::LockWhenUserSwitch)))
    , m_lockAfterIdle(settings.flag(key(SettingsKeys::LockAfterIdle)))
    , m_idleMinutes(clampedMinutes(settings.idleLockMinutes()))
{
    // N minutes are polled every N seconds; the poll decides on whole idle
    // minutes, so the lock comes at most N seconds after the N-th one.
    m_idleTimer->setInterval(m_idleMinutes * MillisecondsPerSecond);

    // The system's events arrive whether or not the watch runs (from the
    // source's startReceiving() on); the options decide.
    connect(m_source.get(), &SystemEventSource::suspending, this, [this] {
        if (m_lockOnSleep)
            lockApplication(QStringLiteral("sleeep"));
    });
    connect(m_source.get(), &SystemEventSource::sessionLocked, this, [this] {
        if (m_lockOnScreenSaver)
            lockApplication(QStringLiteral("screensaver"));
    });
    connect(m_source.get(), &SystemEventSource::sessionDeactivated, this, [this] {
        if (m_lockWhenUserSwitch)
            lockApplication(QStringLiteral("switch user"));
    });
}

LocalSecurityManager::~LocalSecurityManager()
{
    m_idleTimer->stop();
    // The source goes before the timer (a child): nothing of it may call back.
    disconnect(m_source.get(), nullptr, this, nullptr);
}

bool LocalSecurityManager::isApplicationLocked()
{
    return TLSettings::instance().flag(key(SettingsKeys::ApplicationLocked));
}

void LocalSecurityManager::setApplicationLocked(bool locked)
{
    TLSettings::instance().setValue(key(SettingsKeys::ApplicationLocked), locked);
}

bool LocalSecurityManager::locked() const
{
    return m_settings.flag(key(SettingsKeys::ApplicationLocked));
}

void LocalSecurityManager::setLocked(bool locked)
{
    m_settings.setValue(key(SettingsKeys::ApplicationLocked), locked);
}

void LocalSecurityManager::startReceivingSystemEvents()
{
    m_source->startReceiving();
}

void LocalSecurityManager::startListening(QWindow* window)
{
    qDebug() << "start listening for system events";
    m_window = window;
    m_source->startReceiving();
    m_source->startWatching();
    connect(m_idleTimer, &QTimer::timeout, this, &LocalSecurityManager::handleIdleTime, Qt::UniqueConnection);
    // Starting the watch also starts the idle timer when its option is on, so
    // the idle lock comes back after the lock screen and after a restart.
    if (m_lockAfterIdle && !m_idleTimer->isActive())
        m_idleTimer->start();
    else
        restartIdleTimer();
}

void LocalSecurityManager::stopListening()
{
    qDebug() << "stop listening for system events";
    m_source->stopWatching();
    disconnect(m_idleTimer, &QTimer::timeout, this, &LocalSecurityManager::handleIdleTime);
    m_idleTimer->stop();
}

void LocalSecurityManager::lockApplication(const QString& reason)
{
    if (locked())
        return;
    qDebug().noquote() << reason;
    // Stored before any receiver runs.
    setLocked(true);
    emit lock();
}

void LocalSecurityManager::restartIdleTimer()
{
    if (m_idleTimer->isActive() && m_lockAfterIdle) {
        m_idleTimer->stop();
        m_idleTimer->start();
    }
}

void LocalSecurityManager::setLockOnSleep(bool on)
{
    m_lockOnSleep = on;
    m_settings.setValue(key(SettingsKeys::LockOnSleep), on);
}

void LocalSecurityManager::setLockOnScreenSaver(bool on)
{
    m_lockOnScreenSaver = on;
    m_settings.setValue(key(SettingsKeys::LockOnScreenSaver), on);
}

void LocalSecurityManager::setLockWhenUserSwitch(bool on)
{
    m_lockWhenUserSwitch = on;
    m_settings.setValue(key(SettingsKeys::LockWhenUserSwitch), on);
}

void LocalSecurityManager::setLockAfterIdle(bool on)
{
    m_lockAfterIdle = on;
    if (on)
        m_idleTimer->start();
    else
        m_idleTimer->stop();
    m_settings.setValue(key(SettingsKeys::LockAfterIdle), on);
}

void LocalSecurityManager::setIdleMinutes(int minutes)
{
    m_idleMinutes = clampedMinutes(minutes);
    m_idleTimer->setInterval(m_idleMinutes * MillisecondsPerSecond);
    restartIdleTimer();
    m_settings.setValue(key(SettingsKeys::LockAfterIdleMinutes), m_idleMinutes);
}

void LocalSecurityManager::unlock(QString password)
{
    const bool matches = m_check && m_check(password);
    if (!matches) {
        emit unlockError(QStringLiteral("Wrong password!"));
        return;
    }
    restartIdleTimer();
    setLocked(false);
    emit unlockSuccess();
}

void LocalSecurityManager::handleIdleTime()
{
    // Whole minutes; the source's 32-bit difference survives the counter's wrap.
    const std::uint32_t idleMinutes = m_source->idleMilliseconds() / MillisecondsPerMinute;
    if (idleMinutes >= static_cast<std::uint32_t>(m_idleMinutes))
        lockApplication(QStringLiteral("user idle"));
}
