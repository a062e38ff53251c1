#pragma once

#include "Creation/ResultActionType.h"
#include "records/Document.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <QMetaObject>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QtGlobal>

// Document identifiers travel in queued signals and QML-facing slots.
Q_DECLARE_METATYPE(CQ::Document::ID)

class CreateDocumentTask;
class CreationListenerGuard;
class ManagerRelay;
class DocumentCreationListener;

/// Every way of making a new document: from a PDF file (size check, password
/// hand-off through showPasswordDialog/checkPassword), as a copy, as a
/// template of a document and as a document of a template. Each request
/// starts one CreateDocumentTask on QThreadPool::globalInstance(), with its
/// connections made before the start; the entries return at once and the
/// results reach the listener later.
///
/// Files are used where they lie (the kernel takes UTF-8 paths); a document
/// made from a file is named after the file's complete base name, UntitledName
/// when that is empty or blank (a file named ".pdf"), which the user can rename. With
/// deletePdfFile the caller's file (a regular file) is removed once the file
/// is done with, whatever its result: after the task's work, before the
/// result is told, and also when the file is refused before any task.
///
/// Opening a PDF may take seconds (a damaged file is rebuilt by scanning it
/// whole), so the GUI thread never does: createDocumentFromPath() only looks
/// at the file's size and kind, then a worker opens it once. A file that
/// opens or fails for another reason goes on to its task with what the
/// worker found (the task does not open it again); a file that needs a
/// password waits in line. `working` is true while any file of this manager
/// is being opened, asked for or created (the window shows progress).
///
/// Password hand-off: files that need a password are asked for one at a
/// time, in the order the files were given: showPasswordDialog(path) for the
/// first in line. checkPassword() opens the file on a worker and answers
/// passwordWrong or validPassword later; validPassword for the first in line
/// starts its creation and then asks for the next file. cancelPassword() of
/// the first in line reports it (NoPassword) and asks for the next.
/// Passwords are never logged.
///
/// Every file that ends without a document is told as fileRefused(name,
/// error) on the manager's thread, `name` being the file's name as the user
/// knows it. The listener still hears OversizeDocument directly and task
/// failures queued, as below.
///
/// Listener: reached through a shared guard (mutex and pointer). A task calls
/// onDocumentCreated() only under the guard; the destructor and
/// detachListener() clear it, waiting out a call in progress. Failures go
/// through Qt's queued connection to the listener, which Qt drops with it.
///
/// Threads: every entry on the GUI thread; file checks and tasks on pool
/// threads, their answers queued back to the manager's thread. A check still
/// running when the manager goes answers nobody.
class DocumentActionsManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool working READ working NOTIFY workingChanged)
    Q_PROPERTY(bool checkingPassword READ checkingPassword NOTIFY checkingPasswordChanged)

public:
    enum Error
    {
        OversizeDocument = 0, ///< the file is larger than MaxFileBytes
        NotAFile = 1,         ///< nothing readable at the path (missing, a folder)
        NoPassword = 2,       ///< the password window was closed without one
        CreationFailed = 3,   ///< the file did not open, or the kernel's work did not succeed
    };
    Q_ENUM(Error)

    /// The name of a document whose file's name gives none.
    static constexpr const char* UntitledName = "Untitled";

    /// Larger files are refused; a file of exactly this size passes.
    static constexpr qint64 MaxFileBytes = 100'000'000;

    /// Tests: sees each task on the caller's thread after its connections,
    /// just before it starts.
    using TaskHook = std::function<void(CreateDocumentTask& task, ResultActionType type)>;

    /// `listener` is borrowed and may be null (results then go nowhere).
    explicit DocumentActionsManager(DocumentCreationListener* listener, QObject* parent = nullptr);
    /// Detaches the listener (waiting for a delivery in progress); running
    /// tasks finish and report to nobody.
    ~DocumentActionsManager() override;

    /// Forgets `listener` when it is this manager's. Any thread but a
    /// delivery's own.
    void detachListener(const DocumentCreationListener* listener);
    void setTaskHook(TaskHook hook);

    /// Opens the PDF with `enteredPassword` on a worker; later
    /// validPassword(path, password) unless the password is wrong, else
    /// passwordWrong(path). Only the first file in line is created by it.
    Q_INVOKABLE void checkPassword(QString path, QString enteredPassword);
    /// The user gave no password for `path`: when it is the first in line it
    /// is reported (NoPassword) and the next file is asked for.
    Q_INVOKABLE void cancelPassword(QString path);

    [[nodiscard]] bool working() const { return m_working > 0; }
    [[nodiscard]] bool checkingPassword() const { return m_passwordChecks > 0; }

public slots:
    void createDocumentFromPath(QString path, bool deletePdfFile, ResultActionType resultActionType);
    void cloneDocument(CQ::Document::ID clonedDocumentId, ResultActionType resultActionType);
    /// Reports the source document's identifier.
    void createTemplateFromDocument(CQ::Document::ID documentId, ResultActionType resultActionType);
    void createDocumentFromTemplate(CQ::Document::ID templateId, ResultActionType resultActionType);
    /// The document manager's save with the process's preview provider;
    /// waits for the manager's worker. Null: nothing.
    void saveDocument(std::shared_ptr<CQ::Document> document);

signals:
    void showPasswordDialog(QString path);
    void passwordWrong(QString path);
    void validPassword(QString path, QString password);
    /// A file did not become a document; `fileName` is its name.
    void fileRefused(QString fileName, DocumentActionsManager::Error error);
    void workingChanged(bool working);
    void checkingPasswordChanged(bool checkingPassword);

private:
    /// A file asked to become a document.
    struct FileRequest
    {
        quint64 serial = 0;
        QString path;
        QString name;
        bool deletePdfFile = false;
        ResultActionType type = ResultActionType::None;
    };

    /// A worker opens `request`'s file with no password; onOpened() follows.
    void open(FileRequest request);
    /// `opened`: the QPdfium status (Success only with a document) and the
    /// page count. Results are taken in the order the files were given.
    void onOpened(quint64 serial, std::pair<int, int> opened);
    /// Ends `request` without a document: its file removed when asked,
    /// fileRefused() told.
    void refuse(const FileRequest& request, Error error);
    void onPasswordChecked(quint64 serial, const QString& path, const QString& password, bool wrong);
    /// Asks for the first file in line, if any.
    void askNext();
    /// Starts `request`'s task; with `opened` the task takes what the
    /// worker found instead of opening the file again.
    void startCreation(const FileRequest& request, const QString& password,
                       std::optional<std::pair<int, int>> opened);
    void changeWorking(int delta);

    /// Connects, hands to the hook and starts `task` (the pool releases it
    /// after run()); `reportAs` replaces the new identifier in the report.
    void start(CreateDocumentTask* task, ResultActionType type, std::optional<CQ::Document::ID> reportAs);

    std::shared_ptr<CreationListenerGuard> m_guard;
    /// Reaches this manager from a worker until the destructor.
    std::shared_ptr<ManagerRelay> m_relay;
    /// A file being opened by a worker, and what the worker found.
    struct Opening
    {
        FileRequest request;
        bool done = false;
        std::pair<int, int> opened;
    };
    /// The files being opened, in the order they were given.
    std::deque<Opening> m_opening;
    /// Files waiting for a password, the first one asked for.
    std::deque<FileRequest> m_awaitingPassword;
    quint64 m_nextSerial = 1;
    int m_working = 0;
    int m_passwordChecks = 0;
    TaskHook m_taskHook;
};
