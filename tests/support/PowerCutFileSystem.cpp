#include "support/PowerCutFileSystem.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sqlcipher/sqlite3.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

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

// A plain file by its device and inode. A followed file is held open, so
// its inode is not given to another file while it is followed.
using FileKey = std::pair<dev_t, ino_t>;

struct PlainFile
{
    int fd = -1; // read-only
    // The content on the disk: what the file held at its last sync, or when
    // first seen in a folder as its watch began; empty when never synced.
    std::string synced;
};

// The watched folders: by real path, the names on the disk and the file
// each leads to, and the names of their sub-folders on the disk.
struct Folders
{
    std::map<std::string, std::map<std::string, FileKey>> synced;
    std::map<std::string, std::set<std::string>> syncedSubfolders;
    std::map<FileKey, PlainFile> files;
    bool off = false;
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
    // Under g_foldersMutex, not `mutex`: fsync() notes into it from SQLite's
    // calls too, which hold `mutex`.
    Folders folders;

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

// Guards g_folders and what it points to; taken after a State's `mutex`
// where both are held. A global, as fsync() may be called on any thread
// whether an object lives or not.
std::mutex g_foldersMutex;
Folders* g_folders = nullptr;

bool readAll(int fd, std::string& content)
{
    content.clear();
    char buffer[64 * 1024];
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        content.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
}

bool writeAll(int fd, const std::string& content)
{
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t written = ::write(fd, content.data() + done, content.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

std::string realPath(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string text = resolved;
    std::free(resolved);
    return text;
}

// The path an open descriptor was opened by, as the system has it now;
// a removed file's ends with " (deleted)".
std::string pathOfDescriptor(int fd)
{
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target)
        return {};
    return std::string(target, static_cast<std::size_t>(length));
}

// A folder held open for reading its names and acting on them.
class OpenFolder
{
public:
    explicit OpenFolder(const std::string& folder)
        : m_dir(::opendir(folder.c_str()))
    {}
    ~OpenFolder()
    {
        if (m_dir)
            ::closedir(m_dir);
    }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    [[nodiscard]] bool isOpen() const { return m_dir != nullptr; }
    // The descriptor the names are relative to.
    [[nodiscard]] int at() const { return ::dirfd(m_dir); }
    // fn(name, info) for each name but "." and ".." that can be examined
    // (a link as itself).
    template <typename Fn>
    void forEachName(Fn&& fn)
    {
        ::rewinddir(m_dir);
        while (const dirent* entry = ::readdir(m_dir)) {
            const std::string name = entry->d_name;
            struct stat info
            {};
            if (name != "." && name != ".." && ::fstatat(at(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
                fn(name, info);
        }
    }

private:
    DIR* m_dir;
};

// The regular files a folder names now, each followed from now on (with
// nothing synced when it is new), and in `subfolders`, when given, the names
// of its sub-folders (replaced). Links and the rest are left out. Empty when
// the folder cannot be read.
std::map<std::string, FileKey> listFolder(Folders& folders, const std::string& folder,
                                          std::set<std::string>* subfolders = nullptr)
{
    std::map<std::string, FileKey> names;
    if (subfolders)
        subfolders->clear();
    OpenFolder dir(folder);
    if (!dir.isOpen())
        return names;
    dir.forEachName([&](const std::string& name, const struct stat& info) {
        if (subfolders && S_ISDIR(info.st_mode))
            subfolders->insert(name);
        if (!S_ISREG(info.st_mode))
            return;
        const FileKey key{info.st_dev, info.st_ino};
        if (folders.files.count(key) == 0) {
            const int fd = ::openat(dir.at(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            struct stat opened
            {};
            if (fd < 0)
                return;
            if (::fstat(fd, &opened) != 0 || FileKey{opened.st_dev, opened.st_ino} != key) {
                ::close(fd); // replaced meanwhile
                return;
            }
            folders.files[key].fd = fd;
        }
        names.emplace(name, key);
    });
    return names;
}

// The folder's names as they are now are those on the disk.
std::map<std::string, FileKey>& noteNamesSynced(Folders& folders, const std::string& folder)
{
    return folders.synced[folder] = listFolder(folders, folder, &folders.syncedSubfolders[folder]);
}

// A watch begins (again): the folder as it is now is on the disk.
void takeAsSynced(Folders& folders, const std::string& folder)
{
    for (const auto& [name, key] : noteNamesSynced(folders, folder)) {
        PlainFile& file = folders.files[key];
        if (!readAll(file.fd, file.synced))
            file.synced.clear();
    }
}

// Lets go of the files no synced name leads to and no watched folder names
// now: no later sync can bring them back.
void forgetUnreachable(Folders& folders)
{
    std::map<FileKey, bool> reachable;
    for (const auto& [folder, names] : folders.synced) {
        for (const auto& [name, key] : names)
            reachable[key] = true;
        for (const auto& [name, key] : listFolder(folders, folder))
            reachable[key] = true;
    }
    for (auto it = folders.files.begin(); it != folders.files.end();) {
        if (reachable.count(it->first) != 0) {
            ++it;
            continue;
        }
        ::close(it->second.fd);
        it = folders.files.erase(it);
    }
}

void forgetAll(Folders& folders)
{
    for (auto& [key, file] : folders.files)
        ::close(file.fd);
    folders.files.clear();
}

// Notes what a successful fsync() or fdatasync() of `fd` put on the disk.
void noteSynced(int fd)
{
    const int savedErrno = errno;
    const std::lock_guard lock(g_foldersMutex);
    if (g_folders && !g_folders->off && !g_folders->synced.empty()) {
        Folders& folders = *g_folders;
        struct stat info
        {};
        if (::fstat(fd, &info) == 0) {
            const std::string path = pathOfDescriptor(fd);
            if (S_ISDIR(info.st_mode) && folders.synced.count(path) != 0) {
                noteNamesSynced(folders, path);
                forgetUnreachable(folders);
            } else if (S_ISREG(info.st_mode)) {
                const FileKey key{info.st_dev, info.st_ino};
                auto file = folders.files.find(key);
                const std::size_t slash = path.rfind('/');
                if (file == folders.files.end() && slash != std::string::npos &&
                    folders.synced.count(path.substr(0, slash)) != 0) {
                    // New since its folder was last listed; read through a
                    // descriptor of our own, whatever `fd` was opened for.
                    const int own =
                        ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
                    if (own >= 0)
                        file = folders.files.emplace(key, PlainFile{own, {}}).first;
                }
                if (file != folders.files.end() && !readAll(file->second.fd, file->second.synced))
                    file->second.synced.clear();
            }
        }
    }
    errno = savedErrno;
}

// Puts a watched folder back to its synced names and content; everything
// else in it goes, a sub-folder made since with all it holds. False when it
// could not.
bool putBackFolder(const std::string& folder, const std::map<std::string, FileKey>& names,
                   const std::set<std::string>& subfolders, const std::map<FileKey, PlainFile>& files)
{
    OpenFolder dir(folder);
    if (!dir.isOpen())
        return false;
    bool ok = true;
    std::vector<std::string> present;
    std::vector<std::string> madeSince;
    dir.forEachName([&](const std::string& name, const struct stat& info) {
        if (!S_ISDIR(info.st_mode))
            present.push_back(name);
        else if (subfolders.count(name) == 0)
            madeSince.push_back(name);
    });
    for (const std::string& name : present)
        ok = ::unlinkat(dir.at(), name.c_str(), 0) == 0 && ok;
    for (const std::string& name : madeSince) {
        std::error_code error;
        std::filesystem::remove_all(folder + "/" + name, error);
        ok = !error && ok;
    }
    for (const auto& [name, key] : names) {
        const int fd =
            ::openat(dir.at(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            ok = false;
            continue;
        }
        const auto file = files.find(key);
        ok = (file == files.end() || writeAll(fd, file->second.synced)) && ok;
        ok = ::close(fd) == 0 && ok;
    }
    return ok;
}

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
    const std::lock_guard lock(g_foldersMutex);
    g_folders = &s.folders;
}

PowerCutFileSystem::~PowerCutFileSystem()
{
    sqlite3_vfs_unregister(&m_state->vfs);
    g_state = nullptr;
    const std::lock_guard lock(g_foldersMutex);
    g_folders = nullptr;
    forgetAll(m_state->folders);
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

    const std::lock_guard folderLock(g_foldersMutex);
    Folders& folders = m_state->folders;
    forgetAll(folders);
    for (auto& [folder, names] : folders.synced)
        takeAsSynced(folders, folder);
}

void PowerCutFileSystem::watchFolder(const std::string& folder)
{
    const std::string path = realPath(folder);
    struct stat info
    {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw std::invalid_argument("no folder to watch: " + folder);
    const std::lock_guard lock(g_foldersMutex);
    takeAsSynced(m_state->folders, path);
    forgetUnreachable(m_state->folders);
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
    const std::lock_guard folderLock(g_foldersMutex);
    m_state->folders.off = true;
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

    const std::lock_guard folderLock(g_foldersMutex);
    Folders& folders = m_state->folders;
    for (const auto& [folder, names] : folders.synced)
        ok = putBackFolder(folder, names, folders.syncedSubfolders[folder], folders.files) && ok;
    // What is there now is what the disk holds.
    forgetAll(folders);
    for (auto& [folder, names] : folders.synced)
        takeAsSynced(folders, folder);
    folders.off = false;
    return ok;
}

} // namespace CQ::Test

// The system's syncs, for every program this file is linked into: each goes
// to the system as it is, and one that succeeds is noted for the watched
// folders. SQLite's own syncs come here too.
extern "C" int fsync(int fd)
{
    const auto rc = static_cast<int>(::syscall(SYS_fsync, fd));
    if (rc == 0)
        CQ::Test::noteSynced(fd);
    return rc;
}

extern "C" int fdatasync(int fd)
{
    const auto rc = static_cast<int>(::syscall(SYS_fdatasync, fd));
    if (rc == 0)
        CQ::Test::noteSynced(fd);
    return rc;
}
