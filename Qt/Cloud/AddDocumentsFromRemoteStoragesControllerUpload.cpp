/*
 * Uploads the first selected document as a PDF to the displayed folder. The steps run in a fixed
 * order: a look-up on a pool task, a fetch when the content is not local, an export to a reserved
 * file, then the client's upload. Answers from other threads are posted to the GUI thread, where
 * the members are read and written. The number in m_upload ties the look-up and export answers to
 * the running upload, and a failing step calls endUpload() and then endLoading() with its text.
 */
#include "Cloud/AddDocumentsFromRemoteStoragesController.h"
#include "Cloud/DocumentFetcher.h"
#include "Services/TLSettings.h"
#include "documents/DocumentContent.h"
#include "documents/DocumentManager.h"
#include "export/helper/PDFExportHelper.h"

#include <utility>

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>

namespace {

using Controller = AddDocumentsFromRemoteStoragesController;

// Hands `work` to the GUI thread.
template <class Work>
void postToApplication(Work&& work)
{
    // The application is the receiver, not the controller, so the work still runs when the
    // controller is gone and can then remove the exported file.
    if (QCoreApplication* const application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, std::forward<Work>(work), Qt::QueuedConnection);
}

// The export made something to upload.
bool exportedFileAt(const QString& path)
{
    // reserveFile() has already made an empty file at this path, so its existence proves nothing;
    // only a size above 0 shows that the export wrote something.
    const QFileInfo info(path);
    return info.isFile() && info.size() > 0;
}

} // namespace

void AddDocumentsFromRemoteStoragesController::uploadSelectedKernelDocumentInCurrentDisplayedDriveFolder()
{
    // Emitted before the checks, so that each refusal below can end through endLoading() and still
    // give a matched start and end.
    emit filesLoadingDidStart();
    if (m_upload != 0) {
        // The busy indicator keeps QML from getting here; a second one is refused.
        endLoading(QString::fromLatin1(UploadFailedText));
        return;
    }
    if (!m_cloudController || !m_displayedFolder) {
        endLoading(QString::fromLatin1(UploadFailedText));
        return;
    }
    const std::vector<CQ::Document::ID> ids = m_selection ? m_selection() : std::vector<CQ::Document::ID>();
    if (ids.empty()) {
        endLoading(QString::fromLatin1(NoSelectionText));
        return;
    }
    // Counts from 1, because 0 in m_upload means that no upload runs.
    const std::uint64_t upload = ++m_uploadsStarted;
    m_upload = upload;
    m_uploadWork = Shell::CriticalWork::begin("upload");
    m_documentToUploadId = ids.front();
    // Folder id and client are kept as they are now: the user may open another folder or choose
    // another service before the export is done.
    m_uploadFolderId = m_displayedFolder->id();
    m_uploadClient = m_cloudController;
    m_uploadName.clear();

    // Storage reads: off the GUI thread.
    const CQ::Document::ID id = m_documentToUploadId;
    const QPointer<Controller> self(this);
    // The task works on copies and does not touch the controller; `self` is looked at only in the
    // posted part, on the GUI thread.
    m_tasks.run("cloud upload look-up", [self, upload, id] {
        UploadSource source;
        guarded("cloud upload look-up", [&] {
            std::shared_ptr<CQ::Document> document;
            // Leaving here keeps source.found false, which onSourceLookedUp() turns into
            // DocumentNotFoundText.
            if (CQ::DocumentManager::getInstance()->getDocument(id, document) != CQ::Result::Ok || !document)
                return;
            const std::shared_ptr<CQ::DocumentContent> content = document->getContent();
            source.local = content && content->isPdfLocal();
            source.name = QString::fromStdString(document->getName());
            source.found = true;
        });
        postToApplication([self, upload, source] {
            if (self)
                self->onSourceLookedUp(upload, source);
        });
    });
}

void AddDocumentsFromRemoteStoragesController::endUpload()
{
    // With the number back at 0, a late answer no longer matches: after upload 3 has ended, an
    // answer carrying 3 is compared with 0, or with 4 once the next one runs, and is ignored.
    m_upload = 0;
    m_uploadWork.reset();
}

void AddDocumentsFromRemoteStoragesController::onSourceLookedUp(std::uint64_t upload,
                                                                const UploadSource& source)
{
    if (upload != m_upload)
        return;
    if (!source.found) {
        qDebug("File id is incorrect");
        endUpload();
        endLoading(QString::fromLatin1(DocumentNotFoundText));
        return;
    }
    m_uploadName = source.name;
    DocumentFetcher* const fetcher = m_documentFetcher.get();
    // Both outcomes are connected before the fetch starts, so its answer cannot be missed;
    // uploadDocument() and onFetchFailed() take the connections away again.
    connect(fetcher, &DocumentFetcher::documentFetched, this,
            &AddDocumentsFromRemoteStoragesController::uploadDocument, Qt::UniqueConnection);
    connect(fetcher, &DocumentFetcher::documentFetchFailed, this,
            &AddDocumentsFromRemoteStoragesController::onFetchFailed, Qt::UniqueConnection);
    // Set ahead of both branches, since uploadDocument() returns without exporting when it is
    // false.
    m_awaitingContent = true;
    if (source.local)
        uploadDocument();
    else
        fetcher->fetchDocument(m_documentToUploadId);
}

