#pragma once

#include "foundation/Data.h"
#include "foundation/Listener.h"
#include "foundation/Result.h"
#include "records/Document.h"
#include "records/DocumentData.h"
#include "records/DocumentParticipant.h"
#include "storage/DocumentsStorage.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace CQ {

class DocumentContent;
class EventRecorder;
struct StoredEvent;
class RowsWrittenAhead;
class DocumentContentImpl;
class DocumentParticipantManager;
class DocumentParticipantManagerImpl;
class FileManager;

/// One document, folder or template: the record (the Data holder's, with a
/// recursive mutex), the changed flag, the content (PDF, page count,
/// annotation store) and the participant manager, both made in the
/// constructor and owned here, and the file store for the preview image.
///
/// Always held by std::shared_ptr (create(), fromRecords(), or
/// std::make_shared from a record). The content, the participant manager and
/// the annotation store keep a plain reference back to the document; every
/// pointer to them that leaves the document (getContent(),
/// getContentImpl(), getParticipantManager(), ...) shares the document's
/// ownership, so that reference never dangles. Fields hold their document
/// weakly.
///
/// Locking (the order is in DocumentManagerImpl.h):
/// - the record mutex guards the whole record, previewFileID included;
///   getters copy under it and setters store under it; nothing else is
///   locked or called while it is held;
/// - the write lock serialises saving: saveTo() takes it, copies the
///   document's, content's, participants' and store's records one at a time
///   under their own mutexes (fields inside the store's), then writes them
///   with DocumentsStorage::saveDocument while still holding it, so the last
///   write holds the newest copy;
/// - the changed flag is an atomic exchanged as a whole.
///
/// The user's own changes of the document's own data (changeName,
/// changeNote, changeParentID) first write their row to the events queue,
/// claimed (EventRecorder::storeDocumentFieldsUpdated(),
/// storeDocumentParentChanged()), and answer Failed, changing nothing, when
/// the queue refuses it; then they store the value, release the record
/// mutex, mark the document changed (setChanged(true), which saves it
/// through DocumentManagerImpl::markDirty) and only then hand the row on. A
/// process ended between the save and the row's write would have kept the
/// change here and never sent it; ended between the row's write and the
/// save, the row sends the document as stored. changePreview
/// writes its rows ahead the same way (changePreviewAhead() leaves them to
/// the save that follows to hand on), without marking the document changed;
/// markAsRead has the participant manager write its row ahead. The kernel-side setters (setName, setState,
/// setAuthor,
/// ...; the event pump, the protocol conversions and the manager apply
/// server or stored data with them) neither check editing permission nor
/// mark, record or broadcast; their callers save the document.
///
/// Preview and transfers. fetchPreview() downloads on a manager thread
/// (ThreadRole::Transfer) that holds the document; once the file store's
/// call has returned the thread announces the outcome on the manager's
/// broadcaster: PreviewDownloaded when the file is local by then, else PreviewDownloadFailed (the server does
/// not know the file, the download failed, the pump stops), so every
/// fetchPreview() answered Rejected (9) ends in one of them. At most one
/// preview thread per document. onEvent() turns the file store's events
/// about the preview file (FileDownloaded, FileDownloadFailed, FileUploaded, FileUploadFailed) into document
/// events PreviewDownloaded, PreviewDownloadFailed, PreviewUploaded, PreviewUploadFailed (the file event's
/// identifier, this document, no participant); fetchPreview() does not register the document for them,
/// because the file store delivers under its registry lock and a listener of PreviewDownloaded may fetch the
/// next preview. The content transfers forward to the content; waitUntilSynced() waits on the document's own
/// hasErrors(). restore() runs once at a time (a flag of its own, so a queued state change, which holds the
/// pending bit until the pump settles it, does not keep the rows from being pushed again); it takes the
/// pending bit under the record mutex unless the bit is set already, and then writes the document through
/// markDirty on setting and on clearing it, without touching the changed
/// flag; a bit it did not set it leaves.
///
/// Removal. removeFrom() marks the document removed under the write lock
/// and deletes its rows; from then on saveTo() writes nothing and answers
/// Failed (3), so a late change of an object the interface still holds never
/// brings its rows back.
class DocumentImpl : public Document,
                     public Data<DocumentData>,
                     public Listener,
                     public std::enable_shared_from_this<DocumentImpl>
{
public:
    /// A document with this record, a new content and a new participant
    /// manager. Use through std::make_shared.
    explicit DocumentImpl(const DocumentData& data);
    ~DocumentImpl() override;

    DocumentImpl(const DocumentImpl&) = delete;
    DocumentImpl& operator=(const DocumentImpl&) = delete;

    /// A new draft in the folder `parentID`: a fresh identifier, state 0, a
    /// random 32-character content key (no wrapped key yet), share
    /// identifier "ShareID_" + the identifier's text, creation and update
    /// time now (whole seconds since 1970, 64-bit), empty name and note, no
    /// preview, fresh identifiers for the five property fields. Empty when
    /// anything fails.
    [[nodiscard]] static std::shared_ptr<DocumentImpl> create(const Document::ID& parentID);

    /// A document rebuilt from stored records: the record, then the content's
    /// record, the store's fields and page count, and the participants'
    /// record, each installed through its setter. Empty when a record cannot
    /// be installed (a field kind outside 1 to 6).
    [[nodiscard]] static std::shared_ptr<DocumentImpl> fromRecords(const DocumentsStorage::Records& records);

    // Document.

    [[nodiscard]] bool isFolder() const override;
    [[nodiscard]] bool isEditableByMe() const override;
    [[nodiscard]] ID getID() const override;
    [[nodiscard]] DocumentParticipant getAuthor() const override;
    [[nodiscard]] DocumentParticipant getAuthorParticipant() const override;
    [[nodiscard]] ID getParentID() const override;
    [[nodiscard]] std::string getName() const override;
    [[nodiscard]] std::string getNote() const override;
    [[nodiscard]] std::int64_t getCreationDate() const override;
    [[nodiscard]] std::int64_t getUpdateDate() const override;
    [[nodiscard]] Object::ID getPreviewFileID() const override;
    [[nodiscard]] State getState() const override;
    /// The state word without the pending mark while a retry (restore())
    /// holds it: what the document's own changes left, read in one step.
    [[nodiscard]] State getStateWithoutRetryMark() const;
    [[nodiscard]] bool hasChanges() const override;
    [[nodiscard]] bool hasErrors() const override;
    /// Records DocumentMoved with the new folder. Ok.
    [[nodiscard]] Result changeParentID(const ID& parentID) override;
    /// Records DocumentPropertiesChanged with mask 1, or Unavailable (4) when not editable by me.
    [[nodiscard]] Result changeName(const std::string& name) override;
    /// Records DocumentPropertiesChanged with mask 2, or Unavailable (4) when not editable by me.
    [[nodiscard]] Result changeNote(const std::string& note) override;
    /// The user's change of the document's own data (its participants' sign
    /// order included): its row written ahead by `store`, so that the change
    /// is held against the server's older values from before it can be read,
    /// then `change` made, the document marked changed and the row handed on;
    /// Failed (logged, nothing changed) when the queue refused the row.
    [[nodiscard]] Result changeWithRowAhead(const std::function<StoredEvent(EventRecorder&)>& store,
                                            const std::function<void()>& change);
    /// Exchanges the preview file in the record, releases the old file in the
    /// file store and records FileDeleted for it (nothing for a zero one), then PreviewUploaded
    /// and DocumentPropertiesChanged with mask 16. Leaves the changed flag alone. Nothing while
    /// nobody is signed in, and nothing when `fileID` already is the preview.
    /// changePreviewAhead(), its rows handed on at once.
    void changePreview(const Object::ID& fileID) override;
    /// Makes `fileID` the preview in place of the current one (whose file is released), for a save that
    /// follows: FileDeleted of the old file (when there was one), PreviewUploaded and
    /// DocumentPropertiesChanged with the preview's bit are written to the queue first and held in `rows`,
    /// which the caller hands on once the document is saved. Unavailable (4) when nobody is signed in,
    /// NoChange when `fileID` is already the preview, Failed (logged) when the queue refused a row: nothing
    /// changes then. Does not mark the document changed.
    [[nodiscard]] Result changePreviewAhead(const Object::ID& fileID, RowsWrittenAhead& rows);
    /// updateAuthorStatus(), then the participant manager's markAsRead for
    /// the signed-in user, whose result it returns; the manager records the
    /// read (DocumentRead), so it is recorded once.
    [[nodiscard]] Result markAsRead() override;
    [[nodiscard]] Result fetchPreview() override;
    [[nodiscard]] Result getPreviewPath(std::string& path) override;
    [[nodiscard]] Result fetchContent() override;
    [[nodiscard]] std::uint8_t getContentState() override;
    [[nodiscard]] float getContentProgress() override;
    void cancelContentTransfer() override;
    void cleanContentFiles() override;
    void restore() override;
    [[nodiscard]] bool isRestoring() const override { return m_restoring.load(); }
    [[nodiscard]] bool waitUntilSynced() override;

    // Listener (the file store's events about the preview file).

    /// FileDownloaded, FileDownloadFailed, FileUploaded, FileUploadFailed.
    [[nodiscard]] std::vector<int> kinds() const override;
    /// Events about the current preview file become PreviewDownloaded, PreviewDownloadFailed,
    /// PreviewUploaded, PreviewUploadFailed; others are ignored.
    void onEvent(const Event& event) override;

    [[nodiscard]] std::shared_ptr<DocumentContent> getContent() override;
    [[nodiscard]] std::shared_ptr<DocumentParticipantManager> getParticipantManager() override;

    // Kernel side: no permission check, no marking, no event.

    void setParentID(const ID& parentID);
    void setName(const std::string& name);
    void setNote(const std::string& note);
    void setUpdateDate(std::int64_t updateDate);
    void setState(State state);
    void setEncryptionKey(const std::string& key);
    void setPreviewFileID(const Object::ID& fileID);
    void setShareID(const std::string& shareID);
    [[nodiscard]] std::string getShareID() const;
    /// The plain content key (empty when only the wrapped one is known) and
    /// the one wrapped with the user's public key.
    [[nodiscard]] std::string getEncryptionKey() const;
    [[nodiscard]] std::string getWrappedKey() const;

    /// Makes the plain and the wrapped content key agree, with a copy of the
    /// signed-in user's keys: wraps a plain key with the public key, or
    /// unwraps a wrapped key with the private key (pass phrase derived from
    /// the account password and the key's salt). The wrapped key is stored
    /// only when wrapping succeeded. True when both keys are set afterwards.
    /// The crypto runs outside the record mutex.
    [[nodiscard]] bool syncEncryptionKeys();

    /// The participant manager's setAuthor.
    void setAuthor(const DocumentParticipant& author);
    /// The content's setPdf, with its failures other than Unavailable (4)
    /// mapped to Rejected (9) when the content's PDF is not local and to
    /// NoChange (8) when it is.
    [[nodiscard]] Result setPdf(const std::string& path, const std::string& password);
    /// The identifier is the author's (kind and value) and the raw state word
    /// is exactly 0 or 5.
    [[nodiscard]] bool isAuthorAndEditable(const DocumentParticipant::ID& participant) const;

    /// Exchanges the changed flag; when `changed` is true, hands the document
    /// to DocumentManagerImpl::markDirty, which writes it and keeps it in the
    /// cache. The caller holds no record mutex and no write lock.
    void setChanged(bool changed);

    /// The author's step of markAsRead: when the author is the signed-in user
    /// (kind 1), has status 1 and the raw state word is 0, the author's
    /// status becomes 3, the document is marked changed, ParticipantChanged is recorded for
    /// the author and a DocumentParticipantEventImpl of kind ParticipantChanged is broadcast;
    /// Ok. The row is queued before the raise can be saved: Failed, with
    /// nothing raised, when the events queue refused it. NoChange (8)
    /// otherwise.
    [[nodiscard]] Result updateAuthorStatus();

    /// The implementation objects, by pointers that share the document's
    /// ownership.
    [[nodiscard]] std::shared_ptr<DocumentContentImpl> getContentImpl();
    [[nodiscard]] std::shared_ptr<DocumentParticipantManagerImpl> getParticipantManagerImpl();

    /// Copies of every record for saving, each taken under its own mutex,
    /// one at a time.
    [[nodiscard]] DocumentsStorage::Records records() const;
    /// Under the write lock: records(), then storage.saveDocument(); the
    /// storage's result (Ok, or Rejected with the earlier rows kept);
    /// Failed (3), writing nothing, once removed.
    [[nodiscard]] Result saveTo(DocumentsStorage& storage);
    /// The write lock saveTo() takes, for a batch that writes several
    /// documents in one transaction (DocumentCache::storeAll). Taken after
    /// the history lock and before any record mutex; several at once only
    /// in ascending identifier order.
    [[nodiscard]] std::unique_lock<std::mutex> lockForWrite();
    /// Under the write lock: marks the document removed, then
    /// storage.removeDocument(); when that fails the mark is taken back. The
    /// storage's result (Ok, or Failed with the rows kept).
    [[nodiscard]] Result removeFrom(DocumentsStorage& storage);
    /// True once removeFrom() succeeded.
    [[nodiscard]] bool isRemoved() const noexcept { return m_removed.load(); }

    /// The document cache's generation this object belongs to: 0 until the
    /// cache loads it or first stores it (DocumentCache), which alone set it.
    [[nodiscard]] std::uint64_t cacheGeneration() const noexcept { return m_cacheGeneration.load(); }
    void setCacheGeneration(std::uint64_t generation) noexcept { m_cacheGeneration = generation; }

private:
    std::shared_ptr<DocumentContentImpl> m_content;
    std::shared_ptr<DocumentParticipantManagerImpl> m_participants;
    std::shared_ptr<FileManager> m_fileManager;
    std::atomic<bool> m_changed{false};
    std::atomic<std::uint64_t> m_cacheGeneration{0};
    /// Adds PendingFlag to the word under the record mutex unless it is set
    /// already; true when this call set it (the mark is then a retry's own).
    bool raisePending();
    /// Takes PendingFlag off the word under the record mutex.
    void clearPending();
    /// Set with the record mutex held while the pending mark is one a
    /// retry raised (raisePending()), until clearPending().
    bool m_retryMark = false;

    std::atomic<bool> m_removed{false};
    /// Set while a restore() runs.
    std::atomic<bool> m_restoring{false};
    /// Set while fetchPreview()'s thread runs.
    std::atomic<bool> m_previewRunning{false};
    /// Serialises saveTo(); taken after the history lock and before any
    /// record mutex.
    std::mutex m_writeMutex;
};

} // namespace CQ
