#pragma once

#include "Lists/ResultActionType.h"
#include "records/Document.h"

#include <functional>
#include <memory>
#include <optional>

#include <QMetaObject>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QtGlobal>

// Document identifiers travel in queued signals and QML-facing slots.
Q_DECLARE_METATYPE(CQ::Document::ID)

class CreateDocumentTask;
class CreationListenerGuard;
class DocumentCreationListener;

/// Every way of making a new document: from a PDF file (size check, password
/// hand-off through showPasswordDialog/checkPassword), as a copy, as a
/// template of a document and as a document of a template. Each request
/// starts one CreateDocumentTask on QThreadPool::globalInstance(), with its
/// connections made before the start; the entries return at once and the
/// results reach the listener later.
///
/// Files are used where they lie (the kernel takes UTF-8 paths); a document
/// made from a file is named after the file's complete base name. With
/// deletePdfFile the caller's file is removed after the task's work, whatever
/// its result, before the result is told.
///
/// Password hand-off: createDocumentFromPath() of an encrypted file keeps one
/// pending request and emits showPasswordDialog(path); checkPassword() answers
/// passwordWrong or validPassword, and validPassword for that same path
/// starts the creation once. The next createDocumentFromPath() drops a
/// pending request. Passwords are never logged.
///
/// Listener: reached through a shared guard (mutex and pointer). A task calls
/// onDocumentCreated() only under the guard; the destructor and
/// detachListener() clear it, waiting out a call in progress. Failures go
/// through Qt's queued connection to the listener, which Qt drops with it.
///
/// Threads: every entry on the GUI thread (both PDF probes open the file
/// there); tasks on pool threads.
class DocumentActionsManager : public QObject
{
    Q_OBJECT

public:
    enum Error
    {
        OversizeDocument = 0, ///< the file is larger than MaxFileBytes
        CreationFailed = 3,   ///< a task's kernel work did not succeed
    };
    Q_ENUM(Error)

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

    /// Opens the PDF with `enteredPassword`: validPassword(path, password)
    /// unless the password is wrong, else passwordWrong(path).
    Q_INVOKABLE void checkPassword(QString path, QString enteredPassword);

public slots:
    void createDocumentFromPath(QString path, bool deletePdfFile, ResultActionType resultActionType);
    void cloneDocument(CQ::Document::ID clonedDocumentId, ResultActionType resultActionType);
    /// Reports the source document's identifier.
    void createTemplateFromDocument(CQ::Document::ID documentId, ResultActionType resultActionType);
    void createDocumentFromTemplate(CQ::Document::ID templateId, ResultActionType resultActionType);
    /// The document manager's save with the process's preview provider;
    /// waits for the manager's worker. Null: nothing.
    void saveDocument(std::shared_ptr<CQ::Document> document);
    /// Starts the creation from a PDF file.
    void performCreation(QString path, QString password, QString name, bool deletePdfFile,
                         ResultActionType resultActionType);

signals:
    void showPasswordDialog(QString path);
    void passwordWrong(QString path);
    void validPassword(QString path, QString password);

private:
    /// Connects, hands to the hook and starts `task` (the pool releases it
    /// after run()); `reportAs` replaces the new identifier in the report.
    void start(CreateDocumentTask* task, ResultActionType type, std::optional<CQ::Document::ID> reportAs);

    std::shared_ptr<CreationListenerGuard> m_guard;
    /// The pending password hand-off; empty when none.
    QMetaObject::Connection m_handOff;
    TaskHook m_taskHook;
};
