#include "foundation/SharedModule.h"

#include "foundation/BuildIdentity.h"
#include "foundation/Log.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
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

Opened open(const char* fileName, const char* entryName)
{
    Opened opened;
    const std::string module = std::string("the module ") + fileName;
    const std::string folder = programFolder();
    if (folder.empty() || std::strchr(fileName, '/')) {
        opened.failure =
            module + (folder.empty() ? " could not be loaded (the program's folder is not known)"
                                     : " could not be loaded (not a file of the program's folder)");
        return opened;
    }
    // Only the file beside the program, and only after its note, read from
    // the file, says it is of this build: a module of another build is
    // refused before any of its code (or its libraries' constructors) runs.
    // The loader is then given the same path, so that debuggers and
    // sanitizers name the module by its file; should the file have been
    // replaced in between (only someone who can write into the program's own
    // folder could), its entry is not handed out.
    const std::string path = folder + "/" + fileName;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // In the loader's own words, as for a file it could not open.
        opened.failure = module + " could not be loaded (" + path +
                         ": cannot open shared object file: " + std::strerror(errno) + ")";
        return opened;
    }
    struct stat checked
    {};
    const bool ofThisBuild = isOfThisBuild(fd) && ::fstat(fd, &checked) == 0;
    ::close(fd);
    if (!ofThisBuild) {
        opened.failure = module + " is of another build of the program";
        return opened;
    }
    // RTLD_LOCAL: the module's libraries serve the module alone.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        opened.failure = module + " could not be loaded (" + loaderError() + ")";
        return opened;
    }
    struct stat loaded
    {};
    if (::stat(path.c_str(), &loaded) != 0 || loaded.st_dev != checked.st_dev ||
        loaded.st_ino != checked.st_ino) {
        opened.failure = module + " was replaced while it was being loaded";
        return opened;
    }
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
            found = modules.emplace(key, open(fileName, entryName)).first;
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
