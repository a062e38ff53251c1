#pragma once

#include "documents/DocumentContent.h"
#include "foundation/Data.h"
#include "foundation/Result.h"
#include "records/DocumentContentData.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace CQ {

class AnnotationStoreImpl;
class DocumentImpl;
class FileManager;
class ProtoKernel;

/// A document's content: the record (the Data holder's, with a recursive
/// mutex), the transfer state byte, the progress, and the annotation store
/// made in the constructor for the same document. Each document makes
/// exactly one in its constructor and owns it; the back reference to the
/// document is non-owning (see DocumentImpl on why it never dangles).
///
/// Locking: the record mutex is a record mutex of the lock order in
/// DocumentManagerImpl.h: it guards the record and nothing is locked or
/// called while it is held. The file store, the server and the event pump
/// are asked outside it, on copies (pdfFileID, the content key). The state
/// byte, the progress and the cancel count are atomics. The transfer mutex
/// serialises fetch() (until its thread has begun) and push() (for its whole
/// run); it is not a record mutex: network and file-store work happen under
/// it, but no model lock is taken inside it except record mutexes for
/// copies.
///
/// Transfers. fetch() downloads on a thread of the document manager
/// (ThreadRole::Transfer) that holds the document; cleanContentFiles() and
/// shutdown() cancel and join it. push() uploads on the caller's thread (the
/// event pump's) and approves each upload with the server. Each transfer is
/// begun and ended by the thread that runs it, which also reports its
/// outcome once the file store's call returned: DocumentDownloaded or DocumentDownloadFinished for the PDF's
/// download, DocumentUploaded or DocumentUploadFailed for its upload (after the server approved or refused
/// it), FieldImageUploaded or FieldImageUploadFailed for each field image's upload; the PDF's progress
/// (DocumentDownloadProgress for a download, DocumentUploadProgress for an upload) from the transfer's
/// progress function, and FieldChanged for each field image downloaded. The content does not listen to the
/// file store: the file store delivers its events under its registry lock,
/// and a listener of this model's broadcaster may start a transfer (and so
/// register with the file store) while it hears one of these.
///
/// Setting the whole record (setData, copy or move; loading and server data)
/// copies it in under the mutex, then refreshes the state with mode 129: the
/// PdfLocal bit is set when the file store holds the PDF, then Refreshed.
/// Refreshing only sets bits; a record with another PDF file clears
/// PdfLocal first.
class DocumentContentImpl : public DocumentContent, public Data<DocumentContentData>
{
public:
    /// The state object behind getState(): the byte, changed atomically.
    class StateImpl final : public State
    {
    public:
        [[nodiscard]] std::uint8_t getFlags() const override { return m_flags.load(); }
        /// Sets or clears bits; returns the byte as it was before.
        std::uint8_t set(std::uint8_t bits) noexcept { return m_flags.fetch_or(bits); }
        std::uint8_t clear(std::uint8_t bits) noexcept
        {
            return m_flags.fetch_and(static_cast<std::uint8_t>(~bits));
        }
        /// Replaces the byte with `desired` when it still is `expected`;
        /// otherwise loads the byte into `expected`. For changes whose
        /// condition must hold at the moment they are made.
        bool replace(std::uint8_t& expected, std::uint8_t desired) noexcept
        {
            return m_flags.compare_exchange_weak(expected, desired);
        }

    private:
        std::atomic<std::uint8_t> m_flags{0};
    };

    /// Modes of cleanFiles().
    enum CleanMode : unsigned
    {
        /// Only the decrypted copies (mode 0).
        CleanCopies = 0,
        CleanPdf = 1,
        CleanImages = 2,
        /// Also while failed events of the document remain.
        CleanDespiteErrors = 4,
    };

    /// A new content of `document`: fresh identifiers for the PDF, password
    /// and page-count fields, no PDF, no password, 0 pages, state 0; and its
    /// annotation store.
    explicit DocumentContentImpl(DocumentImpl& document);
    /// Asks a running transfer to stop.
    ~DocumentContentImpl() override;

