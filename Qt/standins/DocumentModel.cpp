/*
 * Holds one shared document together with the name it had at construction.
 */
#include "standins/DocumentModel.h"

#include <utility>

DocumentModel::DocumentModel(QObject* parent)
    : QObject(parent)
{}

// The name is read through m_document because the parameter has been moved from by then; this
// relies on m_document being declared before m_name.
DocumentModel::DocumentModel(std::shared_ptr<CQ::Document> document, QObject* parent)
    : QObject(parent)
    , m_document(std::move(document))
    , m_name(m_document ? QString::fromStdString(m_document->getName()) : QString())
{}
