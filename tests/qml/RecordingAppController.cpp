#include "RecordingAppController.h"

bool RecordingAppController::hasInternetConnection()
{
    ++m_connectionChecks;
    if (!m_online)
        emit noInternetConnectionAlert();
    return m_online;
}

void RecordingAppController::reset()
{
    m_online = true;
    m_connectionChecks = 0;
}
