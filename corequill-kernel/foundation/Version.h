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

/// Orders two version texts: negative when `a` is below `b`, 0 when they
/// are the same text, positive above. Texts that share everything before a
/// trailing dotted number ("CoreQuill Kernel 1.10") compare that number
/// part by part as numbers, a shorter list below a longer one it begins;
/// every other pair, and numbers that tie ("1.02", "1.2"), compare as
/// bytes.
[[nodiscard]] int compare(const std::string& a, const std::string& b) noexcept;

} // namespace CQ::Version
