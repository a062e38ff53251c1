#include "foundation/SharedModule.h"

#include "foundation/BuildIdentity.h"
#include "foundation/Log.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace CQ::SharedModule {

namespace {

// The note every module carries (ModuleBuildNote.cpp).
constexpr const char* BuildNoteSection = ".note.cq.build";
constexpr std::uint32_t BuildNoteType = 1;

struct Opened
{
    void* entry = nullptr;
    std::string failure;
};

// An open file descriptor, closed with its owner unless released.
struct Descriptor
{
    explicit Descriptor(int opened)
        : fd(opened)
    {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    void release() { fd = -1; }

    int fd;
};

std::string loaderError()
{
    const char* text = ::dlerror();
    return text ? text : "no reason given";
}

// Reads `size` bytes at `offset` of `fd`; false when the file is shorter.
bool readAt(int fd, std::uint64_t offset, void* into, std::size_t size)
{
    auto* bytes = static_cast<char*>(into);
    while (size > 0) {
        const ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        offset += static_cast<std::uint64_t>(got);
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// True when one note of `section` is the build note with this build's
// identity.
bool holdsThisBuild(const std::string& section)
{
    static constexpr char Name[] = "CQBuild";
    const std::string identity = CQ_BUILD_IDENTITY;
    const auto padded = [](std::uint64_t size) { return (size + 3) & ~std::uint64_t(3); };
    std::uint64_t at = 0;
    while (at + 12 <= section.size()) {
        std::uint32_t header[3];
        std::memcpy(header, section.data() + at, sizeof header);
        const std::uint64_t name = at + 12;
        const std::uint64_t description = name + padded(header[0]);
        const std::uint64_t next = description + padded(header[1]);
        if (next > section.size())
            return false;
        if (header[2] == BuildNoteType && header[0] == sizeof Name &&
            section.compare(name, sizeof Name, Name, sizeof Name) == 0)
            return section.compare(description, header[1], identity) == 0;
        at = next;
    }
    return false;
}

// True when the ELF file open at `fd` carries the build note of this build:
// its section headers are read from the file, nothing of it is run.
bool isOfThisBuild(int fd)
{
    constexpr std::uint16_t MaxSections = 4096;
    constexpr std::uint64_t MaxNamesSize = 1 << 20;
    constexpr std::uint64_t MaxNoteSize = 4096;
    Elf64_Ehdr header{};
    if (!readAt(fd, 0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr) ||
        header.e_shnum == 0 || header.e_shnum > MaxSections || header.e_shstrndx >= header.e_shnum)
        return false;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (!readAt(fd, header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr)))
        return false;
    const Elf64_Shdr& namesSection = sections[header.e_shstrndx];
    if (namesSection.sh_size > MaxNamesSize)
        return false;
    std::string names(namesSection.sh_size, '\0');
    if (!readAt(fd, namesSection.sh_offset, names.data(), names.size()))
        return false;
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_NOTE || section.sh_name >= names.size() ||
            std::strcmp(names.c_str() + section.sh_name, BuildNoteSection) != 0 ||
            section.sh_size > MaxNoteSize)
            continue;
        std::string notes(section.sh_size, '\0');
        if (readAt(fd, section.sh_offset, notes.data(), notes.size()) && holdsThisBuild(notes))
            return true;
    }
    return false;
}

// Why a file or folder the loader is to trust is not to be trusted: it
// must belong to the user running the program or to root, and nobody else
// may write to it. Empty when it may be trusted.
std::string distrust(const std::string& path, const struct stat& info)
{
    if (info.st_uid != ::geteuid() && info.st_uid != 0)
        return path + " belongs to another user";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return path + " is writable by others than its owner";
    return {};
}

Opened open(const std::string& folder, const char* fileName, const char* entryName,
            const std::function<void()>& beforeLoad)
{
    Opened opened;
    const std::string module = std::string("the module ") + fileName;
    if (folder.empty() || std::strchr(fileName, '/')) {
        opened.failure =
            module + (folder.empty() ? " could not be loaded (the program's folder is not known)"
                                     : " could not be loaded (not a file of the program's folder)");
        return opened;
    }
    const auto refuse = [&](const std::string& reason) {
        opened.failure = module + " could not be loaded (" + reason + ")";
        return opened;
    };
    // Only a file of the program's own folder is loaded, and only when the
    // folder and the file belong to the user or root and nobody else can
    // write to them: the build note below tells one build from another, it
    // is no signature, and anyone who may write there could copy a shipped
    // module's note into a file of theirs.
    const Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat folderInfo
    {};
    if (directory.fd < 0 || ::fstat(directory.fd, &folderInfo) != 0)
        return refuse(folder + ": " + std::strerror(errno));
    if (std::string reason = distrust(folder, folderInfo); !reason.empty())
        return refuse(reason);
    const std::string path = folder + "/" + fileName;
    Descriptor file(::openat(directory.fd, fileName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (file.fd < 0 && errno == ELOOP) {
        // A link is followed only to another file of the same folder, and
        // only one step.
        std::string target(256, '\0');
        const ssize_t length = ::readlinkat(directory.fd, fileName, target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size())
            return refuse(path + " is a link leading out of the program's folder");
        target.resize(static_cast<std::size_t>(length));
        if (target.find('/') != std::string::npos || target == "." || target == "..")
            return refuse(path + " is a link leading out of the program's folder");
        file = Descriptor(::openat(directory.fd, target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (file.fd < 0 && errno == ELOOP)
            return refuse(path + " is a link leading out of the program's folder");
    }
    if (file.fd < 0) {
        // In the loader's own words, as for a file it could not open.
        return refuse(path + ": cannot open shared object file: " + std::strerror(errno));
    }
    struct stat checked
    {};
    if (::fstat(file.fd, &checked) != 0)
        return refuse(path + ": " + std::strerror(errno));
    if (!S_ISREG(checked.st_mode))
        return refuse(path + " is not a file");
    if (std::string reason = distrust(path, checked); !reason.empty())
        return refuse(reason);
    // Its note, read from the file, must say it is of this build: a module
    // of another build is refused before any of its code (or its libraries'
    // constructors) runs.
    if (!isOfThisBuild(file.fd)) {
        opened.failure = module + " is of another build of the program";
        return opened;
    }
    if (beforeLoad)
        beforeLoad();
    // The loader maps the very file that was checked, through its open
    // descriptor: whatever stands under the module's name by now is never
    // looked at. The loader knows a loaded object by the name it was given,
    // so the descriptor stays open as long as the module is loaded (the
    // whole run) and its name never comes back for another file; debuggers
    // and sanitizers that read the module by that name still reach its file
    // through it, and the process's mappings name the file itself.
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(file.fd);
    // RTLD_LOCAL: the module's libraries serve the module alone.
    void* handle = ::dlopen(byDescriptor.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return refuse(loaderError());
    file.release();
    ::dlerror();
    opened.entry = ::dlsym(handle, entryName);
    if (!opened.entry)
        opened.failure = module + " lacks " + entryName + " (" + loaderError() + ")";
    return opened;
}

} // namespace

void* entry(const char* fileName, const char* entryName, std::string* failure) noexcept
{
    try {
        static std::mutex mutex;
        static std::map<std::string, Opened> modules;
        const std::lock_guard lock(mutex);
        const std::string key = std::string(fileName) + ":" + entryName;
        auto found = modules.find(key);
        if (found == modules.end()) {
            found = modules.emplace(key, open(programFolder(), fileName, entryName, {})).first;
            if (!found->second.entry)
                Log::error("modules", found->second.failure);
        }
        if (failure)
            *failure = found->second.failure;
        return found->second.entry;
    } catch (...) {
        // Out of memory: nothing opened, nothing to say that would not
        // allocate again.
        return nullptr;
    }
}

void* entryFrom(const std::string& folder, const char* fileName, const char* entryName, std::string* failure,
                const std::function<void()>& beforeLoad)
{
    Opened opened = open(folder, fileName, entryName, beforeLoad);
    if (failure)
        *failure = opened.failure;
    return opened.entry;
}

void refuseBuild(const char* fileName, std::string* failure) noexcept
{
    try {
        const std::string reason =
            std::string("the module ") + fileName + " is of another build of the program";
        Log::error("modules", reason);
        if (failure)
            *failure = reason;
    } catch (...) {
        // Out of memory: the module stays unused all the same.
    }
}

std::string programFolder()
{
    std::string path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size())
        return {};
    path.resize(static_cast<std::size_t>(length));
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace CQ::SharedModule
