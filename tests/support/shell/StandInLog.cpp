/*
 * Keeps one process-wide list of text entries; list and mutex are function-local statics, made on
 * first use.
 */
#include "support/shell/StandInLog.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex& logMutex()
{
    static QMutex mutex;
    return mutex;
}

QStringList& logEntries()
{
    static QStringList entries;
    return entries;
}

} // namespace

void StandInLog::record(const QString& entry)
{
    const QMutexLocker lock(&logMutex());
    logEntries().append(entry);
}

QStringList StandInLog::entries()
{
    const QMutexLocker lock(&logMutex());
    // The returned copy is made before the lock is released.
    return logEntries();
}

void StandInLog::clear()
{
    const QMutexLocker lock(&logMutex());
    logEntries().clear();
}