void AddDocumentsFromRemoteStoragesController::uploadDocument()
{
    // One fetch, one upload: a stray call without a pending upload does nothing.
    disconnectFetcher();
    if (!m_awaitingContent)
        return;
    m_awaitingContent = false;
    startExport(m_uploadName);
}

void AddDocumentsFromRemoteStoragesController::onFetchFailed()
{
    disconnectFetcher();
    if (!m_awaitingContent)
        return;
    m_awaitingContent = false;
    endUpload();
    endLoading(QString::fromLatin1(FetchFailedText));
}

void AddDocumentsFromRemoteStoragesController::disconnectFetcher()
{
    if (!m_documentFetcher)
        return;
    disconnect(m_documentFetcher.get(), &DocumentFetcher::documentFetched, this,
               &AddDocumentsFromRemoteStoragesController::uploadDocument);
    disconnect(m_documentFetcher.get(), &DocumentFetcher::documentFetchFailed, this,
               &AddDocumentsFromRemoteStoragesController::onFetchFailed);
}

void AddDocumentsFromRemoteStoragesController::startExport(const QString& documentName)
{
    const std::uint64_t upload = m_upload;
    // The service gets the document's own name; only the local file's is made safe.
    const QString remoteName = documentName + QStringLiteral(".pdf");
    // The file may get a numbered name, so the later steps carry `target` along instead of
    // building the path again.
    const QString target = reserveFile(TLSettings::safeFileName(documentName, QStringLiteral("document")) +
                                       QStringLiteral(".pdf"));
    if (target.isEmpty()) {
        qDebug("export error: no file to export into");
        endUpload();
        endLoading(QString::fromLatin1(ExportFailedText));
        return;
    }
    const QPointer<Controller> self(this);
    // Any thread: the answer is read on the GUI thread; with the controller
    // gone, the file is removed there.
    ExportDone done = [self, upload, target, remoteName](bool ok, const std::string& /*targetPath*/) {
        postToApplication([self, upload, ok, target, remoteName] {
            if (!self) {
                QFile::remove(target);
                return;
            }
            self->onExported(upload, ok && exportedFileAt(target), target, remoteName);
        });
    };
    if (m_exporter) {
        m_exporter(m_documentToUploadId, target.toStdString(), std::move(done));
        return;
    }
    static const bool noHighlight = false;
    CQ::PDFExportHelper::getInstance()->exportDocument(m_documentToUploadId, target.toStdString(), done, 0, 0,
                                                       noHighlight);
}

void AddDocumentsFromRemoteStoragesController::onExported(std::uint64_t upload, bool ok,
                                                          const QString& target, const QString& remoteName)
{
    // This export belongs to an upload that is no longer the running one: its file is removed, and
    // the busy state is left to the upload that owns it now.
    if (upload != m_upload) {
        QFile::remove(target);
        return;
    }
    if (!ok) {
        qDebug("export error with file: %s", qUtf8Printable(target));
        QFile::remove(target);
        endUpload();
        endLoading(QString::fromLatin1(ExportFailedText));
        return;
    }
    BaseCloudController* const client = m_uploadClient.data();
    if (!client) {
        QFile::remove(target);
        endUpload();
        endLoading(QString::fromLatin1(UploadFailedText));
        return;
    }
    const QPointer<Controller> self(this);
    client->uploadFile(QString::fromLatin1(PdfMimeType), target, remoteName, m_uploadFolderId,
                       [self, target, remoteName](QNetworkReply::NetworkError error, const QString& errorText,
                                                  const QString& fileId) {
                           // The client is done with the file, whatever the outcome.
                           QFile::remove(target);
                           if (!self)
                               return;
                           // Ended before endLoading(), whose signal may lead straight to a new
                           // upload: that would be refused while m_upload is not 0.
                           self->endUpload();
                           if (error != QNetworkReply::NoError) {
                               qDebug() << "uploadFile(): failure with error: " << errorText;
                               // The service kept the user's file of that name rather than replace it.
                               self->endLoading(error == QNetworkReply::ContentConflictError
                                                    ? nameTakenText(remoteName)
                                                    : QString::fromLatin1(UploadFailedText));
                               return;
                           }
                           qDebug() << "uploadFile(): success!"
                                    << "fileID: " << fileId;
                           self->endLoading();
                           // A slot of filesLoadingDidEnd may have deleted the controller, so
                           // `self` is checked again.
                           if (self)
                               emit self->fileUploadingToDriveDidEnd();
                       });
}
