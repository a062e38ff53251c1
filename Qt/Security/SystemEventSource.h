#pragma once

#include <cstdint>

#include <QEvent>
#include <QObject>

/// What the application lock watches of the system: the machine going to
/// sleep, the user's session being locked, the session losing the console
/// (another user switched in) and the time since the user's last input.
/// LinuxSystemEventSource reads them from logind, the screen saver and X11,
/// and the application reaches it through ModuleSystemEventSource; tests
/// hand in a fake. GUI thread.
class SystemEventSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~SystemEventSource() override = default;

    /// A millisecond counter that wraps at 2^32, and its value at the last input.
    [[nodiscard]] virtual std::uint32_t tickCount() const = 0;
    [[nodiscard]] virtual std::uint32_t lastInputTick() const = 0;
    /// Milliseconds since the last input, in 32-bit arithmetic, so a counter
    /// that wrapped between the two readings still gives the true distance.
    [[nodiscard]] std::uint32_t idleMilliseconds() const { return tickCount() - lastInputTick(); }

    /// Begins receiving the system's events (subscriptions, connections to
    /// the system); nothing is emitted before. Called once the first window
    /// has shown (the start does not wait on the system's services), and
    /// again harmlessly. Nothing by default.
    virtual void startReceiving() {}
    /// Called when the lock's watch starts and stops (nothing by default).
    virtual void startWatching() {}
    virtual void stopWatching() {}

protected:
    /// The events that count as the user's input where the idle time is
    /// measured from the application's own events.
    [[nodiscard]] static bool isInputEvent(QEvent::Type type)
    {
        switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
            return true;
        default:
            return false;
        }
    }

signals:
    void suspending();
    void sessionLocked();
    void sessionDeactivated();
};
