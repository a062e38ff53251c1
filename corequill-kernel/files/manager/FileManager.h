#pragma once

#include "foundation/BroadcasterImpl.h"
#include "foundation/Object.h"
#include "foundation/Shareton.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace CQ {

/// The signed-in user's file store: document PDFs, previews and images, each
/// known by its file ID and kept encrypted in the data folder's "fs" folder,
/// with one row in the files storage. Hands out decrypted copies for reading,
/// counts releases, and uploads and downloads the encrypted files over HTTPS,
/// reporting the outcome to its listeners.
///
/// Places on disk ("name" is the file ID's 32-digit text form):
///  - encrypted file: data folder + "/fs/" + name, mode 0600;
///  - partial download: the same + ".part", kept for resuming and renamed
///    into place once whole; a new encrypted file is written as ".new" and
///    renamed over the old one, so a failure never leaves half a file in place;
///  - plain copy: work folder + "/plain/" + name, mode 0600, written under a
///    temporary name of its own and renamed, made only when the work folder
///    and "plain" are real folders of this user without group or other
///    permissions. A copy is made once and reused while it exists.
/// Paths are absolute; the process's current folder is never changed.
///
/// Results of addFile() and uploadFile(): 0 done; 3 no row; 4 the source is
/// empty or unreadable, or encryption failed; 5 not ready or the storage is
/// not open; 6 a zero file ID or a row in the wrong state; 9 the files
/// storage refused the row, the transfer failed or the event pump stops.
///
/// Events on this broadcaster (event ID 0, the file ID, a zero document ID):
/// FileDownloaded a download is in place, FileDownloadProgress its progress,
/// FileDownloadFailed a download failed (not while the event pump stops),
/// FileUploaded an upload was accepted, FileUploadProgress its progress,
/// FileUploadFailed an upload failed. They are sent on the transferring thread while the
/// registry is locked; progress is done/total of the running transfer, 0
/// while it reports no total.
///
/// Threads: any thread may call any member. The ready flag is atomic and is
/// also the cancel flag of every running encryption and decryption, so
/// clearing it stops them. addFile(), releaseFile() and the transfers of one
/// file ID run one at a time; other files go on in parallel. Plain copies
/// are made without that lock: a copy that turns out to belong to an
/// encrypted file replaced meanwhile is dropped again. No lock is held while
/// a listener runs, except the file's own.
class FileManager : public Shareton<FileManager>, public BroadcasterImpl
{
public:
    /// (total, done) in bytes of the running transfer; returning false aborts
    /// it. May be empty.
    using Progress = std::function<bool(double total, double done)>;

    /// Folder names: "fs" in the data folder, "plain" in the work folder.
    static constexpr const char* FilesFolderName = "fs";
    static constexpr const char* PlainFolderName = "plain";

    /// Clears the ready flag first, which cancels running encryptions.
    ~FileManager() override;

    /// Points the store at the data folder's "fs" folder (created 0700 when
    /// missing). A relative data folder is taken from the current folder now.
    /// An empty data folder, or one where "fs" is not a writable folder,
    /// leaves the manager not ready with no root, so nothing reaches another
    /// user's files.
    void setRootPath(const std::string& dataFolder);

    /// True while the files folder is usable.
    [[nodiscard]] bool isReady() const noexcept { return m_ready.load() != 0; }
    /// The files folder with a final "/"; empty while not ready.
    [[nodiscard]] std::string rootPath() const;

    /// Encrypts the source file with the key text into the store as the file
    /// and stores its row (state 0, progress 1; a new row has usage count 1,
    /// an existing one keeps its count). The file is synced to disk, in its
    /// folder too, before the row is stored. Replacing a file drops its plain
    /// copy. When encryption fails, or the file cannot be synced or renamed
    /// into place, the earlier file and row stay; when only the folder's sync
    /// fails, the new file is in place under the earlier row.
    [[nodiscard]] int addFile(const Object::ID& fileID, const std::string& sourcePath,
                              const std::string& key);
    /// The same under a new file ID, written to `fileID` only on 0.
    [[nodiscard]] int addFile(const std::string& sourcePath, const std::string& key, Object::ID& fileID);

    /// The path of the file's plain copy: an existing one, else one decrypted
    /// now with the key text. Empty when not ready, the file is not available
    /// (no row, or a download is incomplete), the work folder is unsafe, the
    /// key is empty and there is no copy yet, or decryption fails.
    [[nodiscard]] std::string getFilePath(const Object::ID& fileID, const std::string& key);
    /// Deletes the file's plain copy, if any.
    void removeDecryptedCopy(const Object::ID& fileID);
    /// Empties the work folder's "plain" folder (every copy and everything
    /// else written there). Called at log-in and log-out; needs no root.
    void removeDecryptedCopies();

