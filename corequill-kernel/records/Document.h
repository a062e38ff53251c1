#pragma once

#include "foundation/Object.h"
#include "foundation/Result.h"
#include "records/DocumentParticipant.h"

#include <cstdint>
#include <memory>
#include <string>

namespace CQ {

class DocumentContent;
class DocumentParticipantManager;

/// One document, folder or template of the signed-in user's list, as the
/// interface and the kernel's other parts hold it: by std::shared_ptr handed
/// out by the document manager. The one implementation is
/// CQ::DocumentImpl (documents/DocumentImpl.h), which also says which locks
/// each operation takes.
///
/// Documents and folders are named by the same identifier type as every
/// other object: CQ::Document::ID is CQ::Object::ID.
///
/// The preview and content transfers start work on threads of the document
/// manager and report through document events on its broadcaster
/// (PreviewDownloaded or PreviewDownloadFailed, PreviewUploaded or
/// PreviewUploadFailed while a preview download listens; DocumentDownloaded,
/// DocumentDownloadProgress, DocumentDownloadFinished, DocumentUploaded,
/// DocumentUploadProgress and DocumentUploadFailed through the content). None of them
/// waits for the network on the calling thread except fetchContent() (until
/// its download began) and waitUntilSynced().
class Document : public Object
{
public:
    /// The state word: a base state plus the folder and pending flags.
    using State = std::uint32_t;

    static constexpr State StateDraft = 0;
    static constexpr State StateSigning = 1;
    static constexpr State StateCompleted = 2;
    static constexpr State StateArchived = 3;
    static constexpr State StateDeleted = 4;
    static constexpr State StateTemplate = 5;
    /// The entry is a folder.
    static constexpr State FolderFlag = 64;
    /// A local state change or a restore is waiting for the server.
    static constexpr State PendingFlag = 128;

    /// The base state: the word without the pending and folder flags, taken
    /// off as values (128, then 64) the way stored words have always been read.
    static constexpr State plainState(State state) noexcept
    {
        if (state >= PendingFlag)
            state -= PendingFlag;
        if (state >= FolderFlag)
            state -= FolderFlag;
        return state;
    }

    ~Document() override = default;

    /// Bit 64 of the state word.
    [[nodiscard]] virtual bool isFolder() const = 0;
    /// True for a folder, or when the signed-in user is the author and the
    /// whole state word is exactly 0 (draft) or 5 (template).
    [[nodiscard]] virtual bool isEditableByMe() const = 0;
    /// isEditableByMe() under the name the event pump's side uses.
    [[nodiscard]] bool isEditableByUser() const { return isEditableByMe(); }

    [[nodiscard]] virtual ID getID() const = 0;
    /// The author's record, as the participant manager holds it.
    [[nodiscard]] virtual DocumentParticipant getAuthor() const = 0;
    /// The same record as getAuthor().
    [[nodiscard]] virtual DocumentParticipant getAuthorParticipant() const = 0;
    /// The folder holding the entry; zero at the top level.
    [[nodiscard]] virtual ID getParentID() const = 0;
    [[nodiscard]] virtual std::string getName() const = 0;
    [[nodiscard]] virtual std::string getNote() const = 0;
    /// Seconds since 1970-01-01 00:00 UTC.
    [[nodiscard]] virtual std::int64_t getCreationDate() const = 0;
    [[nodiscard]] virtual std::int64_t getUpdateDate() const = 0;
    /// The preview image's file; zero when there is none.
    [[nodiscard]] virtual Object::ID getPreviewFileID() const = 0;
    /// The raw state word, flags included.
    [[nodiscard]] virtual State getState() const = 0;
    /// True after a change through the document, its fields or its
    /// participants until the document is saved.
    [[nodiscard]] virtual bool hasChanges() const = 0;
    /// True while the local events queue holds any event of this document,
    /// queued or failed; false while the storage is closed.
    [[nodiscard]] virtual bool hasErrors() const = 0;

    /// The user's own changes: each stores the value, marks the document
    /// changed (which writes it), then records its event for the server.
    /// changeName and changeNote answer Unavailable (4), changing and
    /// recording nothing, when !isEditableByMe(); changeParentID has no check.
    [[nodiscard]] virtual Result changeParentID(const ID& parentID) = 0;
    [[nodiscard]] virtual Result changeName(const std::string& name) = 0;
    [[nodiscard]] virtual Result changeNote(const std::string& note) = 0;
    /// Replaces the preview image with the stored file `fileID`; nothing
    /// while nobody is signed in.
    virtual void changePreview(const Object::ID& fileID) = 0;
    /// Records that the signed-in user opened the document.
    [[nodiscard]] virtual Result markAsRead() = 0;

    /// Starts downloading the preview image on a manager thread: NotReady
    /// (5) signed out or the file store refused the listener (nothing
    /// started); NoChange (8) the preview is local already; Failed (3) the
    /// document has no preview; Rejected (9) a download runs, started by
    /// this call or an earlier one; its end arrives as PreviewDownloaded or
    /// PreviewDownloadFailed, also when the server does not know the file
    /// (PreviewDownloadFailed).
    [[nodiscard]] virtual Result fetchPreview() = 0;
    /// The path of the decrypted preview image: Ok; NotReady (5), `path`
    /// unchanged, when signed out or the preview is not local; Rejected (9)
    /// when no decrypted copy could be made.
    [[nodiscard]] virtual Result getPreviewPath(std::string& path) = 0;
    /// The content's fetch(): Rejected (9) when it gives false; NoChange (8)
    /// when the PDF is local by the time it returns; Ok while it downloads.
    [[nodiscard]] virtual Result fetchContent() = 0;
    /// The content's state byte (DocumentContent::StateFlag bits), refreshed
    /// once.
    [[nodiscard]] virtual std::uint8_t getContentState() = 0;
    /// The content's download progress, 0 to 1.
    [[nodiscard]] virtual float getContentProgress() = 0;
    /// The content's cancel().
    virtual void cancelContentTransfer() = 0;
    /// The content's cleanFiles with the PDF and the images (kept while
    /// failed events of the document remain).
    virtual void cleanContentFiles() = 0;
    /// Pushes every queued event of the document again (on a manager thread;
    /// returns at once; one restore at a time, a second call meanwhile does
    /// nothing). Sets the pending bit (128) unless a queued state change holds
    /// it already, and takes off only a bit it set itself once the pump calls
    /// back; broadcasts DocumentRestored if the push succeeded and nothing of
    /// the document is left queued, DocumentUploadFailed if the push ran and
    /// the document's creation or content failed again (the content's
    /// lastTransferFailure() may say why). Nothing while the pump stops or
    /// has no session token (the bit is not set then).
    virtual void restore() = 0;
    /// True from restore() until the pump calls back the push it started:
    /// a failure heard meanwhile may be of an earlier try.
    [[nodiscard]] virtual bool isRestoring() const = 0;
    /// True at once when hasErrors() is false; otherwise waits until the
    /// event pump runs no thread and answers !hasErrors(). Must not be
    /// called on a thread of the event pump or by a listener.
    [[nodiscard]] virtual bool waitUntilSynced() = 0;

    /// The content (PDF, page count, fields) and the participants. The
    /// pointers share ownership of the document, so holding one keeps the
    /// whole document alive.
    [[nodiscard]] virtual std::shared_ptr<DocumentContent> getContent() = 0;
    [[nodiscard]] virtual std::shared_ptr<DocumentParticipantManager> getParticipantManager() = 0;
};

} // namespace CQ
