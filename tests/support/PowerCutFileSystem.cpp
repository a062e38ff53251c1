#include "support/PowerCutFileSystem.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sqlcipher/sqlite3.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace CQ::Test {

namespace {

constexpr sqlite3_int64 kBlock = 512;

// What one file (by path) holds that a power cut can still take.
struct FileRecord
{
    // The content each block had at the last sync, for the blocks written
    // or cut off since; by block index.
    std::map<sqlite3_int64, std::string> before;
    sqlite3_int64 syncedSize = 0;
    int openHandles = 0;
};

// One open file: ours in front, the earlier file system's behind it (in
// the same allocation, right after this struct).
struct File
{
    sqlite3_file base;
    sqlite3_file* real;
    std::string* path; // null for a file we do not follow
};

} // namespace

struct PowerCutFileSystem::State
{
    mutable std::mutex mutex;
    sqlite3_vfs* below = nullptr;
    sqlite3_vfs vfs{};
    sqlite3_io_methods methods{};
    std::map<std::string, FileRecord> files;
    bool off = false;
    Choice keeps;

    // Notes the content of the blocks [offset, offset + amount) hold now,
    // for those not noted since the last sync. The caller holds the mutex.
    void noteBefore(File& file, sqlite3_int64 offset, sqlite3_int64 amount)
    {
        FileRecord& record = files[*file.path];
        for (sqlite3_int64 block = offset / kBlock; block * kBlock < offset + amount; ++block) {
            if (record.before.count(block) != 0)
                continue;
            std::string content(static_cast<std::size_t>(kBlock), '\0');
            // A block past the end reads short, filled with zeros: the
            // size put back at restore cuts it off again.
            const int rc = file.real->pMethods->xRead(file.real, content.data(), static_cast<int>(kBlock),
                                                      block * kBlock);
            if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ)
                throw std::runtime_error("a block could not be read before its write");
            record.before.emplace(block, std::move(content));
        }
    }

    void synced(File& file)
    {
        FileRecord& record = files[*file.path];
        record.before.clear();
        sqlite3_int64 size = 0;
        if (file.real->pMethods->xFileSize(file.real, &size) == SQLITE_OK)
            record.syncedSize = size;
    }
};

namespace {

PowerCutFileSystem::State* g_state = nullptr;

File& fileOf(sqlite3_file* file)
{
    return *reinterpret_cast<File*>(file);
}

int fileClose(sqlite3_file* f)
{
    File& file = fileOf(f);
    const int rc = file.real->pMethods->xClose(file.real);
    const std::lock_guard lock(g_state->mutex);
    if (file.path) {
        --g_state->files[*file.path].openHandles;
        delete file.path;
        file.path = nullptr;
    }
    return rc;
}

int fileRead(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset)
{
    File& file = fileOf(f);
    return file.real->pMethods->xRead(file.real, buffer, amount, offset);
}

int fileWrite(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset)
{
    File& file = fileOf(f);
    const std::lock_guard lock(g_state->mutex);
    if (g_state->off)
        return SQLITE_OK;
    if (file.path) {
        try {
            g_state->noteBefore(file, offset, amount);
        } catch (const std::exception&) {
            return SQLITE_IOERR_WRITE;
        }
    }
    return file.real->pMethods->xWrite(file.real, buffer, amount, offset);
}

int fileTruncate(sqlite3_file* f, sqlite3_int64 size)
{
    File& file = fileOf(f);
    const std::lock_guard lock(g_state->mutex);
    if (g_state->off)
        return SQLITE_OK;
    if (file.path) {
        sqlite3_int64 current = 0;
        if (file.real->pMethods->xFileSize(file.real, &current) != SQLITE_OK)
            return SQLITE_IOERR_TRUNCATE;
        try {
            if (current > size)
                g_state->noteBefore(file, size, current - size);
        } catch (const std::exception&) {
            return SQLITE_IOERR_TRUNCATE;
        }
    }
    return file.real->pMethods->xTruncate(file.real, size);
}

int fileSync(sqlite3_file* f, int flags)
{
    File& file = fileOf(f);
    const std::lock_guard lock(g_state->mutex);
    if (g_state->off)
        return SQLITE_OK;
    const int rc = file.real->pMethods->xSync(file.real, flags);
    if (rc == SQLITE_OK && file.path)
        g_state->synced(file);
    return rc;
}

int fileSize(sqlite3_file* f, sqlite3_int64* size)
{
    File& file = fileOf(f);
    return file.real->pMethods->xFileSize(file.real, size);
}

int fileLock(sqlite3_file* f, int level)
{
    File& file = fileOf(f);
    return file.real->pMethods->xLock(file.real, level);
}

int fileUnlock(sqlite3_file* f, int level)
{
    File& file = fileOf(f);
    return file.real->pMethods->xUnlock(file.real, level);
}

int fileCheckReservedLock(sqlite3_file* f, int* reserved)
{
    File& file = fileOf(f);
    return file.real->pMethods->xCheckReservedLock(file.real, reserved);
}

int fileControl(sqlite3_file* f, int op, void* argument)
{
    File& file = fileOf(f);
    return file.real->pMethods->xFileControl(file.real, op, argument);
}

int fileSectorSize(sqlite3_file* f)
{
    File& file = fileOf(f);
    return file.real->pMethods->xSectorSize(file.real);
}

int fileDeviceCharacteristics(sqlite3_file* f)
{
    File& file = fileOf(f);
    return file.real->pMethods->xDeviceCharacteristics(file.real);
}

// The shared-memory index lives in memory (a mapped -shm file): it is not
// followed, and a power cut takes all of it.
int fileShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** memory)
{
    File& file = fileOf(f);
    return file.real->pMethods->xShmMap(file.real, region, size, extend, memory);
}

