// The document's transfers: the preview download and the preview's file
// events, the content transfers it forwards, the re-push of its queued
// events (restore) and its removal from the documents storage.
//
// Threads started here belong to the document manager (startThread), which
// cancels and joins them; each holds the document, so the object outlives
// the work it does. Nothing here holds the record mutex across a call into
// the file store, the protocol kernel or the event pump: identifiers and
// keys are copied first.

#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/ModelContext.h"
#include "files/manager/FileManager.h"
#include "protocol/operations/ProtoKernel.h"
#include "records/DocumentEvents.h"
#include "records/KernelEvents.h"
#include "session/SessionImpl.h"
#include "storage/EventFilters.h"
#include "sync/ProtoEventer.h"

#include <exception>

namespace CQ {

namespace {

bool isSignedIn() noexcept
{
    try {
        return SessionImpl::getInstance()->state() != SessionImpl::SignedOut;
    } catch (const std::exception&) {
        return false; // the session has gone at process exit
    }
}

// Writes the document as it stands; the changed flag stays as it is.
void writeThrough(const std::shared_ptr<DocumentImpl>& document) noexcept
{
    try {
        (void)DocumentManagerImpl::getInstance()->markDirty(document);
    } catch (const std::exception&) {
        // The manager is gone at process exit; nothing can be written now.
    }
}

} // namespace

Result DocumentImpl::fetchPreview()
{
    if (!isSignedIn())
        return Result::NotReady;
    const Object::ID previewID = getPreviewFileID();
    if (previewID.isZero())
        return Result::Failed;
    if (m_fileManager->isFileAvailable(previewID))
        return Result::NoChange;
    const auto self = weak_from_this().lock();
    if (!self)
        return Result::NotReady;
    // One preview thread per document: a second call finds the flag set.
    if (m_previewRunning.exchange(true))
        return Result::Rejected;

    const Document::ID documentID = getID();
    // The thread announces the outcome itself once the file store's call has
    // returned, never from inside the file store's broadcast: a listener of
    // PreviewDownloaded may fetch the next preview (and so register with the file store).
    const auto body = [self, documentID, previewID] {
        bool present = false;
        try {
            present = ProtoKernel::getInstance()->downloadFileIfMissing(documentID, previewID);
        } catch (const std::exception&) {
            // The kernel is gone at process exit: nothing was fetched.
        }
        present = present && self->m_fileManager->isFileAvailable(previewID);
        Model::broadcast(
            DocumentEventImpl({0, present ? EventKind::PreviewDownloaded : EventKind::PreviewDownloadFailed},
                              documentID, DocumentParticipant::noParticipant()));
        self->m_previewRunning = false;
    };

    bool started = false;
    try {
        started =
            DocumentManagerImpl::getInstance()->startThread(DocumentManagerImpl::ThreadRole::Transfer, body);
    } catch (const std::exception&) {
        started = false;
    }
    if (!started) {
        m_previewRunning = false;
        return Result::NotReady;
    }
    return Result::Rejected;
}

Result DocumentImpl::getPreviewPath(std::string& path)
{
    if (!isSignedIn())
        return Result::NotReady;
    const Object::ID previewID = getPreviewFileID();
    if (previewID.isZero() || !m_fileManager->isFileAvailable(previewID))
        return Result::NotReady;
    // The file store makes one plain copy per file and reuses it.
    const std::string plainPath = m_fileManager->getFilePath(previewID, getEncryptionKey());
    if (plainPath.empty())
        return Result::Rejected;
    path = plainPath;
    return Result::Ok;
}

Result DocumentImpl::fetchContent()
{
    if (!m_content->fetch())
        return Result::Rejected;
    if ((m_content->state().getFlags() & DocumentContent::PdfLocal) != 0)
        return Result::NoChange;
    return Result::Ok;
}

std::uint8_t DocumentImpl::getContentState()
{
    return m_content->getState().getFlags();
}

float DocumentImpl::getContentProgress()
{
    return m_content->getProgress();
}

void DocumentImpl::cancelContentTransfer()
{
    m_content->cancel();
}

void DocumentImpl::cleanContentFiles()
{
    m_content->cleanFiles(DocumentContentImpl::CleanPdf | DocumentContentImpl::CleanImages);
}

void DocumentImpl::restore()
{
    const auto self = weak_from_this().lock();
    if (!self)
        return;
    std::shared_ptr<ProtoEventer> pump;
    try {
        pump = ProtoEventer::getInstance();
        // A pump that would refuse the push: nothing is raised (one that
        // refuses it later calls back, and the bit is given back there).
        if (pump->isStopping() || SessionImpl::getInstance()->sessionToken(false).empty())
            return;
    } catch (const std::exception&) {
        return;
    }
    if (m_restoring.exchange(true))
        return; // a restore runs already
    // A queued state change holds the bit already: it stays until the pump
    // settles that change.
    const bool raised = raisePending();
    if (raised)
        writeThrough(self);

    const Document::ID documentID = getID();
    // Runs on the pump's push thread: a write and a broadcast, nothing that
    // waits for the pump or for a task.
    const ProtoEventer::Completion done = [self, documentID, raised](bool ok) {
        if (raised) {
            self->clearPending();
            writeThrough(self);
        }
        self->m_restoring.store(false);
        if (ok && !self->hasErrors())
            Model::broadcast(DocumentEventImpl({0, EventKind::DocumentRestored}, documentID,
                                               DocumentParticipant::noParticipant()));
        else if (ok && self->m_content->hasErrors())
            // The push ran and the creation or the content failed again:
            // whoever asked for the restore hears of it.
            Model::broadcast(DocumentEventImpl({0, EventKind::DocumentUploadFailed}, documentID,
                                               DocumentParticipant::noParticipant()));
    };
    bool started = false;
    try {
        // pushBy() first waits until the pump is idle: not on the caller.
        started = DocumentManagerImpl::getInstance()->startThread(
            DocumentManagerImpl::ThreadRole::Background, [pump, documentID, done] {
                pump->pushBy(SQLRequestFilters<SelectEvents>::byDocumentID(documentID), 1, done);
            });
    } catch (const std::exception&) {
        started = false;
    }
    if (!started) {
        if (raised) {
            clearPending();
            writeThrough(self);
        }
        m_restoring.store(false);
    }
}

bool DocumentImpl::waitUntilSynced()
{
    if (!hasErrors())
        return true;
    try {
        ProtoEventer::getInstance()->waitUntilIdle();
    } catch (const std::exception&) {
        // The pump is gone at process exit; answer from the table as it is.
    }
    return !hasErrors();
}

std::vector<int> DocumentImpl::kinds() const
{
    return {EventKind::FileDownloaded, EventKind::FileDownloadFailed, EventKind::FileUploaded,
            EventKind::FileUploadFailed};
}

void DocumentImpl::onEvent(const Event& event)
{
    const auto* fileEvent = dynamic_cast<const FileEvent*>(&event);
    if (!fileEvent || fileEvent->fileID().isZero() || fileEvent->fileID() != getPreviewFileID())
        return;
    std::int32_t kind = 0;
    switch (event.info().eventType) {
    case EventKind::FileDownloaded:
        kind = EventKind::PreviewDownloaded;
        break;
    case EventKind::FileDownloadFailed:
        kind = EventKind::PreviewDownloadFailed;
        break;
    case EventKind::FileUploaded:
        kind = EventKind::PreviewUploaded;
        break;
    case EventKind::FileUploadFailed:
        kind = EventKind::PreviewUploadFailed;
        break;
    default:
        return;
    }
    Model::broadcast(
        DocumentEventImpl({event.info().eventID, kind}, getID(), DocumentParticipant::noParticipant()));
}

bool DocumentImpl::raisePending()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if ((m_data.state & PendingFlag) != 0)
        return false;
    m_data.state |= PendingFlag;
    m_retryMark = true;
    return true;
}

void DocumentImpl::clearPending()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_data.state &= ~PendingFlag;
    m_retryMark = false;
}

Result DocumentImpl::removeFrom(DocumentsStorage& storage)
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    m_removed = true;
    Result result = Result::Failed;
    try {
        result = storage.removeDocument(getID());
    } catch (const std::exception&) {
        result = Result::Failed;
    }
    if (result != Result::Ok)
        m_removed = false;
    return result;
}

} // namespace CQ
