/*
 * Counts each task from before it is queued until it has ended, so waiting also covers work the
 * pool has not begun.
 */
#include "Services/PoolTasks.h"

#include <exception>
#include <utility>

#include <QMutexLocker>
#include <QThreadPool>
#include <QtDebug>

PoolTasks::~PoolTasks()
{
    waitForAll();
}

void PoolTasks::run(const char* what, std::function<void()> work)
{
    {
        QMutexLocker locker(&m_mutex);
        ++m_running;
    }
    QThreadPool::globalInstance()->start([this, what, work = std::move(work)] {
        try {
            work();
        } catch (const std::exception& error) {
            qWarning("[FILE]A %s task failed: %s", what, error.what());
        } catch (...) {
            qWarning("[FILE]A %s task failed", what);
        }
        // The lock is held through the wake, so a waiting destructor cannot go on to destroy the
        // mutex and the condition before wakeAll() has returned.
        QMutexLocker locker(&m_mutex);
        --m_running;
        m_done.wakeAll();
    });
}

void PoolTasks::waitForAll()
{
    QMutexLocker locker(&m_mutex);
    while (m_running > 0)
        m_done.wait(&m_mutex);
}

bool guarded(const char* what, const std::function<void()>& step)
{
    try {
        step();
        return true;
    } catch (const std::exception& error) {
        qWarning("%s failed: %s", what, error.what());
    } catch (...) {
        qWarning("%s failed", what);
    }
    return false;
}
