#include "Creation/DocumentActionsManager.h"

#include "Creation/CreateDocumentTask.h"
#include "Creation/CreateDocumentTasks.h"
#include "Creation/DocumentCreationListener.h"
#include "QPdfium.h"
#include "Services/CQDocumentPreviewProviderImpl.h"
#include "documents/DocumentManager.h"

#include <functional>
#include <mutex>
#include <utility>

#include <QDebug>
#include <QFile>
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

/// The manager as a worker reaches it: answers are posted to it under the
/// mutex, and the manager's destructor clears it, so a worker that finishes
/// later posts nothing (a post already made is dropped with the manager).
class ManagerRelay
{
public:
    explicit ManagerRelay(DocumentActionsManager* manager)
        : m_manager(manager)
    {}

    void post(std::function<void(DocumentActionsManager& manager)> function)
    {
        const std::lock_guard lock(m_mutex);
        if (DocumentActionsManager* const manager = m_manager) {
            QMetaObject::invokeMethod(
                manager, [manager, function = std::move(function)] { function(*manager); },
                Qt::QueuedConnection);
        }
    }

    void clear()
    {
        const std::lock_guard lock(m_mutex);
        m_manager = nullptr;
    }

private:
    std::mutex m_mutex;
    DocumentActionsManager* m_manager; // borrowed
};

namespace {

/// Opens `path` with `password` on the calling (worker) thread: a QPdfium
/// status, Success only with a document open, and the page count.
std::pair<int, int> openPdf(const QString& path, const QString& password)
{
    QPdfium pdf;
    int status = pdf.loadFile(path, password);
    if (status == QPdfium::Success && !pdf.isValid())
        status = QPdfium::FormatError;
    return {status, pdf.pageCount()};
}

/// The file's name as the user knows it.
QString fileNameOf(const QString& path)
{
    return QFileInfo(path).fileName();
}

/// The name a document made from the file takes: the file's complete base
/// name, or UntitledName when that shows nothing (".pdf", " .pdf").
QString documentNameOf(const QFileInfo& file)
{
    const QString name = file.completeBaseName();
    return name.trimmed().isEmpty() ? QString::fromLatin1(DocumentActionsManager::UntitledName) : name;
}

/// Removes `path` when it is a regular file (never a folder or what a link
/// points at).
void removeRegularFile(const QString& path)
{
    const QFileInfo info(path);
    if (info.isFile() && !info.isSymLink())
        (void)QFile::remove(path);
}

} // namespace

DocumentActionsManager::DocumentActionsManager(DocumentCreationListener* listener, QObject* parent)
    : QObject(parent)
    , m_guard(std::make_shared<CreationListenerGuard>(listener))
    , m_relay(std::make_shared<ManagerRelay>(this))
{
    qRegisterMetaType<DocumentActionsManager::Error>("DocumentActionsManager::Error");
    qRegisterMetaType<ResultActionType>("ResultActionType");
    qRegisterMetaType<CQ::Document::ID>("CQ::Document::ID");
}

DocumentActionsManager::~DocumentActionsManager()
{
    m_relay->clear();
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
    // Only the first file in line may be created by the answer; the serial
    // tells it from a later request for the same path.
    const quint64 serial = !m_awaitingPassword.empty() && m_awaitingPassword.front().path == path
                               ? m_awaitingPassword.front().serial
                               : 0;
    if (++m_passwordChecks == 1)
        emit checkingPasswordChanged(true);
    changeWorking(+1);
    QThreadPool::globalInstance()->start([relay = m_relay, serial, path, enteredPassword] {
        const bool wrong = openPdf(path, enteredPassword).first == QPdfium::PasswordError;
        relay->post([serial, path, enteredPassword, wrong](DocumentActionsManager& manager) {
            manager.onPasswordChecked(serial, path, enteredPassword, wrong);
        });
    });
}

void DocumentActionsManager::onPasswordChecked(quint64 serial, const QString& path, const QString& password,
                                               bool wrong)
{
    if (--m_passwordChecks == 0)
        emit checkingPasswordChanged(false);
    changeWorking(-1);
    if (wrong) {
        emit passwordWrong(path);
        return;
    }
    emit validPassword(path, password);
    if (serial == 0 || m_awaitingPassword.empty() || m_awaitingPassword.front().serial != serial)
        return;
    const FileRequest request = m_awaitingPassword.front();
    m_awaitingPassword.pop_front();
    changeWorking(-1);
    // Its task opens it again, with the password, on the task's thread.
    startCreation(request, password, std::nullopt);
    askNext();
}

