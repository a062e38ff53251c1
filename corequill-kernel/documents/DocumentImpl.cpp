/*
 * Builds documents, fresh or from stored records, and carries the user's changes to them through
 * to the events queue and the save. The record lives in m_data behind m_mutex, while content and
 * participants sit in two owned objects to which calls are forwarded. A user's change of name,
 * note or folder goes through changeWithRowAhead(), which surrounds a plain setter with the queue
 * row and the dirty mark. A preview change follows its own path and leaves the mark alone. Saving
 * starts in saveTo(), which copies the separate records through records() and hands them to the
 * storage in one call.
 */
#include "documents/DocumentImpl.h"

#include "documents/AnnotationStoreImpl.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "documents/EventRecorder.h"
#include "documents/ModelContext.h"
#include "files/manager/FileManager.h"
#include "foundation/Crypto.h"
#include "foundation/Log.h"
#include "records/DocumentEvents.h"
#include "session/SessionImpl.h"
#include "storage/EventsStorage.h"
#include "storage/Storage.h"

#include <chrono>
#include <exception>
#include <functional>

namespace CQ {

namespace {

using Model::broadcast;
using Model::signedInUser;

} // namespace

// The content and the participant manager receive *this while the document is still being built.
// weak_from_this() is empty until std::make_shared has finished, so neither can obtain an owning
// pointer to the document during their own construction.
DocumentImpl::DocumentImpl(const DocumentData& data)
    : Data<DocumentData>(data)
    , m_content(std::make_shared<DocumentContentImpl>(*this))
    , m_participants(std::make_shared<DocumentParticipantManagerImpl>(*this))
    , m_fileManager(FileManager::getInstance())
{}

DocumentImpl::~DocumentImpl() = default;

// The draft exists in memory only: nothing here saves it, marks it changed, queues a row or sets
// an author, so that is left to the caller.
std::shared_ptr<DocumentImpl> DocumentImpl::create(const Document::ID& parentID)
{
    try {
        DocumentData data;
        data.parentID = parentID;
        data.documentID = Object::ID::generate();
        data.encryptionKey = Crypto::randomString(32);
        // A key of any other length ends the creation, so no draft starts out with a shorter
        // content key.
        if (data.encryptionKey.size() != 32)
            return {};
        data.state = StateDraft;
        data.shareID = "ShareID_" + data.documentID.toString();
        // The cast cuts off the fraction: 1000.9 seconds since the epoch is stored as 1000.
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::system_clock::now().time_since_epoch());
        data.creationDate = static_cast<std::int64_t>(now.count());
        data.updateDate = data.creationDate;
        data.nameFieldID = Object::ID::generate();
        data.noteFieldID = Object::ID::generate();
        data.creationDateFieldID = Object::ID::generate();
        data.updateDateFieldID = Object::ID::generate();
        data.previewFieldID = Object::ID::generate();
        return std::make_shared<DocumentImpl>(data);
    } catch (const std::exception&) {
        return {};
    }
}

// The order matters: the document is owned by a shared pointer first, then the content record, the
// page records, the page count and the participants go in. If one of these steps throws, the
// half-filled document is dropped and the caller gets an empty pointer.
std::shared_ptr<DocumentImpl> DocumentImpl::fromRecords(const DocumentsStorage::Records& records)
{
    try {
        auto document = std::make_shared<DocumentImpl>(records.document);
        DocumentContentImpl& content = *document->m_content;
        // The page count bounded as the server's is when it arrives: a
        // record stored before that holds whatever came.
        DocumentContentData contentData = records.content;
        contentData.pageCount = boundedPageCount(contentData.pageCount);
        // Taken before contentData is moved from on the next line, and after the bounding, so the
        // content record and the annotation store receive the same count.
        const auto pageCount = static_cast<std::uint32_t>(contentData.pageCount);
        content.setData(std::move(contentData));
        // The fields need the document owned by its pointer: it is by now.
        content.m_store->installPageRecords(records.annotations);
        content.m_store->setPageCount(pageCount);
        document->m_participants->setData(records.participants);
        return document;
    } catch (const std::exception&) {
        return {};
    }
}

