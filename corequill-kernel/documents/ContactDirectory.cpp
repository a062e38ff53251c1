#include "documents/ContactDirectory.h"

#include "documents/StoredContactDirectory.h"

#include <mutex>

namespace CQ {

namespace {

struct InstalledDirectory
{
    std::mutex mutex;
    std::weak_ptr<ContactDirectory> directory;
};

// Made on first use and never destroyed, so a lookup during process exit
// still finds a directory; reachable through the static pointer, so no leak
// is reported.
InstalledDirectory& installed()
{
    static InstalledDirectory* const instance = new InstalledDirectory;
    return *instance;
}

const std::shared_ptr<ContactDirectory>& defaultDirectory()
{
    static const std::shared_ptr<ContactDirectory>* const instance =
        new std::shared_ptr<ContactDirectory>(std::make_shared<StoredContactDirectory>());
    return *instance;
}

} // namespace

std::shared_ptr<ContactDirectory> contactDirectory()
{
    InstalledDirectory& slot = installed();
    {
        std::lock_guard<std::mutex> lock(slot.mutex);
        if (auto directory = slot.directory.lock())
            return directory;
    }
    return defaultDirectory();
}

void setContactDirectory(const std::shared_ptr<ContactDirectory>& directory)
{
    InstalledDirectory& slot = installed();
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.directory = directory;
}

} // namespace CQ
