/*
 * Writes one log entry per call; deleting all notifications also signals a list change, with the
 * entry already recorded when directly connected slots run.
 */
#include "standins/NotificationsController.h"

#include "standins/StandInLog.h"

void NotificationsController::deleteAllNotifications()
{
    StandInLog::record(QStringLiteral("notifications deleted"));
    emit notificationsListDidChange();
}

void NotificationsController::setEventListener()
{
    StandInLog::record(QStringLiteral("setEventListener"));
}

void NotificationsController::shutdown()
{
    StandInLog::record(QStringLiteral("notifications stopped"));
}