bool DocumentImpl::isFolder() const
{
    // Tests the one bit instead of comparing the word, so a folder that also carries PendingFlag
    // is still a folder.
    return (getState() & FolderFlag) != 0;
}

// A folder answers true before the session is even asked, so being signed in plays no part there.
// Other documents need a word that is exactly draft or template: a draft with PendingFlag raised
// is no longer equal to StateDraft and answers false.
bool DocumentImpl::isEditableByMe() const
{
    // Read once, so that the tests below judge the same word even if another thread changes the
    // state meanwhile.
    const State state = getState();
    if ((state & FolderFlag) != 0)
        return true;
    if (state != StateDraft && state != StateTemplate)
        return false;
    std::int64_t userID = 0;
    if (signedInUser(userID) != Result::Ok)
        return false;
    return m_participants->getAuthor().id == DocumentParticipant::ID::fromUser(userID);
}

Document::ID DocumentImpl::getID() const
{
    // The return value is copied before the guard is released, so the caller gets its own copy and
    // no reference into the guarded record. The other getters of record fields work the same way.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_data.documentID;
}

DocumentParticipant DocumentImpl::getAuthor() const
{
    return m_participants->getAuthor();
}

DocumentParticipant DocumentImpl::getAuthorParticipant() const
{
    return m_participants->getAuthor();
}

Document::ID DocumentImpl::getParentID() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_data.parentID;
}

std::string DocumentImpl::getName() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_data.name;
}

std::string DocumentImpl::getNote() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_data.note;
}

std::int64_t DocumentImpl::getCreationDate() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_data.creationDate;
}

std::int64_t DocumentImpl::getUpdateDate() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_data.updateDate;
}

Object::ID DocumentImpl::getPreviewFileID() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_data.previewFileID;
}

Document::State DocumentImpl::getState() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_data.state;
}

// Mark and word are read under one lock, so they belong together. With a draft (0) under retry the
// word is PendingFlag and the answer 0; with a pending bit that no retry raised, the word comes
// back unchanged.
Document::State DocumentImpl::getStateWithoutRetryMark() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_retryMark ? (m_data.state & ~PendingFlag) : m_data.state;
}

bool DocumentImpl::hasChanges() const
{
    return m_changed.load();
}

// False also stands for a queue that could not be asked: storage closed, no events storage, or an
// exception. The row itself is not looked at; the result of the enumeration is the answer.
bool DocumentImpl::hasErrors() const
{
    try {
        const auto storage = Storage::getInstance();
        const auto events = storage->isOpen() ? storage->eventsStorage() : nullptr;
        if (!events)
            return false;
        return events->enumEventRows(EventsStorage::Request::byDocumentID(getID()),
                                     [](const EventsStorage::EventRow&) { return false; }) == Result::Ok;
    } catch (const std::exception&) {
        return false;
    }
}

// Both callables run before this returns, which is why the callers may capture their arguments by
// reference.
Result DocumentImpl::changeWithRowAhead(const std::function<StoredEvent(EventRecorder&)>& store,
                                        const std::function<void()>& change)
{
    // One recorder from the write to the hand-on: the row is its own until
    // handed on.
    const std::shared_ptr<EventRecorder> recorder = eventRecorder();
    const StoredEvent row = store(*recorder);
    // A row number of zero or below means the queue did not take the row. Returning before
    // change() keeps the document as it was.
    if (row.rowID <= 0) {
        Log::warning("documents",
                     "a change of document " + getID().toString() + " could not be queued; nothing changed");
        return Result::Failed;
    }
    // The change has to release the record mutex before it returns, because setChanged() hands the
    // document on to be saved and expects no record mutex to be held.
    change();
    setChanged(true);
    // Comes after setChanged() so that the row is handed on only when the save has been asked for.
    recorder->queueStoredEvent(row);
    return Result::Ok;
}

// Unlike the name and the note, the folder can be changed whatever isEditableByMe() says.
Result DocumentImpl::changeParentID(const ID& parentID)
{
    return changeWithRowAhead(
        [&](EventRecorder& recorder) { return recorder.storeDocumentParentChanged(getID(), parentID); },
        [&] { setParentID(parentID); });
}

