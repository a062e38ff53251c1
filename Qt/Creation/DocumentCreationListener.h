#pragma once

#include "Creation/DocumentActionsManager.h"
#include "Creation/ResultActionType.h"
#include "records/Document.h"

#include <QObject>

/// The object a DocumentActionsManager reports to: the controller that owns
/// the manager (main menu, documents screens, add-templates dialog, editor).
///
/// Threads: onDocumentCreated() is called directly on the creation task's
/// pool thread, under the manager's listener lock; an implementation only
/// emits signals there (no kernel call, no waiting, never destroys the
/// manager). onDocumentCreationError() arrives queued on the listener's
/// thread, except for an oversize file, where it is called directly on the
/// thread that asked for the creation.
///
/// Lifetime: the manager's destructor detaches its listener. A listener that
/// shares its manager with others calls DocumentActionsManager::detachListener
/// first thing in its destructor, so no result reaches it once it is going.
class DocumentCreationListener : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

public slots:
    /// `documentId` is the new document's, or for a template made from a
    /// document the source document's.
    virtual void onDocumentCreated(CQ::Document::ID documentId, ResultActionType resultActionType) = 0;
    virtual void onDocumentCreationError(DocumentActionsManager::Error error) = 0;
};