    DocumentContentImpl(const DocumentContentImpl&) = delete;
    DocumentContentImpl& operator=(const DocumentContentImpl&) = delete;

    /// Copy or move the record in, then refresh with mode 129.
    void setData(const DocumentContentData& value) override;
    void setData(DocumentContentData&& value) override;

    // DocumentContent.

    [[nodiscard]] bool hasErrors() const override;
    void restore() override;
    [[nodiscard]] bool waitUntilSynced() override;
    [[nodiscard]] bool fetch() override;
    [[nodiscard]] const State& getState() override;
    [[nodiscard]] bool isPdfLocal() override;
    [[nodiscard]] bool isPdfOnServer() override;
    [[nodiscard]] float getProgress() const override { return m_progress.load(); }
    /// When TransferRunning is set: clears it and sets StopRequested. Also
    /// stops a fetch thread that has not begun its download yet.
    void cancel() override;
    [[nodiscard]] Object::ID getPdfFileID() const override;
    [[nodiscard]] std::string lastTransferFailure() const override;
    [[nodiscard]] std::pair<std::string, std::string> getPdf() const override;
    [[nodiscard]] std::int32_t getPageCount() const override;
    /// getAnnotationStoreImpl() as the interface sees the store.
    [[nodiscard]] std::shared_ptr<AnnotationStore> getAnnotationStore() override;

    // Kernel side.

    /// hasErrors() under the name the event pump's side uses.
    [[nodiscard]] bool hasFailedRows() const { return hasErrors(); }

    /// Stores the PDF at `path` in the file store, encrypted with the
    /// document's content key under a new file identifier; on Ok the record
    /// takes the identifier and `password`, PdfLocal and Refreshed are set
    /// (a PDF added here is not on the server: nothing to ask) and the
    /// progress becomes 1. The file store's result: Ok; Unavailable (4)
    /// unreadable or empty source or failed encryption; NotReady (5) file
    /// store not ready; Rejected (9) the files table refused the row. An
    /// earlier PDF file is not released.
    [[nodiscard]] Result setPdf(const std::string& path, const std::string& password);
    /// Stores the page count and hands it to the annotation store.
    void setPageCount(std::int32_t pageCount);

    /// Uploads the PDF and the fields' images for the event pump's DocumentUploaded
    /// push, on the calling thread: false when nobody is signed in, the
    /// storage is closed, the PDF is not local, a transfer runs or the
    /// server gives no address; true when the server
    /// holds the PDF already (nothing is uploaded) or the PDF's upload and
    /// approval succeeded.
    [[nodiscard]] bool push();
    /// Re-pushes the document's failed rows of kinds DocumentAdded, DocumentUploaded and FileUploaded through
    /// ProtoEventer::pushBy (one pass) on a manager thread
    /// (ThreadRole::Background), so the caller never waits for the pump.
    /// `done` gets, on the pump's push thread, true when the pass ran to its
    /// end; it is not called while the pump stops, without a session token,
    /// or when no thread could start. `done` follows the listener rules and
    /// must not wait for a task of the document manager (it may post one).
    void pushFailedEvents(std::function<void(bool)> done);
    /// Drops local files (CleanMode bits): with CleanPdf the encrypted PDF
    /// (only its decrypted copy while failed events remain, unless
    /// CleanDespiteErrors), with CleanImages the fields' images likewise;
    /// mode 0 only the decrypted copies. Unless CleanDespiteErrors, a file
    /// that a queued or failed row of the document still uploads stays
    /// too: the PDF and every image while a creation (DocumentAdded) or content upload
    /// (DocumentUploaded) waits, an image while its own upload (FileUploaded) waits. While a transfer runs it
    /// only ends it as failed. PdfLocal and the progress follow what is left.
    void cleanFiles(unsigned mode);

