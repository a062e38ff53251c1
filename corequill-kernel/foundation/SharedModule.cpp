#include "foundation/SharedModule.h"

#include "foundation/Log.h"

#include <dlfcn.h>
#include <map>
#include <mutex>
#include <unistd.h>

namespace CQ::SharedModule {

namespace {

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

Opened open(const char* fileName, const char* entryName)
{
    Opened opened;
    std::string besideProgram;
    const std::string folder = programFolder();
    if (!folder.empty())
        besideProgram = folder + "/" + fileName;
    // RTLD_LOCAL: the module's libraries serve the module alone.
    void* handle = besideProgram.empty() ? nullptr : ::dlopen(besideProgram.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        handle = ::dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        opened.failure =
            std::string("the module ") + fileName + " could not be loaded (" + loaderError() + ")";
        return opened;
    }
    ::dlerror();
    opened.entry = ::dlsym(handle, entryName);
    if (!opened.entry)
        opened.failure =
            std::string("the module ") + fileName + " lacks " + entryName + " (" + loaderError() + ")";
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
