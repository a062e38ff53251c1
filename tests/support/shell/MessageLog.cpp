/*
 * Copies Qt's messages into the live log and hands each on to the handler installed before it. The
 * global mutex guards which log is current and the log's own mutex guards its lines; record()
 * takes them in that order.
 */
#include "support/shell/MessageLog.h"

#include <QMutexLocker>

namespace CQ::Test {

namespace {

// The one collecting log (installed handlers are plain functions), guarded
// against a message from another thread while it goes away.
QMutex g_currentMutex;
MessageLog* g_current = nullptr;
QtMessageHandler g_chained = nullptr;

} // namespace

void MessageLog::record(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        QMutexLocker current(&g_currentMutex);
        if (g_current != nullptr) {
            QMutexLocker lock(&g_current->m_mutex);
            g_current->m_lines.append(message);
        }
    }
    // Both locks are released by now, so the chained handler can call lines() or contains()
    // without deadlocking on these non-recursive mutexes.
    if (g_chained != nullptr)
        g_chained(type, context, message);
}

MessageLog::MessageLog()
{
    QMutexLocker current(&g_currentMutex);
    Q_ASSERT(g_current == nullptr);
    g_current = this;
    m_previous = qInstallMessageHandler(&MessageLog::record);
    g_chained = m_previous;
}

MessageLog::~MessageLog()
{
    // The previous handler goes back first, so new messages stop coming here before the globals
    // are cleared.
    qInstallMessageHandler(m_previous);
    QMutexLocker current(&g_currentMutex);
    g_chained = nullptr;
    g_current = nullptr;
}

QStringList MessageLog::lines() const
{
    QMutexLocker lock(&m_mutex);
    return m_lines;
}

bool MessageLog::contains(const QString& text) const
{
    QMutexLocker lock(&m_mutex);
    for (const QString& line : m_lines) {
        if (line.contains(text))
            return true;
    }
    return false;
}

void MessageLog::clear()
{
    QMutexLocker lock(&m_mutex);
    m_lines.clear();
}

} // namespace CQ::Test
