/*
 * Offers a model that is deleted with the controller as its child; shutting down only leaves a log
 * entry.
 */
#include "standins/AddTemplatesController.h"

#include "Lists/DocumentItemModel.h"
#include "standins/StandInLog.h"

AddTemplatesController::AddTemplatesController()
    : m_model(new DocumentItemModel(this))
{}

void AddTemplatesController::shutdown()
{
    StandInLog::record(QStringLiteral("templates stopped"));
}
