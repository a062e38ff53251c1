/*
 * Keeps a development server's state in one private folder that a single process holds at a time
 * through a file lock. The constructor makes and claims the folder, takes the lock, and only then
 * clears old state or makes the files folder, so nothing is deleted under a running server. Saves
 * go through writePrivateFile, which replaces a file by rename, and loads go through
 * readPrivateFile, which reports a missing file as nullopt. The object owns the lock descriptor
 * until it is destroyed.
 */
#include "support/DemoState.h"

#include "foundation/FileDescriptor.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace CQ::Test {

namespace {

constexpr const char* kFolderName = "tolvenard-quill-devserver";

[[noreturn]] void fail(const std::string& what, int error)
{
    throw std::runtime_error(what + ": " + std::strerror(error));
}

// Opens `path` as a folder without following a link at its last level and
// makes sure it is ours and private (0700).
void claimFolder(const std::string& path)
{
    FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0)
        fail("The state folder " + path + " is refused", errno);
    // The owner check and the mode change use the open descriptor, not the path, so both apply to
    // the folder just opened even if the name is moved meanwhile.
    struct stat status = {};
    if (::fstat(folder.get(), &status) != 0)
        fail("The state folder " + path + " cannot be read", errno);
    if (status.st_uid != ::geteuid())
        throw std::runtime_error("The state folder " + path + " is refused: another user owns it");
    // The mask 07777 drops the file type but keeps the setuid, setgid and sticky bits, so a folder
    // with mode 02700 is also set back to 0700.
    if ((status.st_mode & 07777) != 0700 && ::fchmod(folder.get(), 0700) != 0)
        fail("The state folder " + path + " cannot be made private", errno);
}

// Makes `path` and its missing parents; new levels are 0700.
void makeFolder(const std::string& path)
{
    if (path.empty())
        throw std::runtime_error("No state folder given");
    // Starting at 1 skips a leading slash: "/a/b" gives the levels "/a" and then "/a/b", where
    // npos makes substr take the whole path and ends the loop.
    std::string::size_type next = path.find('/', 1);
    while (true) {
        const std::string level = path.substr(0, next);
        // EEXIST is accepted for anything of that name. If it is not a folder, the next mkdir or,
        // at the last level, claimFolder fails.
        if (!level.empty() && ::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST)
            fail("The folder " + level + " cannot be made", errno);
        if (next == std::string::npos)
            break;
        next = path.find('/', next + 1);
    }
    // Only the last level is checked and made private; parents that already exist keep their owner
    // and mode.
    claimFolder(path);
}

void writeAll(int fd, const std::string& bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        // write may take fewer bytes than asked for, so each round continues from the count
        // already written.
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        // A count of 0 sets no errno, so it is reported as EIO instead of looping for ever.
        if (count <= 0)
            fail("A state file cannot be written", count < 0 ? errno : EIO);
        written += static_cast<std::size_t>(count);
    }
}

// Gives nullopt only when the file does not exist. An empty file gives an empty string, and any
// other failure to open, including a link as the last level, throws.
std::optional<std::string> readPrivateFile(const std::string& path)
{
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        fail("The state file " + path + " cannot be opened", errno);
    }
    std::string bytes;
    char buffer[16384];
    while (true) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            fail("The state file " + path + " cannot be read", errno);
        if (count == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    return bytes;
}

void removeFolderFiles(const std::string& folder)
{
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) {
        if (errno == ENOENT)
            return;
        fail("The folder " + folder + " cannot be listed", errno);
    }
    // Failures to unlink are ignored here because whatever remains, such as a subfolder, makes the
    // rmdir below fail and be reported.
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            (void)::unlink((folder + "/" + name).c_str());
    }
    ::closedir(listing);
    if (::rmdir(folder.c_str()) != 0 && errno != ENOENT)
        fail("The folder " + folder + " cannot be removed", errno);
}

} // namespace

std::string DemoState::defaultFolder()
{
    // A relative XDG_STATE_HOME is ignored, not refused, and HOME is tried next.
    const char* stateHome = std::getenv("XDG_STATE_HOME");
    if (stateHome != nullptr && stateHome[0] == '/')
        return std::string(stateHome) + "/" + kFolderName;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0')
        throw std::runtime_error("Neither XDG_STATE_HOME nor HOME is set");
    return std::string(home) + "/.local/state/" + kFolderName;
}

