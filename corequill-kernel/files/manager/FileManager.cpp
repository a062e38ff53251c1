#include "files/manager/FileManager.h"

#include "files/HttpFileTransfer.h"
#include "foundation/Crypto.h"
#include "foundation/FileDescriptor.h"
#include "foundation/FileSystem.h"
#include "foundation/Result.h"
#include "records/KernelEvents.h"
#include "session/SessionImpl.h"
#include "storage/FileInfo.h"
#include "storage/FilesStorage.h"
#include "storage/Storage.h"
#include "sync/ProtoEventer.h"
#include "xopenssl.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace CQ {

namespace {

constexpr const char* PartSuffix = ".part";
constexpr const char* NewSuffix = ".new";
constexpr const char* CopySuffix = ".copy-";
// How often getFilePath() starts again when the encrypted file was replaced
// while it made a copy.
constexpr int CopyAttempts = 3;
constexpr mode_t PrivateFileMode = 0600;

constexpr int code(Result result) noexcept
{
    return toInt(result);
}

// A stdio stream over a descriptor it takes over; closed on every path.
// close() reports whether the buffered bytes reached the file.
class Stream
{
public:
    Stream(FileDescriptor& fd, const char* mode) noexcept
        : m_file(fd.valid() ? ::fdopen(fd.get(), mode) : nullptr)
    {
        if (m_file)
            static_cast<void>(fd.release()); // the stream owns it now
    }
    ~Stream()
    {
        if (m_file)
            std::fclose(m_file);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    [[nodiscard]] std::FILE* get() const noexcept { return m_file; }
    bool close() noexcept
    {
        const bool flushed = std::fflush(m_file) == 0 && !std::ferror(m_file);
        const bool closed = std::fclose(m_file) == 0;
        m_file = nullptr;
        return flushed && closed;
    }

private:
    std::FILE* m_file;
};

// The row's path names one file inside the files folder: no folder part, no
// way out of it.
bool isSingleName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool isPrivateFolder(int fd)
{
    struct stat info
    {};
    return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// Opens an existing private folder without following a link at its last
// component.
FileDescriptor openPrivateFolder(int at, const std::string& path)
{
    FileDescriptor folder(::openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.valid() && !isPrivateFolder(folder.get()))
        return FileDescriptor();
    return folder;
}

// The work folder's "plain" folder, held open once checked, so every step
// below acts on the folder that was checked, whatever happens to its path.
// Usable only when the work folder is an absolute path to a folder (not a
// link) of this user without group or other permissions, and "plain" in it
// is one too.
class PlainFolder
{
public:
    // `create`: make "plain" (0700) when it is missing.
    PlainFolder(std::string workFolder, bool create)
    {
        while (workFolder.size() > 1 && workFolder.back() == '/')
            workFolder.pop_back(); // a final "/" would follow a link
        if (workFolder.empty() || workFolder.front() != '/')
            return;
        const FileDescriptor work = openPrivateFolder(AT_FDCWD, workFolder);
        if (!work.valid())
            return;
        FileDescriptor plain = openPrivateFolder(work.get(), FileManager::PlainFolderName);
        if (!plain.valid() && create && ::mkdirat(work.get(), FileManager::PlainFolderName, 0700) == 0)
            plain = openPrivateFolder(work.get(), FileManager::PlainFolderName);
        if (!plain.valid())
            return;
        m_fd = std::move(plain);
        m_path = (workFolder == "/" ? std::string() : workFolder) + "/" + FileManager::PlainFolderName + "/";
    }
    PlainFolder(const PlainFolder&) = delete;
    PlainFolder& operator=(const PlainFolder&) = delete;

    [[nodiscard]] bool valid() const noexcept { return m_fd.valid(); }
    [[nodiscard]] int fd() const noexcept { return m_fd.get(); }
    [[nodiscard]] std::string pathOf(const std::string& name) const { return m_path + name; }

    // A regular, non-empty file of that name (links do not count).
    [[nodiscard]] bool holdsCopy(const std::string& name) const
    {
        struct stat info
        {};
        return ::fstatat(m_fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISREG(info.st_mode) && info.st_size > 0;
    }

    void remove(const std::string& name) const { ::unlinkat(m_fd.get(), name.c_str(), 0); }

    // Deletes everything inside the folder; links are removed, never followed.
    void empty() const { emptyFolder(m_fd.get()); }

private:
    static void emptyFolder(int folder)
    {
        FileDescriptor listed(::dup(folder));
        if (!listed.valid())
            return;
        DIR* dir = ::fdopendir(listed.get());
        if (!dir)
            return;
        static_cast<void>(listed.release()); // closedir closes it
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
        for (const std::string& name : names) {
            struct stat info
            {};
            if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (!S_ISDIR(info.st_mode)) {
                ::unlinkat(folder, name.c_str(), 0);
                continue;
            }
            const FileDescriptor inner(
                ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (inner.valid())
                emptyFolder(inner.get());
            ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
        }
    }

    FileDescriptor m_fd;
    std::string m_path;
};

// Decrypts the open encrypted file into a new file of its own in "plain"
// and, when that succeeds completely, renames it to `name`. Anything short
// of that leaves no file behind.
bool makePlainCopy(const PlainFolder& plain, const FileDescriptor& encrypted, const std::string& key,
                   const std::string& name, const FileCipherCancelFlag* cancel)
{
    static std::atomic<unsigned long long> counter{0};
    std::string temporary;
    FileDescriptor output;
    for (int attempt = 0; attempt < 100 && !output.valid(); ++attempt) {
        temporary = name + CopySuffix + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        output =
            FileDescriptor(::openat(plain.fd(), temporary.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, PrivateFileMode));
        if (!output.valid() && errno != EEXIST)
            return false;
    }
    if (!output.valid())
        return false;
    // Exactly 0600, whatever the umask.
    bool done = ::fchmod(output.get(), PrivateFileMode) == 0;

    FileDescriptor input(::dup(encrypted.get()));
    if (done && input.valid() && ::lseek(input.get(), 0, SEEK_SET) == 0) {
        Stream in(input, "rb");
        Stream out(output, "wb");
        done =
            in.get() && out.get() && xopenssl_decrypt_file(in.get(), key, out.get(), cancel) == FileCipherOk;
        done = out.get() && out.close() && done;
    } else {
        done = false;
    }
    done = done && ::renameat(plain.fd(), temporary.c_str(), plain.fd(), name.c_str()) == 0;
    if (!done)
        ::unlinkat(plain.fd(), temporary.c_str(), 0);
    return done;
}

// The files storage while the storage is open.
std::shared_ptr<FilesStorage> openFilesStorage()
{
    const auto storage = Storage::getInstance();
    return storage->isOpen() ? storage->filesStorage() : nullptr;
}

std::string workFolder()
{
    return SessionImpl::getInstance()->config().workFolder;
}

// Removes the plain copy of a file whose encrypted file was replaced or
// deleted. Nothing is touched in a work folder that is not safe.
void dropPlainCopy(const std::string& name)
{
    const PlainFolder plain(workFolder(), false);
    if (plain.valid())
        plain.remove(name);
}

// Creates the file as a private file of this user unless it exists; never
// through a link. False when it is not a regular file afterwards.
bool preparePrivateFile(const std::string& path)
{
    const FileDescriptor file(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, PrivateFileMode));
    struct stat info
    {};
    return file.valid() && ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::fchmod(file.get(), PrivateFileMode) == 0;
}

bool isNonEmptyFile(const std::string& path)
{
    struct stat info
    {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

// The fraction of a file reached after a failed transfer: the earlier
// fraction plus the part of the rest this transfer covered.
float fractionReached(double earlier, double total, double done)
{
    if (total <= 0 || done <= 0)
        return static_cast<float>(earlier);
    const double reached = 1.0 - (1.0 - earlier) * (1.0 - std::min(done, total) / total);
    return static_cast<float>(std::clamp(reached, 0.0, 1.0));
}

} // namespace

class FileManager::FileLock
{
public:
    FileLock(FileManager& owner, const Object::ID& fileID)
        : m_owner(owner)
        , m_fileID(fileID)
    {
        {
            const std::lock_guard lock(m_owner.m_lockTableMutex);
            m_entry = &m_owner.m_fileLocks[fileID];
            ++m_entry->users;
        }
        m_entry->mutex.lock();
    }
    ~FileLock()
    {
        m_entry->mutex.unlock();
        const std::lock_guard lock(m_owner.m_lockTableMutex);
        if (--m_entry->users == 0)
            m_owner.m_fileLocks.erase(m_fileID);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    FileManager& m_owner;
    Object::ID m_fileID;
    FileLockEntry* m_entry = nullptr;
};

FileManager::FileManager() = default;

FileManager::~FileManager()
{
    m_ready = 0;
}

void FileManager::setRootPath(const std::string& dataFolder)
{
    std::string root;
    if (!dataFolder.empty()) {
        // Taken from the current folder now: a later change of it must not
        // move the files.
        std::error_code error;
        const std::string folder = std::filesystem::absolute(dataFolder, error).lexically_normal().string();
        if (!error && FileSystem::isFolderWritable(folder)) {
            root = FileSystem::appendFolder(folder, FilesFolderName);
            if (!FileSystem::folderExists(root))
                FileSystem::createFolder(root);
            if (!FileSystem::isFolderWritable(root))
                root.clear();
        }
    }
    if (root.empty()) {
        // Keeping the previous root would let the next caller reach the
        // previous user's files.
        forgetRoot();
        return;
    }
    const std::lock_guard lock(m_mutex);
    m_rootPath = root;
    m_failures.clear();
    m_ready = 1;
}

// The ready flag and the root under one lock, so a reader never pairs a root
// with another call's flag.
std::string FileManager::rootPath() const
{
    const std::lock_guard lock(m_mutex);
    return m_ready.load() != 0 ? m_rootPath : std::string();
}

void FileManager::forgetRoot()
{
    const std::lock_guard lock(m_mutex);
    m_ready = 0;
    m_rootPath.clear();
    m_failures.clear();
}

void FileManager::noteOutcome(const Object::ID& fileID, const std::string& reason)
{
    const std::lock_guard lock(m_mutex);
    if (reason.empty())
        m_failures.erase(fileID);
    else
        m_failures[fileID] = Failure{++m_failureOrder, reason};
}

std::string FileManager::lastFailure() const
{
    const std::lock_guard lock(m_mutex);
    const Failure* latest = nullptr;
    for (const auto& [fileID, failure] : m_failures) {
        if (!latest || failure.order > latest->order)
            latest = &failure;
    }
    return latest ? latest->reason : std::string();
}

std::string FileManager::lastFailure(const std::vector<Object::ID>& fileIDs) const
{
    const std::lock_guard lock(m_mutex);
    const Failure* latest = nullptr;
    for (const Object::ID& fileID : fileIDs) {
        const auto found = m_failures.find(fileID);
        if (found != m_failures.end() && (!latest || found->second.order > latest->order))
            latest = &found->second;
    }
    return latest ? latest->reason : std::string();
}

void FileManager::reset()
{
    forgetRoot();
}

int FileManager::addFile(const Object::ID& fileID, const std::string& sourcePath, const std::string& key)
{
    try {
        const std::string root = rootPath();
        const auto files = openFilesStorage();
        if (root.empty() || !files)
            return code(Result::NotReady);
        if (fileID.isZero())
            return code(Result::Invalid);

        FileDescriptor source(::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat sourceInfo
        {};
        if (!source.valid() || ::fstat(source.get(), &sourceInfo) != 0 || !S_ISREG(sourceInfo.st_mode) ||
            sourceInfo.st_size <= 0)
            return code(Result::Unavailable);

        const FileLock lock(*this, fileID);
        const std::string name = fileID.toString();
        const std::string target = root + name;
        const std::string fresh = target + NewSuffix;

        // The new file is written beside the old one and replaces it only
        // when whole and on disk, before the row says so: a failure leaves
        // the earlier file and row as they were, and a power cut never
        // leaves a row without its file.
        std::string hash;
        bool encrypted = false;
        {
            FileDescriptor output(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                                         PrivateFileMode));
            if (output.valid() && ::fchmod(output.get(), PrivateFileMode) == 0) {
                Stream in(source, "rb");
                Stream out(output, "wb");
                encrypted = in.get() && out.get() &&
                            xopenssl_encrypt_file(in.get(), key, out.get(), hash, &m_ready) == FileCipherOk;
                encrypted = out.get() && out.close() && encrypted;
            }
        }
        if (!encrypted || !FileSystem::renameFileDurably(fresh, target)) {
            ::unlink(fresh.c_str());
            return code(Result::Unavailable);
        }
        dropPlainCopy(name);

        FileInfo row;
        row.fileID = fileID;
        row.path = name;
        row.hash = hash;
        row.state = FileInfo::Complete;
        row.progress = 1.0f;
        // The size once everything is flushed.
        row.size = static_cast<std::int64_t>(FileSystem::fileSize(target));
        return code(files->setFile(row));
    } catch (...) {
        return code(Result::Unavailable);
    }
}

int FileManager::addFile(const std::string& sourcePath, const std::string& key, Object::ID& fileID)
{
    try {
        const Object::ID fresh = Object::ID::generate();
        const int result = addFile(fresh, sourcePath, key);
        if (result == code(Result::Ok))
            fileID = fresh;
        return result;
    } catch (...) {
        return code(Result::Unavailable);
    }
}

std::string FileManager::getFilePath(const Object::ID& fileID, const std::string& key)
{
    try {
        for (int attempt = 0; attempt < CopyAttempts; ++attempt) {
            const std::string root = rootPath();
            if (root.empty() || fileID.isZero())
                return {};
            const auto files = openFilesStorage();
            std::string name;
            if (!files || files->getAvailableFilePath(fileID, name) != Result::Ok || !isSingleName(name))
                return {};

            const PlainFolder plain(workFolder(), true);
            if (!plain.valid())
                return {};
            if (plain.holdsCopy(name))
                return plain.pathOf(name);
            if (key.empty())
                return {};

            const std::string encryptedPath = root + name;
            const FileDescriptor encrypted(::open(encryptedPath.c_str(), O_RDONLY | O_CLOEXEC));
            struct stat before
            {};
            if (!encrypted.valid() || ::fstat(encrypted.get(), &before) != 0 ||
                !makePlainCopy(plain, encrypted, key, name, &m_ready))
                return {};

            // Whoever replaces or deletes an encrypted file removes its plain
            // copy afterwards. When that happened while this copy was made,
            // the copy may be of the earlier file and goes again.
            struct stat now
            {};
            if (::stat(encryptedPath.c_str(), &now) == 0 && now.st_dev == before.st_dev &&
                now.st_ino == before.st_ino)
                return plain.pathOf(name);
            plain.remove(name);
        }
    } catch (...) {
    }
    return {};
}

void FileManager::removeDecryptedCopy(const Object::ID& fileID)
{
    try {
        if (rootPath().empty() || fileID.isZero())
            return;
        const auto files = openFilesStorage();
        std::string name;
        if (files && files->getAvailableFilePath(fileID, name) == Result::Ok && isSingleName(name))
            dropPlainCopy(name);
    } catch (...) {
    }
}

void FileManager::removeDecryptedCopies()
{
    try {
        const PlainFolder plain(workFolder(), false);
        if (plain.valid())
            plain.empty();
    } catch (...) {
    }
}

FileManager::LocalCopy FileManager::localCopy(const Object::ID& fileID)
{
    try {
        if (fileID.isZero())
            return LocalCopy::Absent;
        const std::string root = rootPath();
        const auto files = openFilesStorage();
        if (root.empty() || !files)
            return LocalCopy::Unknown;
        FileInfo info;
        bool found = false;
        if (files->findFile(fileID, info, found) != Result::Ok)
            return LocalCopy::Unknown;
        if (!found || info.state == FileInfo::DownloadIncomplete || !isSingleName(info.path))
            return LocalCopy::Absent;
        const std::string path = root + info.path;
        return isNonEmptyFile(path) && ::access(path.c_str(), R_OK) == 0 ? LocalCopy::Here
                                                                         : LocalCopy::Absent;
    } catch (...) {
        return LocalCopy::Unknown;
    }
}

bool FileManager::isFileAvailable(const Object::ID& fileID)
{
    return localCopy(fileID) == LocalCopy::Here;
}

void FileManager::releaseFile(const Object::ID& fileID)
{
    try {
        const std::string root = rootPath();
        if (root.empty() || fileID.isZero())
            return;
        const auto files = openFilesStorage();
        if (!files)
            return;
        const FileLock lock(*this, fileID);
        std::string name;
        if (files->getAvailableFilePath(fileID, name) != Result::Ok || !files->releaseFile(fileID) ||
            !isSingleName(name))
            return;
        ::unlink((root + name).c_str());
        dropPlainCopy(name);
        noteOutcome(fileID, {});
    } catch (...) {
    }
}

void FileManager::noteHeldByServer(const Object::ID& fileID)
{
    try {
        auto files = openFilesStorage();
        if (fileID.isZero() || !files)
            return;
        const FileLock lock(*this, fileID);
        FileInfo row;
        if (files->getAvailableFile(fileID, row) != Result::Ok || row.state != FileInfo::UploadIncomplete)
            return;
        row.state = FileInfo::Complete;
        row.progress = 1.0f;
        (void)files->updateFile(row);
    } catch (...) {
        // The row stays as it was: the next check asks again.
    }
}

int FileManager::uploadFile(const Object::ID& fileID, const std::string& url, Progress progress)
{
    try {
        const std::string root = rootPath();
        if (root.empty())
            return code(Result::NotReady);
        if (fileID.isZero())
            return code(Result::Invalid);
        auto files = openFilesStorage();
        if (!files)
            return code(Result::NotReady);

        const FileLock lock(*this, fileID);
        FileInfo row;
        switch (files->getAvailableFile(fileID, row)) {
        case Result::Ok:
            break;
        case Result::Invalid:
            return code(Result::Invalid);
        default:
            return code(Result::Failed);
        }
        if (!isSingleName(row.path))
            return code(Result::Invalid);
        const auto pump = ProtoEventer::getInstance();
        if (pump->isStopping())
            return code(Result::Rejected);

        // An earlier incomplete upload counts towards the fraction, though
        // the whole file is sent again.
        const bool continues = row.state == FileInfo::UploadIncomplete && row.progress > 0.0f &&
                               row.progress < 1.0f &&
                               static_cast<double>(row.size) * static_cast<double>(row.progress) >= 1.0;
        const double earlier = continues ? row.progress : 0.0;

        HttpFileTransfer transfer(Curl::CaCertificates{SessionImpl::getInstance()->caBundle(), {}});
        const bool uploaded = transfer.upload(root + row.path, url, row.hash,
                                              reporter(EventKind::FileUploadProgress, fileID, progress));

        if (uploaded) {
            noteOutcome(fileID, {});
            row.state = FileInfo::Complete;
            row.progress = 1.0f;
        } else {
            row.state = FileInfo::UploadIncomplete;
            row.progress = fractionReached(earlier, transfer.lastTotal(), transfer.lastNow());
        }
        files = openFilesStorage();
        if (files)
            (void)files->updateFile(row);

        if (pump->isStopping())
            return code(Result::Rejected);
        if (!uploaded) {
            noteOutcome(fileID, transfer.lastFailure());
            notify(EventKind::FileUploadFailed, fileID);
            return code(Result::Rejected);
        }
        notify(EventKind::FileUploaded, fileID);
        return code(Result::Ok);
    } catch (...) {
        return code(Result::Rejected);
    }
}

std::string FileManager::downloadFile(const Object::ID& fileID, const std::string& url, Progress progress)
{
    long ignored = 0;
    return downloadFile(fileID, url, std::move(progress), ignored);
}

std::string FileManager::downloadFile(const Object::ID& fileID, const std::string& url, Progress progress,
                                      long& httpStatus)
{
    httpStatus = 0;
    try {
        const std::string root = rootPath();
        const auto pump = ProtoEventer::getInstance();
        if (root.empty() || fileID.isZero() || pump->isStopping() || !openFilesStorage())
            return {};

        const FileLock lock(*this, fileID);
        // A copy held here whole is replaced only by a whole download: a
        // failed one leaves it as it is.
        const bool held = localCopy(fileID) == LocalCopy::Here;
        const Curl::CaCertificates ca{SessionImpl::getInstance()->caBundle(), {}};
        const std::string name = fileID.toString();
        const std::string target = root + name;
        const std::string part = target + PartSuffix;

        auto files = openFilesStorage();
        if (!files)
            return {};
        FileInfo row;
        const bool hasRow = files->getFile(fileID, row) == Result::Ok;
        if (!hasRow) {
            row = FileInfo();
            row.fileID = fileID;
        }
        bool resume = hasRow && row.state == FileInfo::DownloadIncomplete && row.progress > 0.0f &&
                      row.progress < 1.0f && isNonEmptyFile(part);

        const Progress report = reporter(EventKind::FileDownloadProgress, fileID, progress);
        struct Attempt
        {
            bool done = false;
            double total = 0;
            double now = 0;
            long status = 0;
            std::string failure = HttpFileTransfer::LocalWriteFailure;
        };
        const auto fetch = [&](bool fromWhereItStopped) {
            Attempt attempt;
            if (!preparePrivateFile(part))
                return attempt;
            HttpFileTransfer transfer(ca);
            attempt.done = transfer.download(part, url, report, fromWhereItStopped);
            attempt.total = transfer.lastTotal();
            attempt.now = transfer.lastNow();
            attempt.status = transfer.lastStatus();
            attempt.failure = transfer.lastFailure();
            return attempt;
        };

        Attempt attempt = fetch(resume);
        if (!attempt.done && resume && attempt.status == 416) {
            // The part on disk is already as long as the file, or longer:
            // asking for its rest would fail for ever.
            resume = false;
            attempt = fetch(false);
        }
        httpStatus = attempt.status;

        bool placed = false;
        if (attempt.done) {
            std::ifstream in(part, std::ios::binary);
            const std::string hash = Crypto::md5HexOfStream(in);
            in.close();
            const auto size = static_cast<std::int64_t>(FileSystem::fileSize(part));
            // On disk, name included, before the row says the file is here.
            placed = !hash.empty() && FileSystem::renameFileDurably(part, target);
            if (placed) {
                dropPlainCopy(name);
                row.path = name;
                row.size = size;
                row.hash = hash;
                row.state = FileInfo::Complete;
                row.progress = 1.0f;
            }
        }
        if (!placed && held) {
            ::unlink(part.c_str());
        } else if (!placed) {
            // A server that answered the whole file (200) to a resumed request
            // started the part again; other answers brought no file bytes.
            const double earlier = resume && attempt.status == 206 ? row.progress : 0.0;
            const bool fileBytes = attempt.status == 200 || attempt.status == 206;
            row.state = FileInfo::DownloadIncomplete;
            row.progress = fileBytes ? fractionReached(earlier, attempt.total, attempt.now)
                                     : static_cast<float>(resume ? row.progress : 0.0f);
        }

        files = openFilesStorage();
        const bool stored = (!placed && held) || (files && files->setFile(row) == Result::Ok);
        if (placed && stored) {
            noteOutcome(fileID, {});
            notify(EventKind::FileDownloaded, fileID);
            return target;
        }
        if (!pump->isStopping()) {
            // Received whole but not kept: this computer's fault.
            noteOutcome(fileID, attempt.done ? HttpFileTransfer::LocalWriteFailure : attempt.failure);
            notify(EventKind::FileDownloadFailed, fileID);
        }
    } catch (...) {
    }
    return {};
}

FileManager::Progress FileManager::reporter(int kind, const Object::ID& fileID, Progress progress)
{
    return [this, kind, fileID, progress = std::move(progress), pump = ProtoEventer::getInstance(),
            session = SessionImpl::getInstance()](double total, double done) {
        if (pump->isStopping() || session->state() == SessionImpl::SignedOut)
            return false;
        if (progress && !progress(total, done))
            return false;
        notifyProgress(kind, fileID, total, done);
        return true;
    };
}

void FileManager::notify(int kind, const Object::ID& fileID)
{
    broadcast(FileEventImpl(Event::Info{0, kind}, fileID));
}

void FileManager::notifyProgress(int kind, const Object::ID& fileID, double total, double done)
{
    const float fraction = total > 0 ? static_cast<float>(std::min(done, total) / total) : 0.0f;
    broadcast(FileProgressEventImpl(Event::Info{0, kind}, fileID, Object::ID(), fraction));
}

} // namespace CQ