Result DocumentImpl::changeName(const std::string& name)
{
    if (!isEditableByMe())
        return Result::Unavailable;
    return changeWithRowAhead(
        [&](EventRecorder& recorder) {
            // The row names the field by its bit and does not carry the new name. NameField is a
            // bit position: position 0 gives mask 1.
            return recorder.storeDocumentFieldsUpdated(getID(),
                                                       1 << DocumentFieldsUpdateEventImpl::NameField);
        },
        [&] { setName(name); });
}

Result DocumentImpl::changeNote(const std::string& note)
{
    if (!isEditableByMe())
        return Result::Unavailable;
    return changeWithRowAhead(
        [&](EventRecorder& recorder) {
            // Position 1 gives mask 2 for the note, so it cannot be confused with the name's mask
            // 1.
            return recorder.storeDocumentFieldsUpdated(getID(),
                                                       1 << DocumentFieldsUpdateEventImpl::NoteField);
        },
        [&] { setNote(note); });
}

void DocumentImpl::changePreview(const Object::ID& fileID)
{
    // The rows stay held here until the preview has been changed; for any result but Ok, handOn()
    // is not called. The result itself is lost to the caller, since this returns nothing.
    RowsWrittenAhead rows;
    if (changePreviewAhead(fileID, rows) == Result::Ok)
        rows.handOn();
}

Result DocumentImpl::changePreviewAhead(const Object::ID& fileID, RowsWrittenAhead& rows)
{
    try {
        if (SessionImpl::getInstance()->state() == SessionImpl::SignedOut)
            return Result::Unavailable;
    } catch (const std::exception&) {
        return Result::Unavailable;
    }
    Object::ID oldFileID;
    Document::ID documentID;
    {
        // Only the two identifiers are copied under the lock; the recorder is called after it is
        // released, since nothing else may be called while the record mutex is held.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        oldFileID = m_data.previewFileID;
        documentID = m_data.documentID;
    }
    // Releasing the file that stays the preview would drop its last use.
    if (oldFileID == fileID)
        return Result::NoChange;
    // The rows go to the queue before the document names the new file: a
    // process ended between the document's save and a later write kept a
    // preview here that no other device would get.
    EventRecorder& recorder = rows.recorder();
    // The conditions run from left to right and stop at the first refused row. A first preview
    // (zero old identifier) writes two rows, a replacement three, with the old file's row first.
    if ((!oldFileID.isZero() && !rows.keep(recorder.storeFileEvent(documentID, oldFileID))) ||
        !rows.keep(recorder.storeDocumentEvent79(documentID)) ||
        !rows.keep(recorder.storeDocumentFieldsUpdated(documentID,
                                                       1 << DocumentFieldsUpdateEventImpl::PreviewField))) {
        Log::warning("documents", "the new preview of document " + documentID.toString() +
                                      " could not be queued; nothing changed");
        return Result::Failed;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_data.previewFileID = fileID;
    }
    // Released only after the record names the new file, so the record does not point at a file
    // whose use has already been given up. A zero identifier means there was no earlier preview.
    if (!oldFileID.isZero())
        m_fileManager->releaseFile(oldFileID);
    return Result::Ok;
}

// The author's step comes first and its result is ignored, so a refused status change does not
// keep the read from being recorded. The answer is the participant manager's alone.
Result DocumentImpl::markAsRead()
{
    (void)updateAuthorStatus();
    std::int64_t userID = 0;
    (void)signedInUser(userID);
    // The participant manager records the read (DocumentRead) itself.
    return m_participants->markAsRead(DocumentParticipant::ID::fromUser(userID));
}

std::shared_ptr<DocumentContent> DocumentImpl::getContent()
{
    return getContentImpl();
}

std::shared_ptr<DocumentParticipantManager> DocumentImpl::getParticipantManager()
{
    return getParticipantManagerImpl();
}

// Stores and nothing more. changeParentID() uses it as its change step, with the row and the dirty
// mark added around it; setName() and setNote() serve their callers likewise.
void DocumentImpl::setParentID(const ID& parentID)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_data.parentID = parentID;
}

void DocumentImpl::setName(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_data.name = name;
}

void DocumentImpl::setNote(const std::string& note)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_data.note = note;
}

void DocumentImpl::setUpdateDate(std::int64_t updateDate)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_data.updateDate = updateDate;
}

