/*
 * Keeps the Files table and answers from it where a file's local copy lies and how far its
 * transfer has come. Lookups and writes do their database work inside run(), whose leading
 * arguments are the results to give when that work cannot be done. getFile and getAvailableFile
 * pass through readFile to findFile, which reads the whole row. setFile inserts or updates,
 * updateFile only updates, and releaseFile counts uses down until the row goes.
 */
#include "storage/FilesStorage.h"

#include "storage/sd/query.h"

#include <cstdint>
#include <stdexcept>

namespace CQ {

namespace {

// States 0 and 2 leave a usable local copy.
bool isAvailable(std::int32_t state)
{
    // Clearing the UploadIncomplete bit leaves 0 for states 0 and 2. State 1 keeps its bit, as
    // would an unlisted value such as 3 or 4, so those count as unavailable.
    return (state & ~FileInfo::UploadIncomplete) == 0;
}

std::runtime_error notFound(const std::string& idText)
{
    return std::runtime_error("Can't find file: " + idText);
}

} // namespace

FilesStorage::FilesStorage(const std::string& path, const std::string& key)
    : StorageBase(path, key)
{
    m_db.exec("CREATE TABLE IF NOT EXISTS Files (fileID TEXT PRIMARY KEY, path TEXT, size BIGINT, hash TEXT, "
              "state INTEGER, progress REAL, usageCount INTEGER)");
}

bool FilesStorage::hasFileRow(const Object::ID& fileID)
{
    sd::query q(m_db);
    q << "SELECT * FROM Files WHERE fileID=?" << fileID.toString();
    return q.step();
}

Result FilesStorage::setFile(const FileInfo& info)
{
    return run(Result::Rejected, [&] {
        // The row test and the write share one run() call, so no other call on this storage can
        // add or delete the row between them.
        const bool hasRow = hasFileRow(info.fileID);
        m_db.begin();
        sd::query q(m_db);
        const std::int64_t size = info.size;
        const int state = info.state;
        const double progress = info.progress;
        if (hasRow) {
            // usageCount is left out, so storing a known file again does not add a use.
            q << "UPDATE Files SET path=?, size=?, hash=?, state=?, progress=? WHERE fileID=?" << info.path
              << size << info.hash << state << progress << info.fileID.toString();
        } else {
            q << "INSERT INTO Files (fileID, path, size, hash, state, progress, usageCount) "
                 "VALUES (?, ?, ?, ?, ?, ?, ?)"
              << info.fileID.toString() << info.path << size << info.hash << state << progress << 1;
        }
        q.step();
        m_db.commit();
        return Result::Ok;
    });
}

Result FilesStorage::getFile(const Object::ID& fileID, FileInfo& info)
{
    return readFile(fileID, info, false);
}

Result FilesStorage::getAvailableFile(const Object::ID& fileID, FileInfo& info)
{
    return readFile(fileID, info, true);
}

Result FilesStorage::findFile(const Object::ID& fileID, FileInfo& info, bool& found)
{
    // Cleared before run(), so the caller also reads false when the storage is closed or the read
    // throws.
    found = false;
    return run(Result::Unavailable, Result::Failed, [&] {
        const std::string idText = fileID.toString();
        sd::query q(m_db);
        q << "SELECT path, size, hash, state, progress FROM Files WHERE fileID=?" << idText;
        if (!q.step())
            return Result::Ok;
        // Filled apart and copied at the end: if reading a column throws, info keeps its old
        // content.
        FileInfo row;
        row.fileID = fileID;
        double progress = 0.0;
        q >> row.path >> row.size >> row.hash >> row.state >> progress;
        row.progress = static_cast<float>(progress);
        info = row;
        found = true;
        return Result::Ok;
    });
}

// Takes no lock itself, since findFile does. A closed storage, a failed read and a missing row all
// become Failed here; a caller that must tell them apart needs findFile.
Result FilesStorage::readFile(const Object::ID& fileID, FileInfo& info, bool availableOnly)
{
    FileInfo row;
    bool found = false;
    if (findFile(fileID, row, found) != Result::Ok || !found)
        return Result::Failed;
    if (availableOnly && !isAvailable(row.state))
        return Result::Invalid;
    info = row;
    return Result::Ok;
}

Result FilesStorage::getAvailableFilePath(const Object::ID& fileID, std::string& path)
{
    return run(Result::Failed, [&] {
        const std::string idText = fileID.toString();
        sd::query q(m_db);
        q << "SELECT path, state FROM Files WHERE fileID=?" << idText;
        // Both refusals below are thrown, so a missing row and an unfinished download alike end as
        // Failed, where getAvailableFile answers Invalid for the download.
        if (!q.step())
            throw notFound(idText);
        std::string rowPath;
        int state = 0;
        q >> rowPath >> state;
        if (!isAvailable(state))
            throw std::runtime_error("File's not available: " + idText);
        path = rowPath;
        return Result::Ok;
    });
}

bool FilesStorage::releaseFile(const Object::ID& fileID)
{
    return run(false, [&] {
        const std::string idText = fileID.toString();
        int state = 0;
        int usageCount = 0;
        {
            sd::query q(m_db);
            q << "SELECT state, usageCount FROM Files WHERE fileID=?" << idText;
            if (!q.step())
                throw notFound(idText);
            q >> state >> usageCount;
        }
        // State 2 is refused too, although isAvailable accepts it, so a file still being uploaded
        // keeps its row and its count.
        if (state != FileInfo::Complete)
            return false;
        // A count of 1 or lower deletes the row; a count of 3 is written back as 2.
        const bool remove = usageCount < 2;
        m_db.begin();
        sd::query q(m_db);
        if (remove)
            q << "DELETE FROM Files WHERE fileID=?" << idText;
        else
            q << "UPDATE Files SET usageCount=? WHERE fileID=?" << usageCount - 1 << idText;
        q.step();
        m_db.commit();
        return remove;
    });
}

Result FilesStorage::updateFile(const FileInfo& info)
{
    return run(Result::Rejected, [&] {
        m_db.begin();
        sd::query q(m_db);
        const std::int64_t size = info.size;
        const int state = info.state;
        const double progress = info.progress;
        // The path is not written, so info.path has no effect here; setFile is the way to change
        // it.
        q << "UPDATE Files SET size=?, hash=?, state=?, progress=? WHERE fileID=?" << size << info.hash
          << state << progress << info.fileID.toString();
        q.step();
        m_db.commit();
        return Result::Ok;
    });
}

} // namespace CQ
