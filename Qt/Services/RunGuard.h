#pragma once

#include "foundation/FileDescriptor.h"

#include <functional>
#include <memory>

#include <QString>

class QLocalServer;

/// Keeps the application to one running instance per user.
///
/// The running instance holds an exclusive lock (flock) on a file in a
/// folder of this user that no other user can create or write: the guard
/// folder of defaultFolder(), mode 0700, refused when it is a link or
/// belongs to someone else. The kernel drops the lock with the process, so a
/// killed instance never blocks the next start. Nothing waits for the lock:
/// a held lock means another instance of this user runs, which a second
/// start asks, over a local socket in the same folder, to show its window
/// (handOver()), and then ends.
///
/// Where the guard cannot be taken at all (the folder refused, the lock file
/// not usable), failure() says why, for the log.
///
/// Lives on the entry point's stack; main thread only.
class RunGuard
{
public:
    /// The application's instance key.
    static constexpr const char* ApplicationKey = "TOLVENARD-QUILL-5BDEA37E-C47E-418B-A2FB-8640F9BD6866";
    /// The guard folder's name inside the user's runtime or cache folder.
    static constexpr const char* FolderName = "tolvenard-quill-guard";
    /// What a second start sends the running instance.
    static constexpr const char* HandOverRequest = "show\n";
    /// How long a hand-over may take at most.
    static constexpr int HandOverTimeoutMs = 3000;

    /// Lower-case hex SHA-1 (40 digits) of the UTF-8 bytes of `key` followed
    /// by those of `salt`, without a separator.
    [[nodiscard]] static QString generateKeyHash(const QString& key, const QString& salt);
    /// The guard folder: FolderName in WorkFolder::defaultBase(), i.e.
    /// $XDG_RUNTIME_DIR when it is an absolute path to a folder of this user
    /// that no one else can write, else the user's cache folder (under the
    /// home).
    [[nodiscard]] static QString defaultFolder();
    /// The lock file's and the socket's name without extension: 16 hex digits
    /// derived from `key`.
    [[nodiscard]] static QString fileStem(const QString& key);

    /// The guard of `key` in defaultFolder().
    explicit RunGuard(const QString& key);
    /// The guard of `key` in `folder`.
    RunGuard(const QString& key, const QString& folder);
    /// release().
    ~RunGuard();
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;

    /// True when another process holds the guard; false while this guard
    /// holds it, or when it cannot be taken (see failure()).
    [[nodiscard]] bool isAnotherRunning();
    /// True when this process now holds the guard and may run. False when
    /// another instance runs (failure() is empty) or the guard cannot be
    /// taken (failure() says why). Never waits.
    [[nodiscard]] bool tryToRun();
    /// Why the last tryToRun() or isAnotherRunning() could not use the
    /// guard; empty when it could.
    [[nodiscard]] const QString& failure() const { return m_failure; }

    /// Asks the running instance to show its window. False when it could not
    /// be reached within HandOverTimeoutMs. Needs no application object.
    bool handOver();
    /// While the guard is held: accepts hand-overs from later starts and
    /// calls `onHandOver` for each (on this thread, from its event loop,
    /// which must exist). False, with failure() saying why, when the socket
    /// cannot be made.
    bool listen(std::function<void()> onHandOver);
    /// Stops listening and drops the lock, if held.
    void release();

    [[nodiscard]] const QString& folder() const { return m_folder; }
    [[nodiscard]] QString lockPath() const;
    [[nodiscard]] QString socketPath() const;

private:
    /// The lock file opened, refused or failed; sets failure().
    CQ::FileDescriptor openLockFile();

    const QString m_folder;
    const QString m_stem;
    CQ::FileDescriptor m_lock;
    QString m_failure;
    std::unique_ptr<QLocalServer> m_server;
};
