#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <QSharedMemory>
#include <QString>
#include <QSystemSemaphore>

/// Keeps the application to one running instance per user. A named system
/// semaphore serialises the guard's steps between processes; an 8-byte
/// shared-memory segment marks the running instance (only its existence
/// counts, its bytes are never read or written).
///
/// Both names are hashed from the key followed by "-" and the user's number:
/// the system objects and their key files are visible to every user, so
/// without it another user's instance would block ours. A segment left by a
/// killed process is removed by the constructor: attaching and detaching as
/// its last user deletes it.
///
/// Lives on the entry point's stack; main thread only. The results of the
/// semaphore steps are ignored; a segment that cannot be created refuses the
/// start.
class RunGuard
{
public:
    /// The application's instance key.
    static constexpr const char* ApplicationKey = "TOLVENARD-QUILL-5BDEA37E-C47E-418B-A2FB-8640F9BD6866";
    static constexpr const char* SemaphoreSalt = "_memLockKey";
    static constexpr const char* SegmentSalt = "_sharedmemKey";
    static constexpr int SegmentSize = 8;

    /// Lower-case hex SHA-1 (40 digits) of the UTF-8 bytes of `key` followed
    /// by those of `salt`, without a separator.
    [[nodiscard]] static QString generateKeyHash(const QString& key, const QString& salt);
    /// `key` + "-" + `uid` in decimal: what both names are hashed from.
    [[nodiscard]] static QString userKey(const QString& key, uid_t uid);

    /// Derives both names from userKey(key, uid), makes the segment object and
    /// the semaphore (count 1, an existing one opened without reset), then
    /// removes a left-over segment under the semaphore.
    explicit RunGuard(const QString& key, uid_t uid = ::getuid());
    /// release().
    ~RunGuard();
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;

    /// True when another process holds the segment; false while this guard
    /// holds it.
    [[nodiscard]] bool isAnotherRunning();
    /// True when this process now holds the segment and may run; false when
    /// another instance runs or the segment cannot be created.
    [[nodiscard]] bool tryToRun();
    /// Detaches from the segment if attached.
    void release();

    [[nodiscard]] const QString& semaphoreKey() const { return m_semaphoreKey; }
    [[nodiscard]] const QString& segmentKey() const { return m_segmentKey; }

private:
    const QString m_key;
    const QString m_semaphoreKey;
    const QString m_segmentKey;
    QSharedMemory m_segment;
    QSystemSemaphore m_semaphore;
};