int fileShmLock(sqlite3_file* f, int offset, int n, int flags)
{
    File& file = fileOf(f);
    return file.real->pMethods->xShmLock(file.real, offset, n, flags);
}

void fileShmBarrier(sqlite3_file* f)
{
    File& file = fileOf(f);
    file.real->pMethods->xShmBarrier(file.real);
}

int fileShmUnmap(sqlite3_file* f, int deleteFlag)
{
    File& file = fileOf(f);
    return file.real->pMethods->xShmUnmap(file.real, deleteFlag);
}

int vfsOpen(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags)
{
    File& file = fileOf(f);
    file.base.pMethods = nullptr;
    file.real = reinterpret_cast<sqlite3_file*>(&file + 1);
    file.path = nullptr;
    sqlite3_vfs* below = g_state->below;
    {
        const std::lock_guard lock(g_state->mutex);
        if (g_state->off)
            return SQLITE_CANTOPEN;
    }
    const int rc = below->xOpen(below, name, file.real, flags, outFlags);
    if (rc != SQLITE_OK)
        return rc;
    file.base.pMethods = &g_state->methods;
    const bool followed =
        name != nullptr && (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL)) != 0;
    if (followed) {
        const std::lock_guard lock(g_state->mutex);
        auto [record, added] = g_state->files.try_emplace(name);
        if (added) {
            // Whatever the file holds when first seen is on the disk.
            sqlite3_int64 size = 0;
            if (file.real->pMethods->xFileSize(file.real, &size) == SQLITE_OK)
                record->second.syncedSize = size;
        }
        ++record->second.openHandles;
        file.path = new std::string(name);
    }
    return SQLITE_OK;
}

int vfsDelete(sqlite3_vfs*, const char* name, int syncDir)
{
    const std::lock_guard lock(g_state->mutex);
    if (g_state->off)
        return SQLITE_OK;
    const int rc = g_state->below->xDelete(g_state->below, name, syncDir);
    if (rc == SQLITE_OK || rc == SQLITE_IOERR_DELETE_NOENT) {
        const auto it = g_state->files.find(name);
        if (it != g_state->files.end() && it->second.openHandles == 0)
            g_state->files.erase(it);
    }
    return rc;
}

int vfsAccess(sqlite3_vfs*, const char* name, int flags, int* result)
{
    return g_state->below->xAccess(g_state->below, name, flags, result);
}

int vfsFullPathname(sqlite3_vfs*, const char* name, int size, char* out)
{
    return g_state->below->xFullPathname(g_state->below, name, size, out);
}

void* vfsDlOpen(sqlite3_vfs*, const char* name)
{
    return g_state->below->xDlOpen(g_state->below, name);
}

void vfsDlError(sqlite3_vfs*, int size, char* message)
{
    g_state->below->xDlError(g_state->below, size, message);
}

void (*vfsDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void)
{
    return g_state->below->xDlSym(g_state->below, handle, symbol);
}

void vfsDlClose(sqlite3_vfs*, void* handle)
{
    g_state->below->xDlClose(g_state->below, handle);
}

int vfsRandomness(sqlite3_vfs*, int size, char* out)
{
    return g_state->below->xRandomness(g_state->below, size, out);
}

int vfsSleep(sqlite3_vfs*, int microseconds)
{
    return g_state->below->xSleep(g_state->below, microseconds);
}

int vfsCurrentTime(sqlite3_vfs*, double* now)
{
    return g_state->below->xCurrentTime(g_state->below, now);
}

int vfsGetLastError(sqlite3_vfs*, int size, char* out)
{
    return g_state->below->xGetLastError(g_state->below, size, out);
}

int vfsCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* now)
{
    return g_state->below->xCurrentTimeInt64(g_state->below, now);
}

