#pragma once

#include <memory>
#include <mutex>

namespace CQ {

/// A process-wide collaborator of the document model that can be replaced:
/// the one installed with install() is held weakly and used while its owner
/// keeps it; otherwise current() hands out the default, a `Default` made on
/// first use and never destroyed, so a use during process exit still finds
/// one. Both stay reachable through static pointers, so no leak is reported.
/// current() and install() are thread-safe; current() is never empty.
template <typename Interface, typename Default>
class InstalledSeam
{
public:
    static std::shared_ptr<Interface> current()
    {
        Slot& installed = slot();
        {
            std::lock_guard<std::mutex> lock(installed.mutex);
            if (auto seam = installed.seam.lock())
                return seam;
        }
        return fallback();
    }

    /// Installs `seam`; an empty pointer uninstalls.
    static void install(const std::shared_ptr<Interface>& seam)
    {
        Slot& installed = slot();
        std::lock_guard<std::mutex> lock(installed.mutex);
        installed.seam = seam;
    }

private:
    struct Slot
    {
        std::mutex mutex;
        std::weak_ptr<Interface> seam;
    };

    static Slot& slot()
    {
        static Slot* const instance = new Slot;
        return *instance;
    }

    static const std::shared_ptr<Interface>& fallback()
    {
        static const std::shared_ptr<Interface>* const instance =
            new std::shared_ptr<Interface>(std::make_shared<Default>());
        return *instance;
    }
};

} // namespace CQ
