#pragma once

#include <functional>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

/// The editor steps' background work (participants, summary, information
/// panel) on Qt's global pool, counted process-wide so the exit routine can
/// wait for it once (the "lists" step) while a closing editor never waits for
/// a network answer. A task holds values and kernel objects only, never a
/// controller: it reports through post(), which checks the controller on the
/// GUI thread, so a report after the controller's destruction is dropped.
namespace StepTasks {

/// Starts `work` on the global pool (PoolTasks: a throw is logged and counted
/// as done). `what` outlives the task (a string literal). Any thread.
void run(const char* what, std::function<void()> work);
/// Blocks until no task started by run() is running (the exit routine, tests).
/// Never from a task.
void waitForAll();
/// Tasks started so far (tests settle on it).
[[nodiscard]] unsigned long long started();

/// Runs `apply(*target)` on the GUI thread later, unless `target` has gone by
/// then. Any thread: the pointer is tested on the GUI thread only.
template <class T, class Apply>
void post(QPointer<T> target, Apply apply)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [target = std::move(target), apply = std::move(apply)]() mutable {
            if (target)
                apply(*target);
        },
        Qt::QueuedConnection);
}

} // namespace StepTasks