DemoState::DemoState(const std::string& folder, bool reset)
    : m_folder(folder)
{
    // "/tmp/x//" becomes "/tmp/x", while "/" alone stays. A trailing slash would make open resolve
    // a link at the last level in spite of O_NOFOLLOW.
    while (m_folder.size() > 1 && m_folder.back() == '/')
        m_folder.pop_back();
    makeFolder(m_folder);

    // Opened without O_TRUNC: a second server that fails to get the lock must not wipe the PID of
    // the one holding it. The file is emptied only once the lock is held.
    FileDescriptor lock(::open(lockPath().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (lock.get() < 0)
        fail("The lock file " + lockPath() + " cannot be opened", errno);
    // The lock goes with the descriptor: a server that ends in any way frees
    // it, so there is never a stale lock to clear by hand.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            throw DemoStateBusy("another quill-devserver uses " + m_folder);
        fail("The lock file " + lockPath() + " cannot be locked", errno);
    }
    if (::fchmod(lock.get(), 0600) != 0 || ::ftruncate(lock.get(), 0) != 0)
        fail("The lock file " + lockPath() + " cannot be written", errno);
    writeAll(lock.get(), std::to_string(::getpid()) + "\n");
    m_lock = lock.release();

    // The destructor does not run when a constructor throws, so from here the descriptor in m_lock
    // has to be closed by the handler.
    try {
        if (reset) {
            if (::unlink(modelPath().c_str()) != 0 && errno != ENOENT)
                fail("The model " + modelPath() + " cannot be removed", errno);
            removeFolderFiles(m_folder + "/files");
        }
        // Needed after a reset, which removed the folder, and on a first start; an existing folder
        // is checked and kept.
        makeFolder(m_folder + "/files");
    } catch (...) {
        ::close(m_lock);
        throw;
    }
}

DemoState::~DemoState()
{
    if (m_lock >= 0)
        ::close(m_lock);
}

std::optional<nlohmann::json> DemoState::loadModel() const
{
    const std::optional<std::string> text = readPrivateFile(modelPath());
    if (!text)
        return std::nullopt;
    // With exceptions turned off, bad text, including an empty file, gives a discarded value,
    // which lets the error name the file.
    nlohmann::json model = nlohmann::json::parse(*text, nullptr, false);
    if (model.is_discarded())
        throw std::runtime_error("The model " + modelPath() + " is not JSON");
    return model;
}

void DemoState::saveModel(const nlohmann::json& model)
{
    // A hook that throws ends the save here, with the stored model untouched.
    if (m_beforeModelWrite)
        m_beforeModelWrite();
    writePrivateFile(modelPath(), model.dump());
}

void DemoState::saveFile(const Object::ID& file, const std::string& bytes)
{
    writePrivateFile(m_folder + "/files/" + file.toString(), bytes);
}

std::optional<std::string> DemoState::loadFile(const Object::ID& file) const
{
    return readPrivateFile(m_folder + "/files/" + file.toString());
}

void DemoState::removeFile(const Object::ID& file)
{
    const std::string path = m_folder + "/files/" + file.toString();
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        fail("The file " + path + " cannot be removed", errno);
}

std::vector<Object::ID> DemoState::files() const
{
    std::vector<Object::ID> found;
    DIR* listing = ::opendir((m_folder + "/files").c_str());
    // Any failure to open the folder gives an empty list, not an exception.
    if (listing == nullptr)
        return found;
    while (const dirent* entry = ::readdir(listing)) {
        // A temporary for a name of 32 digits carries ".XXXXXX" as well, 39 characters in all, so
        // the length test drops it.
        const std::string name = entry->d_name;
        // Only names this class wrote: temporaries and strangers are left.
        if (name.size() == 32 && name.find_first_not_of("0123456789abcdef") == std::string::npos)
            found.push_back(Object::ID::fromString(name));
    }
    ::closedir(listing);
    return found;
}

void DemoState::writePrivateFile(const std::string& path, const std::string& bytes)
{
    // The temporary lies beside its target because rename cannot cross file systems. mkostemp
    // writes the chosen name into this string, which the rename and the cleanup then use.
    std::string temporary = path + ".XXXXXX";
    // mkstemp makes the file 0600 and refuses an existing name.
    FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.get() < 0)
        fail("A temporary file beside " + path + " cannot be made", errno);
    try {
        if (::fchmod(file.get(), 0600) != 0)
            fail("The temporary file " + temporary + " cannot be made private", errno);
        writeAll(file.get(), bytes);
        // Synced before the rename, so that after a crash the final name does not stand for
        // content that never reached the disk.
        if (::fsync(file.get()) != 0)
            fail("The temporary file " + temporary + " cannot be synced", errno);
        if (::rename(temporary.c_str(), path.c_str()) != 0)
            fail("The file " + path + " cannot be replaced", errno);
    } catch (...) {
        (void)::unlink(temporary.c_str());
        throw;
    }
}

} // namespace CQ::Test