void DocumentActionsManager::cancelPassword(QString path)
{
    if (m_awaitingPassword.empty() || m_awaitingPassword.front().path != path)
        return;
    const FileRequest request = m_awaitingPassword.front();
    m_awaitingPassword.pop_front();
    changeWorking(-1);
    qDebug("A protected file was not added: no password was given");
    refuse(request, NoPassword);
    askNext();
}

void DocumentActionsManager::askNext()
{
    if (!m_awaitingPassword.empty())
        emit showPasswordDialog(m_awaitingPassword.front().path);
}

void DocumentActionsManager::changeWorking(int delta)
{
    const bool before = working();
    m_working += delta;
    if (working() != before)
        emit workingChanged(working());
}

void DocumentActionsManager::createDocumentFromPath(QString path, bool deletePdfFile,
                                                    ResultActionType resultActionType)
{
    FileRequest request;
    request.serial = m_nextSerial++;
    request.path = std::move(path);
    request.deletePdfFile = deletePdfFile;
    request.type = resultActionType;

    // Only the file's kind and size here: opening it is a worker's job.
    const QFileInfo info(request.path);
    if (!info.exists()) {
        qDebug("File doesn't exist!");
        refuse(request, NotAFile);
        return;
    }
    if (!info.isFile()) {
        qDebug("Not a regular file");
        refuse(request, NotAFile);
        return;
    }
    if (info.size() > MaxFileBytes) {
        qDebug("Oversize document");
        m_guard->failed(OversizeDocument);
        refuse(request, OversizeDocument);
        return;
    }
    // The file is used where it lies: the kernel takes UTF-8 paths.
    request.name = documentNameOf(info);
    open(std::move(request));
}

void DocumentActionsManager::open(FileRequest request)
{
    changeWorking(+1);
    m_opening.push_back(Opening{request, false, {}});
    QThreadPool::globalInstance()->start([relay = m_relay, serial = request.serial, path = request.path] {
        const std::pair<int, int> opened = openPdf(path, {});
        relay->post([serial, opened](DocumentActionsManager& manager) { manager.onOpened(serial, opened); });
    });
}

void DocumentActionsManager::onOpened(quint64 serial, std::pair<int, int> opened)
{
    for (Opening& opening : m_opening) {
        if (opening.request.serial == serial) {
            opening.done = true;
            opening.opened = opened;
        }
    }
    // In the order the files were given, whichever worker ends first.
    while (!m_opening.empty() && m_opening.front().done) {
        const Opening opening = m_opening.front();
        m_opening.pop_front();
        if (opening.opened.first != QPdfium::PasswordError) {
            changeWorking(-1);
            // A file that did not open fails in its task, as any creation does.
            startCreation(opening.request, {}, opening.opened);
            continue;
        }
        // Still working: the file waits for its password.
        m_awaitingPassword.push_back(opening.request);
        if (m_awaitingPassword.size() == 1)
            askNext();
    }
}

void DocumentActionsManager::refuse(const FileRequest& request, Error error)
{
    if (request.deletePdfFile)
        removeRegularFile(request.path);
    emit fileRefused(fileNameOf(request.path), error);
}

void DocumentActionsManager::startCreation(const FileRequest& request, const QString& password,
                                           std::optional<std::pair<int, int>> opened)
{
    auto* task = new CreateDocumentFromPdfTask(request.path, password, request.name, request.deletePdfFile);
    if (opened)
        task->setOpened(opened->first, opened->second);
    changeWorking(+1);
    // Queued back here: the progress ends, and a failure is told by name.
    const QString fileName = fileNameOf(request.path);
    connect(
        task, &CreateDocumentTask::documentCreated, this,
        [this](const CQ::Document::ID&) { changeWorking(-1); }, Qt::QueuedConnection);
    connect(
        task, &CreateDocumentTask::finishedWithError, this,
        [this, fileName](DocumentActionsManager::Error error) {
            changeWorking(-1);
            emit fileRefused(fileName, error);
        },
        Qt::QueuedConnection);
    start(task, request.type, std::nullopt);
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