    /// What the file store can tell of a file's local copy (localCopy()).
    enum class LocalCopy
    {
        /// The row is available and its encrypted file a readable,
        /// non-empty file.
        Here,
        /// The store answered: no row, a download not completed, or the
        /// encrypted file missing, empty or unreadable.
        Absent,
        /// The store could not tell: not ready, its storage closed, or the
        /// read failed. A caller that would give the file up waits.
        Unknown,
    };
    [[nodiscard]] LocalCopy localCopy(const Object::ID& fileID);
    /// True when localCopy() is Here.
    [[nodiscard]] bool isFileAvailable(const Object::ID& fileID);
    /// Drops one use of a complete file; with its last use the row, the
    /// encrypted file and the plain copy go.
    void releaseFile(const Object::ID& fileID);

    /// Sends the encrypted file to the URL (PUT, with its stored MD5). On
    /// failure the row gets state 2 and the fraction reached; on success
    /// state 0 and progress 1. Gives 9 at once, sending nothing, while the
    /// event pump stops.
    [[nodiscard]] int uploadFile(const Object::ID& fileID, const std::string& url, Progress progress);
    /// The server holds this very file (its check matched the row's size and
    /// MD5): a row left in state 2 by an upload whose answer was lost gets
    /// state 0 and progress 1, as after an answered upload, so that the file
    /// is released like any other.
    void noteHeldByServer(const Object::ID& fileID);
    /// Fetches the encrypted file from the URL, resuming an incomplete
    /// download. The bytes collect in the ".part" file; once whole it is
    /// synced and renamed into place (the folder synced too), then the row
    /// gets state 0, progress 1, the received size and MD5, and the stale
    /// plain copy goes. On failure the row gets state 1 and the fraction
    /// reached, unless the file was held here whole: that copy and its row
    /// stay as they were, and no part is left. Returns the encrypted file's
    /// path, or empty. Empty at once,
    /// with no request and no event, while the event pump stops.
    [[nodiscard]] std::string downloadFile(const Object::ID& fileID, const std::string& url,
                                           Progress progress);
    /// Why the latest failed transfer failed (HttpFileTransfer::lastFailure(),
    /// a short clause for the user), among the files whose last transfer
    /// failed and that have not transferred or gone since; empty when there
    /// is none. Transfers refused while the event pump stops count as
    /// neither. Forgotten with the root (setRootPath(), reset()).
    [[nodiscard]] std::string lastFailure() const;
    /// The same among `fileIDs` only.
    [[nodiscard]] std::string lastFailure(const std::vector<Object::ID>& fileIDs) const;
    /// downloadFile() that also gives the final HTTP status of its last
    /// attempt: also set when the transfer failed afterwards (a cut body), 0
    /// when no answer came or no request was sent.
    [[nodiscard]] std::string downloadFile(const Object::ID& fileID, const std::string& url,
                                           Progress progress, long& httpStatus);

    // For tests.

    /// Back to the freshly made state: not ready, no root. Running
    /// encryptions are cancelled. Registered listeners stay.
    void reset();

private:
    friend class Shareton<FileManager>;
    FileManager();

    // One mutex per file ID while someone holds or waits for it.
    class FileLock;
    struct FileLockEntry
    {
        std::mutex mutex;
        int users = 0;
    };

    void forgetRoot();
    /// The file's last transfer failed for `reason`, or (empty) did not.
    void noteOutcome(const Object::ID& fileID, const std::string& reason);
    /// The progress function of a transfer: false while the event pump stops,
    /// after sign-out or when `progress` says so; otherwise reports the
    /// progress as `kind`.
    Progress reporter(int kind, const Object::ID& fileID, Progress progress);
    void notify(int kind, const Object::ID& fileID);
    void notifyProgress(int kind, const Object::ID& fileID, double total, double done);

    struct Failure
    {
        std::uint64_t order = 0;
        std::string reason;
    };

    mutable std::mutex m_mutex;
    std::string m_rootPath;
    /// Files whose last transfer failed, under m_mutex, with the order of
    /// that failure.
    std::map<Object::ID, Failure> m_failures;
    std::uint64_t m_failureOrder = 0;
    /// Non-zero while ready; the cancel flag of running encryptions.
    std::atomic<std::uint8_t> m_ready{0};

    std::mutex m_lockTableMutex;
    std::map<Object::ID, FileLockEntry> m_fileLocks;
};

} // namespace CQ
