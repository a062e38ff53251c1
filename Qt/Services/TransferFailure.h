#pragma once

#include <string>

#include <QString>

/// How the interface words why a file transfer failed.
namespace Shell::TransferFailure {

/// "Transfer failed: <reason>." for the kernel's reason (a short clause, see
/// CQ::FileManager::lastFailure()), kept to one line; empty for no reason.
[[nodiscard]] QString line(const std::string& reason);

} // namespace Shell::TransferFailure
