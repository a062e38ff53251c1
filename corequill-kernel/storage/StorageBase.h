#pragma once

#include "foundation/Result.h"
#include "storage/sd/database.h"

#include <mutex>
#include <string>
#include <utility>

namespace CQ {

/// Creates the file at path with mode 0600 when it does not exist yet, so a
/// database file is private to the user from its first byte. Existing files
/// are left as they are; failures are left to the open that follows.
void createPrivateFile(const std::string& path) noexcept;

/// Puts the connection's file in write-ahead-log mode (kept in the file)
/// with every commit synced to the disk before it returns: a commit is in the
/// log, and in every later reader's view, once it returns, and a power cut or
/// a crash of the system loses none of them either, nor keeps a later commit
/// (of any file) without an earlier one, never leaving the file damaged. A
/// file another connection keeps open in its journal mode stays in it: that
/// only costs speed.
void useWriteAheadLog(sd::database& db) noexcept;

/// Common base of the per-user storages: one connection to one database
/// file, a closed flag and a mutex, and the pattern every storage operation
/// follows (see run()).
///
/// Construction opens the file with the key (an empty key leaves a plain
/// SQLite file), in write-ahead-log mode (useWriteAheadLog()), and throws sd::db_error when that fails; the
/// derived class then creates its tables, throwing the same way. Destruction closes the file under the mutex.
/// A storage stays usable for as long as anyone holds it, even after the owner (CQ::Storage) has let it go.
///
/// Thread-safety: every operation of a derived class runs under the storage
/// mutex, so statements on one connection never overlap. No operation takes
/// the owner's mutex.
template <class T>
class StorageBase
{
public:
    virtual ~StorageBase()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_db.close();
        m_closed = true;
    }
    StorageBase(const StorageBase&) = delete;
    StorageBase& operator=(const StorageBase&) = delete;

protected:
    StorageBase(const std::string& path, const std::string& key)
    {
        createPrivateFile(path);
        m_db.open(path, key);
        useWriteAheadLog(m_db);
    }

    /// Runs one operation: locks the storage mutex for its whole run, answers
    /// closedResult when the storage is closed, and turns any exception of
    /// the body (SQL failure, missing row, malformed identifier) into
    /// failureResult after rolling back a transaction the body left open. No
    /// exception leaves, and the texts of the internal errors go nowhere.
    template <class R, class Body>
    R run(R closedResult, R failureResult, Body&& body) noexcept
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed)
            return closedResult;
        try {
            return std::forward<Body>(body)();
        } catch (...) {
            rollbackOpenTransaction();
        }
        return failureResult;
    }

    /// run() with one result for closed and failed.
    template <class R, class Body>
    R run(R failureResult, Body&& body) noexcept
    {
        return run(failureResult, failureResult, std::forward<Body>(body));
    }

    sd::database m_db;
    bool m_closed = false;
    std::mutex m_mutex;

private:
    void rollbackOpenTransaction() noexcept
    {
        if (!m_db.inTransaction())
            return;
        try {
            m_db.rollback();
        } catch (...) {
            // SQLite may already have ended the transaction itself (for
            // instance on a full disk); the depth is back to 0 either way.
        }
    }
};

} // namespace CQ
