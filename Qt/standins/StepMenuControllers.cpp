/*
 * Keeps the shared document model for a step panel and signals each time it is set, even to the
 * same model.
 */
#include "standins/StepMenuControllers.h"

#include "Lists/DocumentModel.h"
#include "standins/StandInLog.h"

#include <utility>

void DocModelHolder::setDocModel(std::shared_ptr<DocumentModel> model)
{
    // metaObject() is virtual, so a subclass with Q_OBJECT logs its own name, as in
    // "AnnotationsPanelController setDocModel".
    StandInLog::record(QStringLiteral("%1 setDocModel").arg(QLatin1String(metaObject()->className())));
    m_model = std::move(model);
    emit docModelChanged();
}

AnnotationsPanelController::AnnotationsPanelController(QObject* parent)
    : DocModelHolder(parent)
{}
