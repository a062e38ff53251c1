#pragma once

#include "foundation/Object.h"
#include "foundation/Result.h"
#include "storage/FileInfo.h"
#include "storage/StorageBase.h"

#include <string>

namespace CQ {

/// The file "f": one row per file the user's file store knows, with its
/// local path, size, hash, transfer state and progress, and a usage count
/// (1 when inserted).
///
/// A file is available (usable as a local copy) in states 0 and 2, and can be
/// released only in state 0. Every operation runs under the storage mutex;
/// writes run in one transaction that is rolled back on failure.
class FilesStorage : public StorageBase<FilesStorage>
{
public:
    /// Opens the file and creates the table; throws sd::db_error on failure.
    FilesStorage(const std::string& path, const std::string& key);

    /// Inserts the file (usage count 1) or updates path, size, hash, state and
    /// progress of its row (the usage count stays). Rejected on failure.
    [[nodiscard]] Result setFile(const FileInfo& info);
    /// The row whatever its state; Failed without a row.
    [[nodiscard]] Result getFile(const Object::ID& fileID, FileInfo& info);
    /// The row when the file is available; Invalid (info untouched) when its
    /// state does not allow its use; Failed without a row.
    [[nodiscard]] Result getAvailableFile(const Object::ID& fileID, FileInfo& info);
    /// The row whatever its state, with `found` telling whether there is
    /// one: Ok also without a row; Failed when the read failed, Unavailable
    /// once closed. Tells a file that is not here from a store that cannot
    /// answer.
    [[nodiscard]] Result findFile(const Object::ID& fileID, FileInfo& info, bool& found);
    /// The local path when the file is available; Failed otherwise.
    [[nodiscard]] Result getAvailableFilePath(const Object::ID& fileID, std::string& path);
    /// Drops one use of a complete file. True when its row was deleted (the
    /// caller then deletes the local copy); false when uses remain, the file
    /// is not complete, has no row, or on failure.
    [[nodiscard]] bool releaseFile(const Object::ID& fileID);
    /// Updates size, hash, state and progress of the row (Ok also when there
    /// is none). Rejected on failure.
    [[nodiscard]] Result updateFile(const FileInfo& info);

private:
    // Inner test; the caller holds the storage mutex.
    bool hasFileRow(const Object::ID& fileID);
    Result readFile(const Object::ID& fileID, FileInfo& info, bool availableOnly);
};

} // namespace CQ
