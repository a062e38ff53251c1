#include "Lists/DocumentActionsManager.h"

#include "Lists/CQDocumentPreviewProviderImpl.h"
#include "Lists/CreateDocumentTask.h"
#include "Lists/CreateDocumentTasks.h"
#include "Lists/DocumentCreationListener.h"
#include "QPdfium.h"
#include "documents/DocumentManager.h"

#include <mutex>
#include <utility>

#include <QDebug>
#include <QFileInfo>
#include <QThreadPool>

/// The listener as a manager and its tasks' handlers reach it.
class CreationListenerGuard
{
public:
    explicit CreationListenerGuard(DocumentCreationListener* listener)
        : m_listener(listener)
    {}

    void created(const CQ::Document::ID& id, ResultActionType type)
    {
        const std::lock_guard lock(m_mutex);
        if (m_listener)
            m_listener->onDocumentCreated(id, type);
    }

    void failed(DocumentActionsManager::Error error)
    {
        const std::lock_guard lock(m_mutex);
        if (m_listener)
            m_listener->onDocumentCreationError(error);
    }

    /// Waits out a delivery in progress; nothing reaches the listener after.
    void clear()
    {
        const std::lock_guard lock(m_mutex);
        m_listener = nullptr;
    }

    void clearIf(const DocumentCreationListener* listener)
    {
        const std::lock_guard lock(m_mutex);
        if (m_listener == listener)
            m_listener = nullptr;
    }

    [[nodiscard]] DocumentCreationListener* listener() const
    {
        const std::lock_guard lock(m_mutex);
        return m_listener;
    }

private:
    mutable std::mutex m_mutex;
    DocumentCreationListener* m_listener; // borrowed
};

DocumentActionsManager::DocumentActionsManager(DocumentCreationListener* listener, QObject* parent)
    : QObject(parent)
    , m_guard(std::make_shared<CreationListenerGuard>(listener))
{
    qRegisterMetaType<DocumentActionsManager::Error>("DocumentActionsManager::Error");
    qRegisterMetaType<ResultActionType>("ResultActionType");
    qRegisterMetaType<CQ::Document::ID>("CQ::Document::ID");
}

DocumentActionsManager::~DocumentActionsManager()
{
    disconnect(m_handOff);
    m_guard->clear();
}

void DocumentActionsManager::detachListener(const DocumentCreationListener* listener)
{
    if (listener)
        m_guard->clearIf(listener);
}

void DocumentActionsManager::setTaskHook(TaskHook hook)
{
    m_taskHook = std::move(hook);
}

void DocumentActionsManager::checkPassword(QString path, QString enteredPassword)
{
    bool wrong = false;
    {
        QPdfium probe;
        wrong = probe.loadFile(path, enteredPassword) == QPdfium::PasswordError;
    }
    if (wrong)
        emit passwordWrong(path);
    else
        emit validPassword(path, enteredPassword); // runs the pending hand-off, if it is this path's
}

void DocumentActionsManager::createDocumentFromPath(QString path, bool deletePdfFile,
                                                    ResultActionType resultActionType)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        qDebug() << "File doesn't exist! Path: " << path;
        return;
    }
    if (info.size() > MaxFileBytes) {
        qDebug("Oversize document");
        m_guard->failed(OversizeDocument);
        return;
    }
    // The file is used where it lies: the kernel takes UTF-8 paths.
    QString name = info.completeBaseName();

    disconnect(m_handOff);
    m_handOff = {};

    bool needsPassword = false;
    {
        QPdfium probe;
        needsPassword = probe.loadFile(path, {}) == QPdfium::PasswordError;
    }
    if (!needsPassword) {
        // Files that do not open for other reasons fail in the task.
        performCreation(std::move(path), {}, std::move(name), deletePdfFile, resultActionType);
        return;
    }

    // The hand-off acts only for its own path: a window still open for an
    // older file must not create that file under this request's name.
    m_handOff = connect(
        this, &DocumentActionsManager::validPassword, this,
        [this, path, name, deletePdfFile, resultActionType](const QString& validPath,
                                                            const QString& password) {
            if (validPath != path)
                return;
            disconnect(m_handOff);
            m_handOff = {};
            performCreation(path, password, name, deletePdfFile, resultActionType);
        },
        Qt::DirectConnection);
    emit showPasswordDialog(path);
}

void DocumentActionsManager::cloneDocument(CQ::Document::ID clonedDocumentId,
                                           ResultActionType resultActionType)
{
    start(new CloneDocumentTask(clonedDocumentId), resultActionType, std::nullopt);
}

void DocumentActionsManager::createTemplateFromDocument(CQ::Document::ID documentId,
                                                        ResultActionType resultActionType)
{
    start(new CreateTemplateFromDocumentTask(documentId), resultActionType, documentId);
}

void DocumentActionsManager::createDocumentFromTemplate(CQ::Document::ID templateId,
                                                        ResultActionType resultActionType)
{
    start(new CreateDocumentFromTemplateTask(templateId), resultActionType, std::nullopt);
}

void DocumentActionsManager::saveDocument(std::shared_ptr<CQ::Document> document)
{
    if (!document)
        return;
    const CQ::Result result = CQ::DocumentManager::getInstance()->saveDocument(
        document, *CQDocumentPreviewProviderImpl::getInstance());
    if (result != CQ::Result::Ok)
        qDebug("Document save has failed! Result is %d", CQ::toInt(result));
}

void DocumentActionsManager::performCreation(QString path, QString password, QString name, bool deletePdfFile,
                                             ResultActionType resultActionType)
{
    start(new CreateDocumentFromPdfTask(std::move(path), std::move(password), std::move(name), deletePdfFile),
          resultActionType, std::nullopt);
}

void DocumentActionsManager::start(CreateDocumentTask* task, ResultActionType type,
                                   std::optional<CQ::Document::ID> reportAs)
{
    // The pool deletes the task on its thread right after run(), once the
    // result has been delivered; without a thread of its own that is clean.
    task->setAutoDelete(true);
    task->moveToThread(nullptr);

    // Every connection before the start, so that no result precedes them.
    if (DocumentCreationListener* listener = m_guard->listener()) {
        connect(
            task, &CreateDocumentTask::documentCreated, task,
            [guard = m_guard, type, reportAs](const CQ::Document::ID& id) {
                guard->created(reportAs.value_or(id), type);
            },
            Qt::DirectConnection);
        // Queued to the listener's thread; Qt drops it when the listener has gone.
        connect(task, &CreateDocumentTask::finishedWithError, listener,
                &DocumentCreationListener::onDocumentCreationError);
    }
    if (m_taskHook)
        m_taskHook(*task, type);
    QThreadPool::globalInstance()->start(task);
}
