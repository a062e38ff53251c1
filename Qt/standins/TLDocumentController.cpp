/*
 * Holds the open document's model and asks it for the name on each read; saving only writes a log
 * entry.
 */
#include "standins/TLDocumentController.h"

#include "Lists/DocumentModel.h"
#include "standins/StandInLog.h"

#include <utility>

TLDocumentController::TLDocumentController(QObject* parent)
    : QObject(parent)
{}

void TLDocumentController::setDocModel(std::shared_ptr<DocumentModel> model)
{
    StandInLog::record(QStringLiteral("TLDocumentController setDocModel"));
    m_model = std::move(model);
    // Emitted after the store, so a binding that rereads documentName sees the new model.
    emit docModelChanged();
}

void TLDocumentController::save()
{
    StandInLog::record(QStringLiteral("save"));
}

QString TLDocumentController::documentName() const
{
    return m_model ? m_model->name() : QString();
}
