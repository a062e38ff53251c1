#pragma once

/// The application lock's options as the settings screen shows and changes
/// them: locking when the system sleeps, when the session is locked, when
/// another user switches in, and after a number of idle minutes.
/// LocalSecurityManager implements it; each setter stores its value in the
/// settings and takes effect at once. GUI thread.
class LockOptions
{
public:
    virtual ~LockOptions() = default;

    [[nodiscard]] virtual bool lockOnSleep() const = 0;
    [[nodiscard]] virtual bool lockOnScreenSaver() const = 0;
    [[nodiscard]] virtual bool lockWhenUserSwitch() const = 0;
    [[nodiscard]] virtual bool lockAfterIdle() const = 0;
    [[nodiscard]] virtual int idleMinutes() const = 0;
    virtual void setLockOnSleep(bool on) = 0;
    virtual void setLockOnScreenSaver(bool on) = 0;
    virtual void setLockWhenUserSwitch(bool on) = 0;
    virtual void setLockAfterIdle(bool on) = 0;
    virtual void setIdleMinutes(int minutes) = 0;
};
