#include "documents/AnnotationImpl.h"
#include "documents/AnnotationStoreImpl.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/ModelContext.h"
#include "files/manager/FileManager.h"
#include "protocol/ReplyStatus.h"
#include "protocol/operations/ProtoKernel.h"
#include "records/DocumentEvents.h"
#include "records/KernelEvents.h"
#include "session/SessionImpl.h"
#include "storage/EventsStorage.h"
#include "storage/FileInfo.h"
#include "storage/FilesStorage.h"
#include "storage/Storage.h"
#include "sync/ProtoEventer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

namespace CQ {

/// What a fetch thread tells the fetch() waiting for it: `started` 1 when
/// the download began, -1 when there was nothing to download; `ended` once
/// the thread is done with its files.
struct DocumentContentImpl::FetchStart
{
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    bool ended = false;

    void signal(int value)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (started == 0)
                started = value;
        }
        changed.notify_all();
    }
    void end()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (started == 0)
                started = -1;
            ended = true;
        }
        changed.notify_all();
    }
};

namespace {

// How long fetch() waits, once the download began, for the fetch thread to
// finish its files before it returns anyway.
constexpr std::chrono::seconds FetchEndWait{1};

// Failed pushes of the document's creation, content upload and field image
// uploads.
constexpr std::uint32_t FailedCreated = EventsStorage::FailedMark + EventKind::DocumentAdded;
constexpr std::uint32_t FailedContent = EventsStorage::FailedMark + EventKind::DocumentUploaded;
constexpr std::uint32_t FailedFileUpload = EventsStorage::FailedMark + EventKind::FileUploaded;

// Results a download failure reports.
constexpr std::int32_t DownloadStopped = 1;
constexpr std::int32_t DownloadFailed = 9;

// The pause before field images a failed fetch may still bring are asked
// for again: the first, doubled after each pass that left such images, up to
// the longest.
constexpr std::chrono::milliseconds ImagesFirstPause{1'000};
constexpr std::chrono::milliseconds ImagesLongestPause{60'000};

bool signedIn() noexcept
{
    try {
        return SessionImpl::getInstance()->state() != SessionImpl::SignedOut;
    } catch (const std::exception&) {
        return false;
    }
}

bool storageOpen() noexcept
{
    try {
        return Storage::getInstance()->isOpen();
    } catch (const std::exception&) {
        return false;
    }
}

// The process-wide services, or empty at process exit.
std::shared_ptr<FileManager> fileManager() noexcept
{
    try {
        return FileManager::getInstance();
    } catch (const std::exception&) {
        return {};
    }
}

std::shared_ptr<ProtoKernel> protoKernel() noexcept
{
    try {
        return ProtoKernel::getInstance();
    } catch (const std::exception&) {
        return {};
    }
}

std::shared_ptr<ProtoEventer> eventPump() noexcept
{
    try {
        return ProtoEventer::getInstance();
    } catch (const std::exception&) {
        return {};
    }
}

// Whether the event pump takes work: not while it stops or after a log-out
// closed it.
bool pumpTakesWork() noexcept
{
    const auto pump = eventPump();
    return pump && !pump->isStopping() && !pump->isClosed();
}

// Whether a fetch that ended with `status` (a request's status, or the
// storage's HTTP status; 0 when no answer came) may go through later: no
// usable answer came, or a server error or a busy server answered. A
// refusal, or a file the server does not hold, is not asked for again.
bool mayGoThroughLater(long status) noexcept
{
    return status == 0 || status == ReplyStatus::Pending || status == 429 || (status >= 500 && status < 600);
}

// The fraction of the file a stored row says was received before; 0 without
// a row.
float storedProgress(const Object::ID& fileID)
{
    try {
        const auto storage = Storage::getInstance();
        const auto files = storage->isOpen() ? storage->filesStorage() : nullptr;
        FileInfo row;
        if (files && files->getFile(fileID, row) == Result::Ok && row.progress > 0.0F && row.progress < 1.0F)
            return row.progress;
    } catch (const std::exception&) {
        // No row to go on from: the download starts at 0.
    }
    return 0.0F;
}

// Where to download the file from, into `address`: nothing (Ok) when the
// local copy already is the server's; else the check's address, else a
// download address with the status of its request.
int downloadAddress(ProtoKernel& kernel, const Document::ID& documentID, const Object::ID& fileID,
                    bool localCopy, std::string& address)
{
    address.clear();
    // Without a local copy there is nothing to compare: no check is made.
    const FileCheck check = localCopy ? kernel.checkFile(documentID, fileID) : FileCheck();
    if (check.present)
        return ReplyStatus::Ok;
    if (!check.address.empty()) {
        address = check.address;
        return ReplyStatus::Ok;
    }
    return kernel.fileDownloadUrl(documentID, fileID, address);
}

} // namespace

// State.

void DocumentContentImpl::refresh(std::uint8_t mode)
{
    if ((m_state.getFlags() & Refreshed) != 0 && (mode & Refreshed) == 0)
        return;
    const Object::ID fileID = getPdfFileID();
    if (fileID.isZero())
        return;
    if ((mode & PdfLocal) != 0 && (m_state.getFlags() & PdfLocal) == 0) {
        const auto files = fileManager();
        if (files && files->isFileAvailable(fileID))
            m_state.set(PdfLocal);
    }
    if ((mode & PdfOnServer) != 0 && (m_state.getFlags() & PdfOnServer) == 0) {
        // A request: made on copies, with no mutex of this content held.
        const Document::ID documentID = m_document.getID();
        if (const auto kernel = protoKernel()) {
            const FileCheck check = kernel->checkFile(documentID, fileID);
            if (check.present && !check.address.empty())
                m_state.set(PdfOnServer);
        }
    }
    m_state.set(Refreshed);
}

const DocumentContent::State& DocumentContentImpl::getState()
{
    refresh(PdfLocal | PdfOnServer);
    return m_state;
}

bool DocumentContentImpl::isPdfOnServer()
{
    refresh(PdfOnServer | Refreshed);
    return (m_state.getFlags() & PdfOnServer) != 0;
}

bool DocumentContentImpl::beginTransfer(bool download)
{
    const std::uint8_t bits = download ? (PdfOnServer | TransferRunning) : (PdfLocal | TransferRunning);
    std::uint8_t flags = m_state.getFlags();
    for (;;) {
        const bool bothPlaces = (flags & (PdfLocal | PdfOnServer)) == (PdfLocal | PdfOnServer);
        if (bothPlaces || (flags & TransferRunning) != 0)
            return false;
        const auto next = static_cast<std::uint8_t>((flags & ~StopRequested) | bits);
        if (m_state.replace(flags, next))
            return true;
    }
}

void DocumentContentImpl::endTransfer(bool success)
{
    std::uint8_t flags = m_state.getFlags();
    for (;;) {
        std::uint8_t next = flags;
        if (success && (flags & TransferRunning) != 0) {
            if ((flags & PdfLocal) != 0)
                next |= PdfOnServer; // the upload arrived
            else if ((flags & PdfOnServer) != 0)
                next |= PdfLocal; // the download arrived
        }
        next = static_cast<std::uint8_t>(next & ~(TransferRunning | StopRequested));
        if (m_state.replace(flags, next))
            return;
    }
}

void DocumentContentImpl::cancel()
{
    ++m_cancelCount;
    {
        // A pass of fetchMissingImages() waiting for its pause ends now.
        const std::lock_guard<std::mutex> lock(m_imagesMutex);
    }
    m_imagesWoken.notify_all();
    std::uint8_t flags = m_state.getFlags();
    while ((flags & TransferRunning) != 0) {
        const auto next = static_cast<std::uint8_t>((flags & ~TransferRunning) | StopRequested);
        if (m_state.replace(flags, next))
            return;
    }
}

// Download.

bool DocumentContentImpl::fetch()
{
    std::unique_lock<std::mutex> transferLock(m_transferMutex);
    if (!signedIn())
        return false;
    refresh(PdfLocal | Refreshed);
    const std::uint8_t flags = m_state.getFlags();
    if ((flags & PdfLocal) != 0) {
        fetchMissingImages();
        return true;
    }
    if ((flags & TransferRunning) != 0 && (flags & StopRequested) == 0)
        return false;

    std::shared_ptr<DocumentImpl> document;
    std::shared_ptr<DocumentManagerImpl> manager;
    try {
        document = m_document.shared_from_this();
        manager = DocumentManagerImpl::getInstance();
    } catch (const std::bad_weak_ptr&) {
        return false;
    }
    m_progress.store(0.0F);

    const auto start = std::make_shared<FetchStart>();
    const std::shared_ptr<DocumentContentImpl> self(document, this);
    const std::weak_ptr<DocumentContentImpl> weakSelf = self;
    const unsigned cancelCount = m_cancelCount.load();
    const bool started = manager->startThread(
        DocumentManagerImpl::ThreadRole::Transfer,
        [self, start, cancelCount] { self->fetchThread(start, cancelCount); },
        [weakSelf] {
            if (const auto content = weakSelf.lock())
                content->cancel();
        });
    if (!started)
        return false;

    // The thread always signals (network steps end with the channel's step
    // time-out), so this wait ends.
    std::unique_lock<std::mutex> lock(start->mutex);
    start->changed.wait(lock, [&start] { return start->started != 0; });
    if (start->started < 0)
        return false;
    start->changed.wait_for(lock, FetchEndWait, [&start] { return start->ended; });
    return true;
}

void DocumentContentImpl::fetchThread(const std::shared_ptr<FetchStart>& start, unsigned cancelCount)
{
    const auto cancelled = [this, cancelCount] { return m_cancelCount.load() != cancelCount; };
    bool running = false;
    try {
        const Object::ID pdfFileID = getPdfFileID();
        const Document::ID documentID = m_document.getID();
        const auto files = fileManager();
        const auto kernel = protoKernel();
        std::string address;
        if (signedIn() && files && kernel && !pdfFileID.isZero() && !cancelled())
            (void)downloadAddress(*kernel, documentID, pdfFileID, files->isFileAvailable(pdfFileID), address);
        if (address.empty() || cancelled() || !beginTransfer(true)) {
            start->end();
            return;
        }
        running = true;
        start->signal(1);

        const DocumentParticipant::ID& nobody = DocumentParticipant::noParticipant();
        const float earlier = storedProgress(pdfFileID);
        // The progress is reported from here, outside the file store's
        // broadcast: a listener of this broadcaster may start a transfer of
        // its own (and so register with the file store).
        const std::string path = files->downloadFile(
            pdfFileID, address, [this, earlier, cancelled, &documentID, &nobody](double total, double done) {
                if (total > 0)
                    m_progress.store(earlier + (1.0F - earlier) * static_cast<float>(done / total));
                const std::uint8_t flags = m_state.getFlags();
                const bool goOn =
                    (flags & StopRequested) == 0 && (flags & TransferRunning) != 0 && !cancelled();
                if (goOn)
                    Model::broadcast(DocumentProgressEventImpl({0, EventKind::DocumentDownloadProgress},
                                                               documentID, m_progress.load(), nobody));
                return goOn;
            });
        // This thread alone ends its transfer, so a later transfer is never
        // ended by this one. The file store sends no failure while the event
        // pump stops, and then neither does this.
        const bool stopped = (m_state.getFlags() & StopRequested) != 0;
        running = false;
        endTransfer(!path.empty());
        if (!path.empty()) {
            Model::broadcast(DocumentEventImpl({0, EventKind::DocumentDownloaded}, documentID, nobody));
        } else {
            const auto pump = eventPump();
            if (!pump || !pump->isStopping())
                Model::broadcast(DocumentResultEventImpl({0, EventKind::DocumentDownloadFinished}, documentID,
                                                         stopped ? DownloadStopped : DownloadFailed, nobody));
        }

        // Images whose fetch failed are asked for again after a pause.
        if (fetchImages(*files, *kernel, documentID, false, cancelled) && !cancelled())
            startImagePasses(true);
    } catch (const std::exception&) {
        if (running)
            endTransfer(false);
    }
    start->end();
}

bool DocumentContentImpl::fetchImages(FileManager& files, ProtoKernel& kernel, const Object::ID& documentID,
                                      bool missingOnly, const std::function<bool()>& cancelled)
{
    const DocumentParticipant::ID& nobody = DocumentParticipant::noParticipant();
    bool failed = false;
    for (const Object::ID& imageID : m_store->getAnnotationFileIDs()) {
        if (!signedIn() || cancelled())
            break;
        if (imageID.isZero())
            continue;
        const bool local = files.isFileAvailable(imageID);
        if (local && missingOnly)
            continue;
        std::string imageAddress;
        const int asked = downloadAddress(kernel, documentID, imageID, local, imageAddress);
        if (imageAddress.empty() || cancelled()) {
            failed = failed || (!local && mayGoThroughLater(asked));
            continue;
        }
        long status = 0;
        const std::string imagePath = files.downloadFile(
            imageID, imageAddress,
            [this, &cancelled](double, double) {
                return (m_state.getFlags() & StopRequested) == 0 && !cancelled();
            },
            status);
        if (imagePath.empty()) {
            // A body cut short brought no usable answer either.
            const bool cut = status == 200 || status == 206;
            failed = failed || (!local && !cancelled() && mayGoThroughLater(cut ? 0 : status));
            continue;
        }
        std::shared_ptr<AnnotationImpl> annotation;
        if (m_store->getAnnotationByFileID(imageID, annotation) == Result::Ok && annotation)
            Model::broadcast(DocumentAnnotationEventImpl({0, EventKind::FieldChanged}, documentID,
                                                         annotation->getID(), nobody));
    }
    return failed;
}

void DocumentContentImpl::fetchMissingImages()
{
    const auto files = fileManager();
    if (!files)
        return;
    const std::vector<Object::ID> images = m_store->getAnnotationFileIDs();
    if (std::none_of(images.begin(), images.end(),
                     [&files](const Object::ID& id) { return !id.isZero() && !files->isFileAvailable(id); }))
        return;
    startImagePasses(false);
}

void DocumentContentImpl::startImagePasses(bool pauseFirst)
{
    const unsigned cancelCount = m_cancelCount.load();
    {
        const std::lock_guard<std::mutex> lock(m_imagesMutex);
        // Passes that a cancel() ends take no more calls: new ones start.
        if (m_imagesRunning && m_imagesCancelCount == cancelCount) {
            // The pass under way may have read the fields before this image
            // was named: it runs once more at its end, or now instead of
            // finishing its pause.
            m_imagesAgain = true;
            m_imagesWoken.notify_all();
            return;
        }
        m_imagesRunning = true;
        m_imagesCancelCount = cancelCount;
        m_imagesAgain = false;
    }
    bool started = false;
    try {
        const std::shared_ptr<DocumentContentImpl> self(m_document.shared_from_this(), this);
        const std::weak_ptr<DocumentContentImpl> weakSelf = self;
        started = DocumentManagerImpl::getInstance()->startThread(
            DocumentManagerImpl::ThreadRole::Transfer,
            [self, cancelCount, pauseFirst] { self->imagePasses(cancelCount, pauseFirst); },
            [weakSelf] {
                if (const auto content = weakSelf.lock())
                    content->cancel();
            });
    } catch (const std::exception&) {
        started = false;
    }
    if (!started) {
        const std::lock_guard<std::mutex> lock(m_imagesMutex);
        if (m_imagesCancelCount == cancelCount)
            m_imagesRunning = false;
    }
}

void DocumentContentImpl::imagePasses(unsigned cancelCount, bool pauseFirst) noexcept
{
    const auto cancelled = [this, cancelCount] { return m_cancelCount.load() != cancelCount; };
    try {
        std::chrono::milliseconds pause{0};
        bool failed = pauseFirst;
        for (bool pass = !pauseFirst;; pass = true) {
            if (pass) {
                failed = false;
                try {
                    const auto kernel = protoKernel();
                    const auto files = fileManager();
                    if (kernel && files)
                        failed = fetchImages(*files, *kernel, m_document.getID(), true, cancelled);
                } catch (const std::exception&) {
                    failed = true;
                }
            }
            // Asked for again only while signed in and synchronising.
            failed = failed && !cancelled() && signedIn() && pumpTakesWork();
            std::unique_lock<std::mutex> lock(m_imagesMutex);
            if (failed && !m_imagesAgain) {
                pause = std::min(pause.count() == 0 ? ImagesFirstPause : 2 * pause, ImagesLongestPause);
                // cancel() and a new call wake it.
                m_imagesWoken.wait_for(lock, pause, [&] { return m_imagesAgain || cancelled(); });
            }
            // Checked and cleared under the mutex a call sets it under, so
            // that no call goes unheard.
            if (cancelled() || !(failed || m_imagesAgain)) {
                if (m_imagesCancelCount == cancelCount)
                    m_imagesRunning = false;
                return;
            }
            m_imagesAgain = false;
        }
    } catch (...) {
        // The mutex failed: the images stay missing until the document is
        // opened again.
    }
}

// Upload.

bool DocumentContentImpl::push()
{
    const std::lock_guard<std::mutex> transferLock(m_transferMutex);
    if (!signedIn() || !storageOpen())
        return false;
    refresh(PdfLocal | Refreshed);
    const std::uint8_t flags = m_state.getFlags();
    if ((flags & PdfOnServer) != 0)
        return true;
    if ((flags & TransferRunning) != 0 && (flags & StopRequested) == 0)
        return false;

    const auto files = fileManager();
    const auto kernel = protoKernel();
    const auto pump = eventPump();
    if (!files || !kernel || !pump)
        return false;
    if ((flags & PdfLocal) == 0) {
        // Nothing to send from here: an upload queued again after the PDF
        // went (its document's creation sent once more) is done when the
        // server holds the PDF already.
        if (!kernel->checkFile(m_document.getID(), getPdfFileID()).present)
            return false;
        m_state.set(PdfOnServer);
        return true;
    }
    // While the event pump stops the file store refuses transfers and
    // nobody hears of them.
    const auto report = [&pump](const Event& event) {
        if (!pump->isStopping())
            Model::broadcast(event);
    };
    const Object::ID pdfFileID = getPdfFileID();
    const Document::ID documentID = m_document.getID();
    const FileCheck check = kernel->checkFileForUpload(documentID, pdfFileID);
    if (check.present) {
        files->noteHeldByServer(pdfFileID);
        m_state.set(PdfOnServer);
        return true;
    }
    if (check.address.empty() || !beginTransfer(false))
        return false;

    const DocumentParticipant::ID& nobody = DocumentParticipant::noParticipant();
    bool uploaded = false;
    try {
        // Uploads leave the content's progress alone; the event tells how
        // far this one is. Reported from here, outside the file store's
        // broadcast.
        uploaded =
            files->uploadFile(pdfFileID, check.address,
                              [this, &documentID, &nobody](double total, double done) {
                                  const std::uint8_t now = m_state.getFlags();
                                  if ((now & StopRequested) != 0 || (now & TransferRunning) == 0)
                                      return false;
                                  const float fraction =
                                      total > 0 ? static_cast<float>(std::min(done, total) / total) : 0.0F;
                                  Model::broadcast(DocumentProgressEventImpl(
                                      {0, EventKind::DocumentUploadProgress}, documentID, fraction, nobody));
                                  return true;
                              }) == 0 &&
            kernel->approveFileUpload(documentID, pdfFileID);

        for (const Object::ID& imageID : m_store->getAnnotationFileIDs()) {
            if ((m_state.getFlags() & StopRequested) != 0 || !signedIn())
                break;
            if (imageID.isZero())
                continue;
            const FileCheck imageCheck = kernel->checkFileForUpload(documentID, imageID);
            if (imageCheck.present) {
                files->noteHeldByServer(imageID);
                continue;
            }
            if (imageCheck.address.empty())
                continue;
            const bool imageUploaded = files->uploadFile(imageID, imageCheck.address, [this](double, double) {
                return (m_state.getFlags() & StopRequested) == 0;
            }) == 0 && kernel->approveFileUpload(documentID, imageID);
            std::shared_ptr<AnnotationImpl> annotation;
            if (m_store->getAnnotationByFileID(imageID, annotation) == Result::Ok && annotation)
                report(DocumentAnnotationEventImpl(
                    {0, imageUploaded ? EventKind::FieldImageUploaded : EventKind::FieldImageUploadFailed},
                    documentID, annotation->getID(), nobody));
        }
    } catch (const std::exception&) {
        // The PDF's outcome stands; the images not reached go with the next
        // push.
    }

    endTransfer(uploaded);
    report(DocumentEventImpl({0, uploaded ? EventKind::DocumentUploaded : EventKind::DocumentUploadFailed},
                             documentID, nobody));
    return uploaded;
}

std::string DocumentContentImpl::lastTransferFailure() const
{
    const auto files = fileManager();
    if (!files)
        return {};
    try {
        std::vector<Object::ID> fileIDs = m_store->getAnnotationFileIDs();
        fileIDs.push_back(getPdfFileID());
        return files->lastFailure(fileIDs);
    } catch (const std::exception&) {
        return {};
    }
}

// Failed events.

void DocumentContentImpl::pushFailedEvents(std::function<void(bool)> done)
{
    try {
        using Request = ProtoEventer::Request;
        const Request request = Request::byDocumentID(m_document.getID()) &&
                                (Request::byEventType(FailedFileUpload) ||
                                 Request::byEventType(FailedContent) || Request::byEventType(FailedCreated));
        const std::shared_ptr<DocumentImpl> document = m_document.shared_from_this();
        (void)DocumentManagerImpl::getInstance()->startThread(DocumentManagerImpl::ThreadRole::Background,
                                                              [document, request, done = std::move(done)] {
                                                                  if (const auto pump = eventPump())
                                                                      pump->pushBy(request, 1, done);
                                                              });
    } catch (const std::exception&) {
        // No thread: `done` is never called.
    }
}

void DocumentContentImpl::restore()
{
    if (m_document.getState() >= Document::PendingFlag)
        return;
    std::shared_ptr<DocumentContentImpl> self;
    try {
        self = std::shared_ptr<DocumentContentImpl>(m_document.shared_from_this(), this);
    } catch (const std::bad_weak_ptr&) {
        return;
    }
    pushFailedEvents([self](bool ok) {
        if (ok && !self->hasErrors())
            Model::broadcast(DocumentEventImpl({0, EventKind::DocumentUploaded}, self->m_document.getID(),
                                               DocumentParticipant::noParticipant()));
    });
}

bool DocumentContentImpl::waitUntilSynced()
{
    if (!hasErrors())
        return true;
    if (const auto pump = eventPump())
        pump->waitUntilIdle();
    return !hasErrors();
}

// Local files.

DocumentContentImpl::QueuedNeeds DocumentContentImpl::queuedNeeds() const
{
    QueuedNeeds needs;
    const auto storage = Storage::getInstance();
    const auto events = storage->isOpen() ? storage->eventsStorage() : nullptr;
    if (!events)
        return needs;
    using Request = EventsStorage::Request;
    const auto either = [](std::uint32_t kind) {
        return Request::byEventType(kind) || Request::byEventType(EventsStorage::FailedMark + kind);
    };
    const Request request = Request::byDocumentID(m_document.getID()) &&
                            (either(EventKind::DocumentAdded) || either(EventKind::DocumentUploaded) ||
                             either(EventKind::FileUploaded));
    (void)events->enumEvents(request, [&needs](const Event& event) {
        if (const auto* file = dynamic_cast<const FileEvent*>(&event))
            needs.uploads.push_back(file->fileID());
        else
            needs.content = true; // The creation or the content upload sends every file.
        return true;
    });
    return needs;
}

void DocumentContentImpl::cleanFiles(unsigned mode)
{
    const std::uint8_t flags = m_state.getFlags();
    if ((flags & TransferRunning) != 0 && (flags & StopRequested) == 0) {
        endTransfer(false);
        return;
    }
    const auto files = fileManager();
    if (!files)
        return;
    try {
        const bool despiteErrors = (mode & CleanDespiteErrors) != 0;
        const QueuedNeeds needs = despiteErrors ? QueuedNeeds() : queuedNeeds();
        const bool keepEncrypted = !despiteErrors && (needs.content || hasErrors());
        const Object::ID pdfFileID = getPdfFileID();
        const std::vector<Object::ID> imageIDs = m_store->getAnnotationFileIDs();

        if (!pdfFileID.isZero() && (mode == CleanCopies || (mode & CleanPdf) != 0) &&
            files->isFileAvailable(pdfFileID)) {
            if (mode == CleanCopies || keepEncrypted)
                files->removeDecryptedCopy(pdfFileID);
            else
                files->releaseFile(pdfFileID);
        }
        if (mode == CleanCopies || (mode & CleanPdf) != 0) {
            if (pdfFileID.isZero() || !files->isFileAvailable(pdfFileID)) {
                m_state.clear(PdfLocal);
                m_progress.store(0.0F);
            }
        }
        if (mode == CleanCopies || (mode & CleanImages) != 0) {
            for (const Object::ID& imageID : imageIDs) {
                if (imageID.isZero())
                    continue;
                const bool uploadQueued =
                    std::find(needs.uploads.begin(), needs.uploads.end(), imageID) != needs.uploads.end();
                if (mode == CleanCopies || keepEncrypted || uploadQueued)
                    files->removeDecryptedCopy(imageID);
                else
                    files->releaseFile(imageID);
            }
        }
    } catch (const std::exception&) {
        // What was not reached stays on disk.
    }
}

} // namespace CQ