void DocumentImpl::setState(State state)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // A retry's mark stays the retry's only while the word keeps it: taken
    // off, or raised anew by a change of the state, it is no longer its.
    if ((state & PendingFlag) == 0 || (m_data.state & PendingFlag) == 0)
        m_retryMark = false;
    // Stored last, because the test above needs the old word. The retry's mark survives only when
    // PendingFlag is set both before and after, for example when other bits change during a retry.
    m_data.state = state;
}

// Replaces the plain key only; the wrapped key in the record keeps its value.
void DocumentImpl::setEncryptionKey(const std::string& key)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_data.encryptionKey = key;
}

// The file named before is not released here, in contrast to changePreviewAhead().
void DocumentImpl::setPreviewFileID(const Object::ID& fileID)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_data.previewFileID = fileID;
}

void DocumentImpl::setShareID(const std::string& shareID)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_data.shareID = shareID;
}

std::string DocumentImpl::getShareID() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_data.shareID;
}

std::string DocumentImpl::getEncryptionKey() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_data.encryptionKey;
}

std::string DocumentImpl::getWrappedKey() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_data.wrappedKey;
}

// Four cases: both keys present is done at once, neither present cannot be helped, and with just
// one present the other is made from it. Only the last two need the session's keys, so a document
// with both keys answers true even when the session cannot be reached.
bool DocumentImpl::syncEncryptionKeys()
{
    std::string plainKey;
    std::string wrappedKey;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        plainKey = m_data.encryptionKey;
        wrappedKey = m_data.wrappedKey;
    }
    if (!plainKey.empty() && !wrappedKey.empty())
        return true;
    if (plainKey.empty() && wrappedKey.empty())
        return false;

    UserKeys keys;
    try {
        keys = SessionImpl::getInstance()->userKeys();
    } catch (const std::exception&) {
        return false;
    }

    // The crypto runs on copies; the result is stored only when the record
    // still holds the keys it was made from.
    if (!plainKey.empty()) {
        if (keys.accountPublicKey.empty())
            return false;
        std::string envelope;
        if (!Crypto::encryptWithPublicKey(plainKey, keys.accountPublicKey, envelope) || envelope.empty())
            return false;
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // Another thread may have changed either key while the envelope was made. Then the
        // envelope is dropped, and the line below reports on the keys the record holds now, so the
        // answer can still be true.
        if (m_data.encryptionKey == plainKey && m_data.wrappedKey.empty())
            m_data.wrappedKey = envelope;
        return !m_data.encryptionKey.empty() && !m_data.wrappedKey.empty();
    }

    // The account password is needed to derive the pass phrase for the private key; without it the
    // wrapped key stays as it is.
    if (keys.accountPassword.empty())
        return false;
    const std::string passPhrase =
        Crypto::derivePasswordHash(keys.accountPassword, keys.accountPrivateKeySalt);
    std::string unwrapped;
    if (!Crypto::decryptWithPrivateKey(wrappedKey, keys.accountPrivateKey, passPhrase, unwrapped) ||
        unwrapped.empty())
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The same check in the other direction: the unwrapped key is stored only if the wrapped key
    // is still the one it came from and no plain key has arrived since.
    if (m_data.wrappedKey == wrappedKey && m_data.encryptionKey.empty())
        m_data.encryptionKey = unwrapped;
    return !m_data.encryptionKey.empty() && !m_data.wrappedKey.empty();
}

void DocumentImpl::setAuthor(const DocumentParticipant& author)
{
    (void)m_participants->setAuthor(author);
}

Result DocumentImpl::setPdf(const std::string& path, const std::string& password)
{
    const Result result = m_content->setPdf(path, password);
    if (result == Result::Ok || result == Result::Unavailable)
        return result;
    // Asked only after the content refused the file. For example, a Failed from the content
    // becomes NoChange when a PDF is already local, and Rejected when there is none.
    return m_content->isPdfLocal() ? Result::NoChange : Result::Rejected;
}

// Judges the participant passed in and does not ask the session. A folder answers false here,
// while isEditableByMe() answers true for it.
bool DocumentImpl::isAuthorAndEditable(const DocumentParticipant::ID& participant) const
{
    const State state = getState();
    if (state != StateDraft && state != StateTemplate)
        return false;
    return m_participants->getAuthor().id == participant;
}

