#pragma once

#include "Services/PoolTasks.h"
#include "foundation/Shareton.h"

#include <functional>
#include <memory>
#include <vector>

#include <QObject>

class SettingsController;
class SignInController;

/// The one logout of the application. The kernel's logout runs as a task on
/// Qt's global pool (it may wait for the event pump up to a request
/// deadline; the GUI keeps running); only when it succeeds does the rest run
/// on the GUI thread, in order: the remembered and the in-memory passwords
/// forgotten, the application stored as unlocked, remember-me off, the lock
/// options reset, the documents' content dropped, the contacts cleared, the
/// three cloud clients reset, the notifications deleted. The outcome arrives
/// later (never within the call) as finished() and the caller's callback.
/// A logout asked for while one runs joins it. GUI thread; the destructor
/// waits for the task.
class LogoutManager final : public QObject, public CQ::Shareton<LogoutManager>
{
    Q_OBJECT

public:
    /// `dropContent` resets the documents' local content (default: the
    /// document manager's cleanContentFiles). getInstance() uses the singletons.
    LogoutManager(std::shared_ptr<SignInController> signIn, SettingsController& settings,
                  std::function<void()> dropContent = {});
    ~LogoutManager() override;

    /// Starts the logout; `done(loggedOut)` runs on the GUI thread just
    /// before finished(loggedOut).
    void logout(std::function<void(bool)> done = {});
    [[nodiscard]] bool running() const { return m_running; }
    void waitForTasks();

signals:
    /// True when the user was signed out and the local state forgotten;
    /// false when the kernel refused (nothing else changed).
    void finished(bool loggedOut);

private:
    friend class CQ::Shareton<LogoutManager>;
    LogoutManager();

    /// GUI thread, after the kernel's answer `result`.
    void finish(int result);

    const std::shared_ptr<SignInController> m_signIn;
    SettingsController& m_settings;
    std::function<void()> m_dropContent;
    bool m_running = false;
    std::vector<std::function<void(bool)>> m_waiting;
    PoolTasks m_tasks; // last: destroyed first, after the task ended
};
