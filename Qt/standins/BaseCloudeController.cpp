/*
 * Keeps a status number and signals its changes without contacting any service; asking for a grant
 * is only recorded and leaves the status alone.
 */
#include "standins/BaseCloudeController.h"

#include "standins/StandInLog.h"

#include <utility>

BaseCloudeController::BaseCloudeController(QString name, QString clientId, QString clientKey, QObject* parent)
    : QObject(parent)
    , m_name(std::move(name))
    , m_clientId(std::move(clientId))
    , m_clientKey(std::move(clientKey))
{}

void BaseCloudeController::reset()
{
    StandInLog::record(m_name + QStringLiteral(" reset"));
    m_status = 0;
    // Emitted even if the status was already 0, unlike in setStatusForTest().
    emit statusChanged();
}

void BaseCloudeController::setStatusForTest(int status)
{
    if (m_status == status)
        return;
    m_status = status;
    emit statusChanged();
}

void BaseCloudeController::emitAuthenticatedForTest()
{
    // Set before both signals, so a directly connected slot already reads 2.
    m_status = 2;
    emit authenticated();
    emit statusChanged();
}

void BaseCloudeController::grant()
{
    StandInLog::record(m_name + QStringLiteral(" grant"));
}
