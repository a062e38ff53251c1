// The lookup behind the program's OpenSSL stubs (OpenSslOnDemand.S): the first call of each
// function opens the libraries when they are not open yet and writes the function's address
// into its slot.
//
// libcrypto is opened at the first call of any function; libssl at the first call of one of its
// own. Both stay open for the rest of the run, and the library the dynamic loader would have
// bound at the start is the one found here (the same file names), so a module or Qt loading
// either later shares the one copy. Without them the program cannot go on: the first call then
// ends it with a message naming the library, as the loader would have at the start.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace {

// One function's slot, as the stubs lay it out: the jump target, then the function's name.
struct Slot
{
    std::atomic<void*> target;
    const char* name;
};
static_assert(sizeof(Slot) == 2 * sizeof(void*) && alignof(Slot) == alignof(void*),
              "the stubs' slots are two pointers");

void* open(const char* fileName)
{
    void* handle = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        std::fprintf(stderr, "Tolvenard Quill cannot load %s: %s\n", fileName,
                     reason ? reason : "no reason given");
        std::abort();
    }
    return handle;
}

void* libcrypto()
{
    static void* const handle = open(CQ_LIBCRYPTO_FILE);
    return handle;
}

void* libssl()
{
    static void* const handle = open(CQ_LIBSSL_FILE);
    return handle;
}

} // namespace

// Called by the stubs' common binder; returns the function for the binder to jump to. Two
// threads binding one function at once both find the same address.
extern "C" __attribute__((visibility("hidden"))) void* cq_openssl_bind(Slot* slot)
{
    void* function = dlsym(libcrypto(), slot->name);
    if (!function)
        function = dlsym(libssl(), slot->name);
    if (!function) {
        std::fprintf(stderr, "Tolvenard Quill cannot find %s in %s or %s\n", slot->name, CQ_LIBCRYPTO_FILE,
                     CQ_LIBSSL_FILE);
        std::abort();
    }
    slot->target.store(function, std::memory_order_release);
    return function;
}
