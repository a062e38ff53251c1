/*
 * Answers the connectivity check from a flag the test sets, and logs close requests as text
 * without closing anything.
 */
#include "RecordingAppController.h"

bool RecordingAppController::hasInternetConnection()
{
    // Counted before the answer, so offline checks count too.
    ++m_connectionChecks;
    if (!m_online)
        emit noInternetConnectionAlert();
    return m_online;
}

void RecordingAppController::closeLockScreen(bool quitApplication)
{
    m_calls.append(QStringLiteral("closeLockScreen ") +
                   (quitApplication ? QStringLiteral("true") : QStringLiteral("false")));
    emit callsChanged();
}

void RecordingAppController::closeApplication()
{
    // Only logged: the test program keeps running.
    m_calls.append(QStringLiteral("closeApplication"));
    emit callsChanged();
}

void RecordingAppController::reset()
{
    m_online = true;
    m_connectionChecks = 0;
    m_criticalTasks = false;
    m_calls.clear();
    emit callsChanged();
}
