/*
 * Keeps two pairs of file identifiers in memory in step with the user's Legals row, the file store
 * and the events queue. Public operations pack their arguments into a task, post() or
 * postAndWait() gives it to the single worker and waits, and the task bodies do the work, so two
 * changes never interleave. loadLegals() has to set the user number before a change is accepted,
 * and clearLegals() takes it away again. A change writes the row first and replaces the memory
 * copy only once that has succeeded. The mutex guards just that copy, which other threads may read
 * while a task runs.
 */
#include "session/LegalsStorageImpl.h"

#include "documents/FileGC.h"
#include "files/manager/FileManager.h"
#include "foundation/Log.h"
#include "records/KernelEvents.h"
#include "session/SessionImpl.h"
#include "storage/Storage.h"
#include "storage/UsersStorage.h"
#include "sync/ProtoEventer.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>

namespace CQ {

namespace {

// The session, or none once it has gone (process exit).
std::shared_ptr<SessionImpl> session() noexcept
{
    // A failure to get the session counts as having none: post() then answers NotReady and
    // accountKey() gives an empty key.
    try {
        return SessionImpl::getInstance();
    } catch (...) {
        return nullptr;
    }
}

// The account encryption key the images are filed under; empty when there is
// no session.
std::string accountKey()
{
    const auto current = session();
    return current ? current->accountEncryptionKey() : std::string();
}

// Closed databases give a null pointer, which each caller turns into its own answer: Failed for a
// removal, Rejected for a change of identifiers, and an early return for a load.
std::shared_ptr<UsersStorage> openUsersStorage()
{
    const auto storage = Storage::getInstance();
    return storage->isOpen() ? storage->usersStorage() : nullptr;
}

} // namespace

LegalsStorageImpl::~LegalsStorageImpl()
{
    // The flag is raised before the worker stops, so post() turns new calls away with Busy without
    // trying the queue.
    m_stopped = true;
    m_worker.stop();
}

// Reads the memory copy and posts nothing, so it does not wait for the worker. While a change is
// still being written it gives the old answer.
bool LegalsStorageImpl::hasSignature() const
{
    return !pairOf(Image::Signature).file.isZero();
}

bool LegalsStorageImpl::hasInitials() const
{
    return !pairOf(Image::Initials).file.isZero();
}

LegalsStorageImpl::FileIDs LegalsStorageImpl::fileIDs() const
{
    // One lock covers all four copies, so no pair can be half replaced in the result. The values
    // follow the member order of FileIDs, initials before signature.
    const std::lock_guard lock(m_mutex);
    return FileIDs{m_initials.file, m_initials.preview, m_signature.file, m_signature.preview};
}

Result LegalsStorageImpl::getSignature(std::string& path)
{
    return getImage(Image::Signature, false, path);
}

Result LegalsStorageImpl::getInitials(std::string& path)
{
    return getImage(Image::Initials, false, path);
}

Result LegalsStorageImpl::getSignaturePreview(std::string& path)
{
    return getImage(Image::Signature, true, path);
}

Result LegalsStorageImpl::getInitialsPreview(std::string& path)
{
    return getImage(Image::Initials, true, path);
}

Result LegalsStorageImpl::setSignature(const std::string& imagePath, const std::string& previewPath)
{
    return setImage(Image::Signature, imagePath, previewPath);
}

Result LegalsStorageImpl::setInitials(const std::string& imagePath, const std::string& previewPath)
{
    return setImage(Image::Initials, imagePath, previewPath);
}

Result LegalsStorageImpl::removeSignature()
{
    return removeImage(Image::Signature);
}

Result LegalsStorageImpl::removeInitials()
{
    return removeImage(Image::Initials);
}

Result LegalsStorageImpl::setSignatureFileIDs(const Object::ID& fileID, const Object::ID& previewFileID,
                                              const std::function<bool()>& changedHere)
{
    return setFileIDs(Image::Signature, fileID, previewFileID, changedHere);
}

Result LegalsStorageImpl::setInitialsFileIDs(const Object::ID& fileID, const Object::ID& previewFileID,
                                             const std::function<bool()>& changedHere)
{
    return setFileIDs(Image::Initials, fileID, previewFileID, changedHere);
}

void LegalsStorageImpl::loadLegals(std::int64_t userID)
{
    // Uses postAndWait() because post() would refuse the task while the session state is
    // SignedOut.
    postAndWait([this, userID] { loadTask(userID); });
}

void LegalsStorageImpl::clearLegals()
{
    // Run as a task so that changes posted earlier finish under their own user. A set or remove
    // that runs afterwards finds user 0 and answers NotReady.
    postAndWait([this] {
        const std::lock_guard lock(m_mutex);
        m_userID = 0;
        m_initials = Pair();
        m_signature = Pair();
    });
}

// Posting.

Result LegalsStorageImpl::post(std::function<Result()> task)
{
    if (m_stopped.load())
        return Result::Busy;
    const auto current = session();
    if (!current || current->state() == SessionImpl::SignedOut)
        return Result::NotReady;
#ifdef NDEBUG
    // Debug builds let the wait below abort instead, which names the fault.
    if (m_worker.isWorkerThread())
        return Result::Busy;
#endif
    try {
        // The task is noexcept, so whatever the body throws has to be caught inside it. The
        // waiting caller then gets Failed instead of the process ending.
        auto result = m_worker.addTask([body = std::move(task)]() noexcept {
            try {
                return body();
            } catch (...) {
                return Result::Failed;
            }
        });
        return result.get();
    } catch (const std::exception&) {
        // Refused by a stopped worker, or dropped from its queue.
        return Result::Busy;
    }
}

void LegalsStorageImpl::postAndWait(std::function<void()> task)
{
#ifdef NDEBUG
    // On the worker's own thread the wait would be for a task that cannot start until the current
    // one ends, so release builds leave the task undone.
    if (m_worker.isWorkerThread())
        return;
#endif
    try {
        // An exception ends the task silently. A load that throws at the second image keeps the
        // first one's identifiers, already copied to memory.
        auto done = m_worker.addTask([body = std::move(task)]() noexcept {
            try {
                body();
            } catch (...) {
            }
        });
        done.get();
    } catch (const std::exception&) {
        // A stopped store does nothing.
    }
}

Result LegalsStorageImpl::getImage(Image image, bool preview, std::string& path)
{
    // The task writes into a string of its own: the caller's output is
    // touched only on success.
    const auto found = std::make_shared<std::string>();
    // The task holds its own share of found, so the string exists for as long as either side uses
    // it.
    const Result result = post([this, image, preview, found] { return getTask(image, preview, *found); });
    if (result == Result::Ok)
        path = *found;
    return result;
}

Result LegalsStorageImpl::setImage(Image image, const std::string& imagePath, const std::string& previewPath)
{
    return post([this, image, imagePath, previewPath] { return setTask(image, imagePath, previewPath); });
}

Result LegalsStorageImpl::removeImage(Image image)
{
    return post([this, image] { return removeTask(image); });
}

Result LegalsStorageImpl::setFileIDs(Image image, const Object::ID& fileID, const Object::ID& previewFileID,
                                     const std::function<bool()>& changedHere)
{
    return post([this, image, fileID, previewFileID, changedHere] {
        // An empty function skips the question, and the identifiers are then compared with the
        // stored ones only.
        if (changedHere && changedHere())
            return Result::Rejected;
        // By the time of the broadcast the row and the memory copy are both replaced, so fileIDs()
        // already gives the new identifiers to whoever reacts to the event.
        const Result result = storeFileIDs(image, fileID, previewFileID);
        if (result == Result::Ok)
            broadcastChange(image);
        return result;
    });
}

// Tasks.

Result LegalsStorageImpl::getTask(Image image, bool preview, std::string& path)
{
    const std::string key = accountKey();
    if (key.empty())
        return Result::NotReady;
    // One copy of the pair serves the whole task, so the image tested and the preview returned
    // belong together.
    const Pair stored = pairOf(image);
    // A preview is offered only while its image exists.
    if (stored.file.isZero())
        return Result::Failed;
    // With an image stored but a zero preview, asking for the preview gives a zero identifier and
    // Failed, while asking for the image still gives its path.
    const Object::ID wanted = preview ? stored.preview : stored.file;
    const auto files = FileManager::getInstance();
    if (wanted.isZero() || !files->isFileAvailable(wanted))
        return Result::Failed;
    path = files->getFilePath(wanted, key);
    return path.empty() ? Result::Failed : Result::Ok;
}

Result LegalsStorageImpl::setTask(Image image, const std::string& imagePath, const std::string& previewPath)
{
    const std::string key = accountKey();
    if (key.empty())
        return Result::NotReady;
    // Tested before any file is added, so a set without a loaded user leaves no new file behind.
    if (currentUser() == 0)
        return Result::NotReady;
    // Copied now because storeFileIDs() replaces the memory copy, and the old identifier is still
    // needed at the end.
    const Object::ID oldFile = pairOf(image).file;

    const auto files = FileManager::getInstance();
    Object::ID fileID;
    if (!imagePath.empty()) {
        // The file store answers with a plain number, compared with the value of Result::Ok. Any
        // other number goes back to the caller as a Result; at this point the preview has not been
        // filed and no event is queued.
        const int filed = files->addFile(imagePath, key, fileID);
        if (filed != toInt(Result::Ok))
            return static_cast<Result>(filed);
    }
    Object::ID previewFileID;
    if (!previewPath.empty())
        (void)files->addFile(previewPath, key, previewFileID);

    // Upload, then name it to the server, then delete the old file: the
    // server never names an image it does not hold. The first two rows go
    // to the events queue before the Legals row changes, claimed until
    // handed on: a process ended between that row's write and a later
    // write of theirs kept the image here, never sent. A queue that refuses
    // them refuses the change.
    const auto pump = ProtoEventer::getInstance();
    const StoredEvent upload = pump->storeAnnotationFileEvent(fileID);
    // A new image gets its change row only if its upload row was written (a row number above 0).
    // With a zero fileID there is nothing to upload, so the change row is written regardless.
    const StoredEvent change =
        upload.rowID > 0 || fileID.isZero() ? pump->storeLegalsChanged(changeKind(image)) : StoredEvent();
    // Undoes both queue rows when the change is not made. A row that cannot be taken back is only
    // logged and does not alter the result of the set.
    const auto takeBack = [&] {
        for (const StoredEvent& row : {upload, change})
            if (!pump->takeBackStoredEvent(row))
                Log::warning("legals", "a queued image change (row " + std::to_string(row.rowID) +
                                           ") that was not made could not be taken back");
    };
    // Testing the change row covers both, since it is asked for only when the upload row exists or
    // none is needed.
    if (change.rowID <= 0) {
        takeBack();
        Log::warning("legals", "an image change could not be queued; nothing changed");
        // Nothing names the newly filed files now, so their use is given back. An identifier equal
        // to the stored one is spared, because the Legals row still depends on it.
        if (!fileID.isZero() && fileID != oldFile)
            files->releaseFile(fileID);
        if (!previewFileID.isZero() && previewFileID != pairOf(image).preview)
            files->releaseFile(previewFileID);
        return Result::Failed;
    }
    const Result result = storeFileIDs(image, fileID, previewFileID);
    // This includes Rejected: with both paths empty and nothing stored, the change row is already
    // queued when storeFileIDs() finds zero equal to zero, so it has to come out again.
    if (result != Result::Ok) {
        takeBack();
        return result;
    }
    // Handed on only once the row and the memory copy hold the new identifiers; until here both
    // events could still be taken back.
    pump->queueStoredEvent(upload);
    pump->queueStoredEvent(change);
    broadcastChange(image);
    pump->queueFileEvent(oldFile);
    return Result::Ok;
}

Result LegalsStorageImpl::removeTask(Image image)
{
    // Unlike a get or set, a removal needs no encryption key, since it neither reads nor files an
    // image.
    const std::int64_t userID = currentUser();
    if (userID == 0)
        return Result::NotReady;
    // Taken before the memory copy is emptied, as releasing the files and queueing the deletion
    // both need the old identifiers.
    const Pair old = pairOf(image);

    // Opened before anything is queued, so closed databases leave no row to take back.
    const auto users = openUsersStorage();
    if (!users)
        return Result::Failed;
    // The change's row goes to the events queue before the Legals row
    // changes, claimed until handed on, as a new image's rows do.
    const auto pump = ProtoEventer::getInstance();
    const StoredEvent change = pump->storeLegalsChanged(changeKind(image));
    if (change.rowID <= 0) {
        Log::warning("legals", "an image removal could not be queued; nothing changed");
        return Result::Failed;
    }
    pump->noteImageRemoved(old.file);
    const Result written = image == Image::Signature ? users->removeSignatureFileIDs(userID)
                                                     : users->removeInitialsFileIDs(userID);
    // The files and the memory copy are still untouched here, so hasSignature() and hasInitials()
    // go on answering as before.
    if (written != Result::Ok) {
        if (!pump->takeBackStoredEvent(change))
            Log::warning("legals", "a queued image removal (row " + std::to_string(change.rowID) +
                                       ") that was not made could not be taken back");
        return written;
    }

    // The files are released after the row has stopped naming them. The other order could leave a
    // row that points to a released file if the write failed.
    releaseImage(old.file);
    // The preview skips the check in releaseImage(), because setTask() queues an upload for the
    // image only.
    FileManager::getInstance()->releaseFile(old.preview);
    {
        // The inner block ends the lock before the pump and the broadcast are called, so neither
        // runs under the mutex.
        const std::lock_guard lock(m_mutex);
        (image == Image::Signature ? m_signature : m_initials) = Pair();
    }

    pump->queueStoredEvent(change);
    broadcastChange(image);
    pump->queueFileEvent(old.file);
    return Result::Ok;
}

Result LegalsStorageImpl::storeFileIDs(Image image, const Object::ID& fileID, const Object::ID& previewFileID)
{
    // Tested here as well because identifiers from the server arrive through setFileIDs(), which
    // does not pass through setTask().
    const std::int64_t userID = currentUser();
    if (userID == 0)
        return Result::NotReady;
    const Pair old = pairOf(image);
    // Both identifiers must match to be Rejected; a new preview for the same image is still
    // written.
    if (old.file == fileID && old.preview == previewFileID)
        return Result::Rejected;

    const auto users = openUsersStorage();
    if (!users)
        return Result::Rejected;
    const Result written = image == Image::Signature
                               ? users->setSignatureFileIDs(userID, fileID, previewFileID)
                               : users->setInitialsFileIDs(userID, fileID, previewFileID);
    if (written != Result::Ok)
        return written;

    // Only what was really replaced is released. Going from image A with preview P to image A with
    // preview Q releases P and keeps A, which the row still names.
    if (old.file != fileID)
        releaseImage(old.file);
    if (old.preview != previewFileID)
        FileManager::getInstance()->releaseFile(old.preview);
    // Reached only after a successful write, so a failed one leaves the memory copy agreeing with
    // the old row.
    const std::lock_guard lock(m_mutex);
    (image == Image::Signature ? m_signature : m_initials) = Pair{fileID, previewFileID};
    return Result::Ok;
}

void LegalsStorageImpl::loadTask(std::int64_t userID)
{
    {
        // Loading user 7 after user 5 empties both pairs first. Loading user 7 again keeps them,
        // so a row that cannot be read leaves the last known identifiers in place.
        const std::lock_guard lock(m_mutex);
        // Another user's identifiers never stay behind for this one.
        if (m_userID != userID) {
            m_initials = Pair();
            m_signature = Pair();
        }
        m_userID = userID;
    }
    // The user number stays set even when the databases are closed, so a later change gets past
    // the user check and is tried against the storage again.
    const auto users = openUsersStorage();
    if (!users)
        return;
    const std::string key = accountKey();
    const auto files = FileManager::getInstance();
    // Each image is read separately, so a failure with one does not keep the other from loading.
    for (const Image image : {Image::Initials, Image::Signature}) {
        Pair row;
        const Result read = image == Image::Signature
                                ? users->getSignatureFileIDs(userID, row.file, row.preview)
                                : users->getInitialsFileIDs(userID, row.file, row.preview);
        // The read fills a local pair, so whatever a failed read left in it is dropped and the
        // member stays as it was.
        if (read != Result::Ok)
            continue;
        {
            // The lock covers only the assignment; making the plain copy below may take long and
            // runs without it.
            const std::lock_guard lock(m_mutex);
            (image == Image::Signature ? m_signature : m_initials) = row;
        }
        // Readies the plain copy; never without the key.
        if (!key.empty() && files->isFileAvailable(row.file))
            (void)files->getFilePath(row.file, key);
    }
}

// Helpers.

void LegalsStorageImpl::releaseImage(const Object::ID& fileID)
{
    // Zero means no image was stored before, as on a first set, so there is no use to give back.
    if (fileID.isZero())
        return;
    // Its upload may still wait (the server not reached yet): released now,
    // it would find nothing to send and stay failed for good, holding back
    // the image changes after it. The server's copy still goes with the FileDeleted
    // queued after the change.
    if (FileGC::uploadWaits(fileID)) {
        Log::debug("legals", "image " + fileID.toString() + " kept: its upload still waits");
        return;
    }
    FileManager::getInstance()->releaseFile(fileID);
}

// Returns a copy, so the caller can go on using the pair without the lock while a task replaces
// the member.
LegalsStorageImpl::Pair LegalsStorageImpl::pairOf(Image image) const
{
    const std::lock_guard lock(m_mutex);
    return image == Image::Signature ? m_signature : m_initials;
}

std::int64_t LegalsStorageImpl::currentUser() const
{
    const std::lock_guard lock(m_mutex);
    return m_userID;
}

std::int32_t LegalsStorageImpl::changeKind(Image image)
{
    return image == Image::Signature ? EventKind::SignatureChanged : EventKind::InitialsChanged;
}

// Call it without m_mutex held: a listener that asks hasSignature() would otherwise wait for a
// lock its own thread already has.
void LegalsStorageImpl::broadcastChange(Image image)
{
    broadcast(LegalsEventImpl(Event::Info{0, image == Image::Signature ? EventKind::SignatureChanged
                                                                       : EventKind::InitialsChanged}));
}

} // namespace CQ
