#pragma once

#include <string>

namespace CQ::Version {

/// Version of the local database layout.
int schemaVersion() noexcept;

/// "CoreQuill Kernel 1.1": the text stored with the databases and compared
/// with what they were written by.
std::string clientVersion();

/// "CoreQuill Kernel 1.2": the kernel's own version, for the version check.
std::string kernelVersion();

/// "CoreQuill Kernel " + major + "." + minor.
std::string versionText(int major, int minor);

} // namespace CQ::Version
