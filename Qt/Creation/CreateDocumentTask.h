#pragma once

#include "Creation/DocumentActionsManager.h"
#include "records/Document.h"

#include <functional>
#include <memory>
#include <string>

#include <QObject>
#include <QRunnable>

/// One document creation, run once on a pool thread: create() asks the
/// document manager for the new document, which is then named
/// (documentName()) and saved with the process's preview provider; the
/// result is documentCreated(newId) or, after the log line "Document
/// creation has failed! Result is %d", finishedWithError(CreationFailed).
/// No exception leaves run() (one is a failure, 3).
///
/// Lifetime: made by DocumentActionsManager on the GUI thread, which moves it
/// out of every thread and lets the pool delete it right after run(), so it
/// is released once its result has been delivered. live() counts the tasks
/// made and not yet deleted; waitForAll() blocks until there are none (exit
/// routine, tests; never from a task).
class CreateDocumentTask : public QObject, public QRunnable
{
    Q_OBJECT

public:
    CreateDocumentTask();
    ~CreateDocumentTask() override;

    void run() override;
    /// Fills `newId`; a CQ::Result code (0 success).
    [[nodiscard]] virtual int create(CQ::Document::ID& newId) = 0;
    /// The name given to the new document (UTF-8).
    [[nodiscard]] virtual std::string documentName() = 0;

    /// Tests: runs on the pool thread after the work, before the result.
    void setBeforeDelivery(std::function<void()> hook);

    [[nodiscard]] static int live();
    static void waitForAll();

signals:
    void documentCreated(CQ::Document::ID documentId);
    void finishedWithError(DocumentActionsManager::Error error);

protected:
    /// After the work, whatever its result, before the result is told.
    virtual void afterWork() {}

    /// The created document while run() names and saves it.
    std::shared_ptr<CQ::Document> m_document;
    std::string m_name;

private:
    std::function<void()> m_beforeDelivery;
};