void DocumentImpl::setChanged(bool changed)
{
    // The flag is set before the document is handed to the manager, so hasChanges() is already
    // true when markDirty() runs. Clearing the flag ends here and starts no save.
    m_changed.exchange(changed);
    if (!changed)
        return;
    // Locking the weak pointer gives an empty one when there is no owner, where shared_from_this()
    // would throw.
    const auto self = weak_from_this().lock();
    if (!self)
        return; // not owned by a pointer (yet), or going away
    try {
        (void)DocumentManagerImpl::getInstance()->markDirty(self);
    } catch (const std::exception&) {
        // The manager is gone at process exit; nothing can be written now.
    }
}

Result DocumentImpl::updateAuthorStatus()
{
    std::int64_t userID = 0;
    if (signedInUser(userID) != Result::Ok)
        return Result::NoChange;
    const DocumentParticipant::ID me = DocumentParticipant::ID::fromUser(userID);
    const DocumentParticipant author = m_participants->getAuthor();
    // This is an early way out on copies that may be stale by the next line; raiseAuthorStatus()
    // makes the deciding move.
    if (author.id != me || author.status != DocumentParticipant::StatusUnread || getState() != StateDraft)
        return Result::NoChange;
    // Raising (rather than writing the copy back) lets only one of two
    // concurrent callers move the status, so ParticipantChanged is recorded
    // once; its row is queued before the raise can be saved, and a queue
    // that refuses it refuses the raise.
    const Result raised = m_participants->raiseAuthorStatus(DocumentParticipant::StatusSigning);
    // Only a refusal by the queue is passed on as Failed. Any other result, such as a second
    // caller arriving too late, becomes NoChange.
    if (raised != Result::Ok)
        return raised == Result::Failed ? Result::Failed : Result::NoChange;
    const Document::ID documentID = getID();
    // Reached only by the caller whose raise succeeded, so listeners hear of one change once.
    broadcast(DocumentParticipantEventImpl({0, EventKind::ParticipantChanged}, documentID, author.id, me));
    return Result::Ok;
}

std::shared_ptr<DocumentContentImpl> DocumentImpl::getContentImpl()
{
    const auto self = weak_from_this().lock();
    if (!self)
        return {};
    // Points at the content but counts as an owner of the document. Handing out m_content itself
    // would let a caller keep the content after the document, to which it holds a plain reference,
    // is gone.
    return std::shared_ptr<DocumentContentImpl>(self, m_content.get());
}

std::shared_ptr<DocumentParticipantManagerImpl> DocumentImpl::getParticipantManagerImpl()
{
    const auto self = weak_from_this().lock();
    if (!self)
        return {};
    return std::shared_ptr<DocumentParticipantManagerImpl>(self, m_participants.get());
}

// The four copies are not one common instant: a change made between two of them can show in the
// later copy and be absent from the earlier one.
DocumentsStorage::Records DocumentImpl::records() const
{
    // One record mutex at a time; each copy is taken and its mutex released
    // before the next.
    DocumentsStorage::Records records;
    records.document = data();
    records.content = m_content->data();
    records.participants = m_participants->data();
    records.annotations = m_content->m_store->pageRecords();
    return records;
}

Result DocumentImpl::saveTo(DocumentsStorage& storage)
{
    // Taken before the copy and held through the write. If the copy came first, a thread with an
    // older copy could write after one with a newer copy and undo it.
    std::lock_guard<std::mutex> lock(m_writeMutex);
    // A removed document's rows stay gone, whoever still holds the object.
    if (m_removed.load())
        return Result::Failed;
    try {
        return storage.saveDocument(records());
    } catch (const std::exception&) {
        // An exception while copying or writing is reported as Rejected, which keeps it apart from
        // the Failed of a removed document.
        return Result::Rejected;
    }
}

// The lock is returned by move and held until the caller lets go. The mutex is not recursive, so
// the holder must not call saveTo() on the same document. The test for a removed document is made
// in saveTo() and not here; isRemoved() gives it to a holder of the lock.
std::unique_lock<std::mutex> DocumentImpl::lockForWrite()
{
    return std::unique_lock(m_writeMutex);
}

} // namespace CQ
