#pragma once

#include "records/Document.h"
#include "standins/DocumentActionsManager.h"
#include "standins/ResultActionType.h"

#include <QMetaType>
#include <QObject>

// Document identifiers travel in queued signals.
Q_DECLARE_METATYPE(CQ::Document::ID)

/// Stand-in until the lists issue replaces it: what a document creation
/// reports to the object that asked for it. The slots may be called on a
/// pool thread.
class DocumentCreationListener : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

public slots:
    virtual void onDocumentCreated(CQ::Document::ID documentId, ResultActionType resultActionType) = 0;
    virtual void onDocumentCreationError(DocumentActionsManager::Error error) = 0;
};
