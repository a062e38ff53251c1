#pragma once

#include <QString>

/// How the interface words a system error met on a file or a folder: why a file it writes for the
/// user (a print to a file, an export) could not be written, why a private folder of its own was
/// refused.
namespace Shell::FileFailure {

/// A short clause for a system error number: "permission denied", "the disk is full", "the file
/// name was refused", …; the system's own text, lower-cased, for the others.
[[nodiscard]] QString reason(int error);

/// "the file <path> could not be written (<reason>)": the clause a failed print or export gives
/// after "…: ".
[[nodiscard]] QString notWritten(const QString& path, int error);

} // namespace Shell::FileFailure