    /// When a field names an image the file store lacks, fetches the
    /// missing images alone on a thread (ThreadRole::Transfer), each
    /// announced with FieldChanged; returns at once. Used by fetch() with the
    /// PDF local and by the event pump when a field it applies or takes from
    /// the server names an image.
    ///
    /// One pass runs at a time; a call while one runs has it run once more
    /// at its end, so an image named after the pass read the fields is
    /// fetched too. Images still missing because a fetch got no usable
    /// answer (none, a server error, a busy server) are asked for again by
    /// the same thread after a pause (1 s, doubled after each such pass up
    /// to a minute; a call ends the pause), until they are here or, seen
    /// after each pass, nobody is signed in or the event pump stops or is
    /// closed; cancel() (also from stopThreads(), so at a log-out and at
    /// shutdown()) ends the passes and wakes a pause at once. An image the
    /// server refuses or does not hold is not asked for again by itself.
    void fetchMissingImages();

    /// The store, by a pointer that shares the document's ownership.
    [[nodiscard]] std::shared_ptr<AnnotationStoreImpl> getAnnotationStoreImpl() const;

    /// The transfer state and the progress (0 to 1), without refreshing.
    [[nodiscard]] const StateImpl& state() const noexcept { return m_state; }
    [[nodiscard]] float progress() const noexcept { return m_progress.load(); }

private:
    // What the document's queued and failed rows will still upload.
    struct QueuedNeeds
    {
        bool content = false;            // a DocumentAdded or DocumentUploaded row: the PDF and every image
        std::vector<Object::ID> uploads; // files of FileUploaded rows
    };
    [[nodiscard]] QueuedNeeds queuedNeeds() const;

    // The document reaches the store directly while it loads and saves,
    // also before it is owned by a std::shared_ptr.
    friend class DocumentImpl;

    /// Mode bits of refresh(): PdfLocal asks the file store, PdfOnServer the
    /// server (outside every mutex), Refreshed forces a refresh of a
    /// refreshed state.
    void refresh(std::uint8_t mode);
    /// Begin (upload: PdfLocal|TransferRunning; download:
    /// PdfOnServer|TransferRunning, clearing StopRequested; refused while
    /// one runs or the PDF is both local and on the server) and end (on
    /// success the missing place is set; TransferRunning and StopRequested
    /// cleared) of a transfer, each in one atomic step.
    bool beginTransfer(bool download);
    void endTransfer(bool success);
    /// The body of the fetch thread (`start` is shared with the caller).
    struct FetchStart;
    void fetchThread(const std::shared_ptr<FetchStart>& start, unsigned cancelCount);
    /// Downloads the fields' images the server holds (with `missingOnly`
    /// only those the file store lacks; else a local copy is checked against
    /// the server's), each announced with FieldChanged, until `cancelled`.
    /// True when an image not held here failed for want of a usable answer
    /// (it may go through later).
    bool fetchImages(FileManager& files, ProtoKernel& kernel, const Object::ID& documentID, bool missingOnly,
                     const std::function<bool()>& cancelled);
    /// The passes of fetchMissingImages(): started on a thread unless they
    /// run, else asked to run once more; with `pauseFirst` (after a failed
    /// fetch) the first pass waits for the first pause.
    void startImagePasses(bool pauseFirst);
    /// The body of their thread, ended by a cancel() after `cancelCount`.
    void imagePasses(unsigned cancelCount, bool pauseFirst) noexcept;

    DocumentImpl& m_document;
    /// Owned here, handed out sharing the document's ownership.
    std::shared_ptr<AnnotationStoreImpl> m_store;
    StateImpl m_state;
    std::atomic<float> m_progress{0};
    /// Raised by every cancel(); a fetch thread that sees it change ends.
    std::atomic<unsigned> m_cancelCount{0};
    /// The passes of fetchMissingImages(): whether they run, and for which
    /// cancel count; whether a call came while they ran; woken by a call
    /// and by cancel(). The mutex is a leaf: nothing is called under it.
    std::mutex m_imagesMutex;
    std::condition_variable m_imagesWoken;
    bool m_imagesRunning = false;
    bool m_imagesAgain = false;
    unsigned m_imagesCancelCount = 0;
    /// Serialises fetch() and push().
    std::mutex m_transferMutex;
};

} // namespace CQ
