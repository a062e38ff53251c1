/*
 * Decides whether this process may run by creating a shared-memory segment that only one process
 * can create. Each step takes the semaphore and gives it back before the next begins; its count is
 * 1, so a nested acquire would block for good.
 */
#include "Shell/RunGuard.h"

#include <QByteArray>
#include <QCryptographicHash>

QString RunGuard::generateKeyHash(const QString& key, const QString& salt)
{
    const QByteArray data = key.toUtf8() + salt.toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

QString RunGuard::userKey(const QString& key, uid_t uid)
{
    // Key "app" and uid 1000 give "app-1000".
    return key + QLatin1Char('-') + QString::number(uid);
}

RunGuard::RunGuard(const QString& key, uid_t uid)
    : m_key(userKey(key, uid))
    , m_semaphoreKey(generateKeyHash(m_key, QString::fromLatin1(SemaphoreSalt)))
    , m_segmentKey(generateKeyHash(m_key, QString::fromLatin1(SegmentSalt)))
    , m_segment(m_segmentKey)
    , m_semaphore(m_semaphoreKey, 1, QSystemSemaphore::Open)
{
    // A segment outlives a process killed while holding it. Attaching and
    // detaching again as its only user removes it; a live holder keeps it.
    m_semaphore.acquire();
    {
        QSharedMemory leftOver(m_segmentKey);
        leftOver.attach();
    }
    // Released after the inner block, so that leftOver's destructor detaches while the semaphore
    // is still held.
    m_semaphore.release();
}

RunGuard::~RunGuard()
{
    release();
}

bool RunGuard::isAnotherRunning()
{
    if (m_segment.isAttached())
        return false;

    m_semaphore.acquire();
    const bool running = m_segment.attach();
    // The attach was only a probe; staying attached would keep the segment alive after its holder
    // ends.
    if (running)
        m_segment.detach();
    m_semaphore.release();
    return running;
}

bool RunGuard::tryToRun()
{
    if (isAnotherRunning())
        return false;

    m_semaphore.acquire();
    // The semaphore was free since the check above, so another process may have created the
    // segment meanwhile; create() then fails.
    const bool created = m_segment.create(SegmentSize);
    m_semaphore.release();
    if (!created) {
        release();
        return false;
    }
    return true;
}

void RunGuard::release()
{
    m_semaphore.acquire();
    if (m_segment.isAttached())
        m_segment.detach();
    m_semaphore.release();
}
