#include "foundation/Version.h"

namespace CQ::Version {

int schemaVersion() noexcept
{
    return 1;
}

std::string clientVersion()
{
    return versionText(1, 1);
}

std::string kernelVersion()
{
    return versionText(1, 2);
}

std::string versionText(int major, int minor)
{
    return "CoreQuill Kernel " + std::to_string(major) + "." + std::to_string(minor);
}

} // namespace CQ::Version
