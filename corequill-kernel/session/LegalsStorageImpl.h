#pragma once

#include "foundation/BroadcasterImpl.h"
#include "foundation/LockFreeWorker.h"
#include "foundation/Object.h"
#include "foundation/Result.h"
#include "foundation/Shareton.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace CQ {

/// The signed-in user's signature and initials images: for each, the file
/// identifiers of the image and of its smaller preview (zero when none),
/// filed in the file store under the account encryption key and named in
/// the user's Legals row of the users storage.
///
/// Every operation but hasSignature() and hasInitials() runs as a task on
/// the store's own worker, one at a time in posting order, while the caller
/// waits. The posted operations answer:
///  - Busy (2): the store is stopped or its worker refuses the task; also,
///    in release builds, a call from the worker's own thread (debug builds
///    abort there: such a wait could never end);
///  - NotReady (5): nobody is signed in (session state 0), no user's images
///    are loaded (loadLegals()), or a set or get finds the account
///    encryption key empty (an image filed under an empty key would be as
///    good as plain);
///  - Failed (3): get finds no image, no local file or no readable copy;
///    remove could not write the row;
///  - Rejected (9): a change of identifiers would change nothing or the row
///    could not be written;
///  - a set that cannot file its image returns the file store's result.
/// States 1 to 3 are accepted, so log-out's own calls still run.
///
/// A local set or remove records its changes with the event pump, in this
/// order: the old image's deletion (FileDeleted), the new image's upload
/// (FileUploaded, set only) and the change (InitialsChanged or
/// SignatureChanged); events for
/// a zero identifier are skipped by the pump. Every successful change, local
/// or delivered by the server through setSignatureFileIDs() or
/// setInitialsFileIDs(), broadcasts its kind on this broadcaster, on the
/// worker thread (listeners copy the event and return; they never call back
/// into the store).
///
/// Threads: any thread but the worker's may call. The user number and the
/// four identifiers sit behind a leaf mutex, held only to copy or replace
/// them, never across a storage, file-store or pump call. The worker starts
/// with the instance (first use, never during static initialisation) and is
/// stopped and joined by the destructor, which drops queued tasks.
class LegalsStorageImpl : public Shareton<LegalsStorageImpl>, public BroadcasterImpl
{
public:
    /// The four identifiers at one moment.
    struct FileIDs
    {
        Object::ID initialsFileID;
        Object::ID initialsPreviewFileID;
        Object::ID signatureFileID;
        Object::ID signaturePreviewFileID;
    };

    /// Stops the worker (a running task finishes, queued ones are dropped).
    ~LegalsStorageImpl() override;

    /// Whether an image is stored; answered on the caller's thread.
    [[nodiscard]] bool hasSignature() const;
    [[nodiscard]] bool hasInitials() const;
    /// A copy of the identifiers.
    [[nodiscard]] FileIDs fileIDs() const;

    /// Ok with the path of a plain copy of the image (made with the account
    /// encryption key when there is none yet); `path` is written only then.
    [[nodiscard]] Result getSignature(std::string& path);
    [[nodiscard]] Result getInitials(std::string& path);
    /// The same for the preview; Failed while no image is stored, even when
    /// a preview is.
    [[nodiscard]] Result getSignaturePreview(std::string& path);
    [[nodiscard]] Result getInitialsPreview(std::string& path);

    /// Files the image and the preview (an empty path stands for none) under
    /// new identifiers and makes them the stored ones. Storing the image must
    /// succeed; a preview that cannot be stored is left out. Rejected when
    /// both identifiers come out as stored already (both paths empty while
    /// nothing is stored). On Ok the replaced files lose one use each and
    /// the change is recorded and broadcast.
    [[nodiscard]] Result setSignature(const std::string& imagePath, const std::string& previewPath);
    [[nodiscard]] Result setInitials(const std::string& imagePath, const std::string& previewPath);
    /// Empties the image's columns of the row (when there is one), releases
    /// both files, records the removal and broadcasts it. Ok also when
    /// nothing was stored.
    [[nodiscard]] Result removeSignature();
    [[nodiscard]] Result removeInitials();

    /// The server side's entry: stores the identifiers as they come,
    /// releasing the replaced files. Rejected (no broadcast) when they equal
    /// the stored ones, or when `changedHere` is given and answers true: it
    /// is asked on the worker, in turn with the local sets, so a change made
    /// here after the caller last looked is still newer than the server's.
    /// Records nothing with the pump.
    [[nodiscard]] Result setSignatureFileIDs(const Object::ID& fileID, const Object::ID& previewFileID,
                                             const std::function<bool()>& changedHere = {});
    [[nodiscard]] Result setInitialsFileIDs(const Object::ID& fileID, const Object::ID& previewFileID,
                                            const std::function<bool()>& changedHere = {});

    /// Log-in: takes the user's identifiers from the Legals row when the
    /// databases are open (a missing row keeps them, a new user starts from
    /// none) and readies plain copies of present images when the account
    /// encryption key is known. Waits for the worker.
    void loadLegals(std::int64_t userID);
    /// Log-out: forgets the user and the identifiers; no file or row is
    /// touched. Waits for the worker.
    void clearLegals();

private:
    friend class Shareton<LegalsStorageImpl>;
    LegalsStorageImpl() = default;

    enum class Image
    {
        Initials,
        Signature
    };

    struct Pair
    {
        Object::ID file;
        Object::ID preview;
    };

    // Posts `task` and waits for its result (the checks of the class
    // comment first).
    Result post(std::function<Result()> task);
    // Waits for a task without result; nothing happens once stopped.
    void postAndWait(std::function<void()> task);

    // Task bodies, run on the worker.
    Result getTask(Image image, bool preview, std::string& path);
    Result setTask(Image image, const std::string& imagePath, const std::string& previewPath);
    Result removeTask(Image image);
    Result storeFileIDs(Image image, const Object::ID& fileID, const Object::ID& previewFileID);
    void loadTask(std::int64_t userID);

    Result getImage(Image image, bool preview, std::string& path);
    Result setImage(Image image, const std::string& imagePath, const std::string& previewPath);
    Result removeImage(Image image);
    Result setFileIDs(Image image, const Object::ID& fileID, const Object::ID& previewFileID,
                      const std::function<bool()>& changedHere);

    [[nodiscard]] Pair pairOf(Image image) const;
    [[nodiscard]] std::int64_t currentUser() const;
    /// The event kind that tells the server of a local change of `image`;
    /// its row goes to the events queue ahead of the Legals row's change.
    static std::int32_t changeKind(Image image);
    void broadcastChange(Image image);
    /// One use of a replaced or removed image less, unless an upload of it
    /// still waits in the events queue (then it stays, logged).
    static void releaseImage(const Object::ID& fileID);

    std::atomic<bool> m_stopped{false};

    mutable std::mutex m_mutex;
    std::int64_t m_userID = 0;
    Pair m_initials;
    Pair m_signature;

    // Last: started once the members it uses exist; stopped first.
    LockFreeWorker m_worker;
};

} // namespace CQ