// Puts one file back as the power cut leaves it. False when it could not.
bool putBack(const std::string& path, const FileRecord& record, bool keep)
{
    std::string shm = path + "-shm";
    ::unlink(shm.c_str());
    if (keep)
        return true;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return record.before.empty();
    bool ok = true;
    for (const auto& [block, content] : record.before) {
        const auto written = ::pwrite(fd, content.data(), content.size(), static_cast<off_t>(block * kBlock));
        ok = ok && written == static_cast<ssize_t>(content.size());
    }
    ok = ok && ::ftruncate(fd, static_cast<off_t>(record.syncedSize)) == 0;
    ::close(fd);
    return ok;
}

} // namespace

PowerCutFileSystem::PowerCutFileSystem()
    : m_state(std::make_unique<State>())
{
    if (g_state)
        throw std::logic_error("one power-cut file system at a time");
    sqlite3_initialize();
    State& s = *m_state;
    s.below = sqlite3_vfs_find(nullptr);
    if (!s.below)
        throw std::runtime_error("no default file system to go over");

    s.methods.iVersion = 2; // no memory-mapped reads: every read comes here
    s.methods.xClose = fileClose;
    s.methods.xRead = fileRead;
    s.methods.xWrite = fileWrite;
    s.methods.xTruncate = fileTruncate;
    s.methods.xSync = fileSync;
    s.methods.xFileSize = fileSize;
    s.methods.xLock = fileLock;
    s.methods.xUnlock = fileUnlock;
    s.methods.xCheckReservedLock = fileCheckReservedLock;
    s.methods.xFileControl = fileControl;
    s.methods.xSectorSize = fileSectorSize;
    s.methods.xDeviceCharacteristics = fileDeviceCharacteristics;
    s.methods.xShmMap = fileShmMap;
    s.methods.xShmLock = fileShmLock;
    s.methods.xShmBarrier = fileShmBarrier;
    s.methods.xShmUnmap = fileShmUnmap;

    s.vfs.iVersion = 2;
    s.vfs.szOsFile = static_cast<int>(sizeof(File)) + s.below->szOsFile;
    s.vfs.mxPathname = s.below->mxPathname;
    s.vfs.zName = "power-cut";
    s.vfs.pAppData = &s;
    s.vfs.xOpen = vfsOpen;
    s.vfs.xDelete = vfsDelete;
    s.vfs.xAccess = vfsAccess;
    s.vfs.xFullPathname = vfsFullPathname;
    s.vfs.xDlOpen = vfsDlOpen;
    s.vfs.xDlError = vfsDlError;
    s.vfs.xDlSym = vfsDlSym;
    s.vfs.xDlClose = vfsDlClose;
    s.vfs.xRandomness = vfsRandomness;
    s.vfs.xSleep = vfsSleep;
    s.vfs.xCurrentTime = vfsCurrentTime;
    s.vfs.xGetLastError = vfsGetLastError;
    s.vfs.xCurrentTimeInt64 = vfsCurrentTimeInt64;

    g_state = &s;
    if (sqlite3_vfs_register(&s.vfs, 1) != SQLITE_OK) {
        g_state = nullptr;
        throw std::runtime_error("the power-cut file system could not be registered");
    }
}

PowerCutFileSystem::~PowerCutFileSystem()
{
    sqlite3_vfs_unregister(&m_state->vfs);
    g_state = nullptr;
}

void PowerCutFileSystem::writeBack()
{
    const std::lock_guard lock(m_state->mutex);
    for (auto& [path, record] : m_state->files) {
        record.before.clear();
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        const off_t size = ::lseek(fd, 0, SEEK_END);
        ::close(fd);
        if (size >= 0)
            record.syncedSize = size;
    }
}

std::size_t PowerCutFileSystem::unsyncedBytes(const std::string& path) const
{
    const std::lock_guard lock(m_state->mutex);
    const auto it = m_state->files.find(path);
    return it == m_state->files.end() ? 0 : it->second.before.size() * static_cast<std::size_t>(kBlock);
}

void PowerCutFileSystem::cutPower(Choice keeps)
{
    const std::lock_guard lock(m_state->mutex);
    m_state->off = true;
    m_state->keeps = std::move(keeps);
}

bool PowerCutFileSystem::restorePower()
{
    const std::lock_guard lock(m_state->mutex);
    for (const auto& [path, record] : m_state->files)
        if (record.openHandles != 0)
            return false;
    bool ok = true;
    for (const auto& [path, record] : m_state->files) {
        const bool keep = m_state->keeps && m_state->keeps(path) == Keeps::Everything;
        ok = putBack(path, record, keep) && ok;
    }
    m_state->files.clear();
    m_state->keeps = {};
    m_state->off = false;
    return ok;
}

} // namespace CQ::Test
