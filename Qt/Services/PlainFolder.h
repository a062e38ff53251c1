#pragma once

#include <QString>

/// Folders for plain files the interface writes (drawings, print exports): inside the kernel's
/// work folder's "plain" folder, which the kernel empties, with everything below it, at log-in
/// and log-out. Any thread.
namespace Shell::PlainFolder {

/// Session::config().workFolder + "/plain/" + `name`, made where missing with mode 0700 (each
/// new level). Empty when the work folder is not set, `name` is not one plain component, or
/// the folder cannot be made a private folder of this user.
[[nodiscard]] QString subfolder(const QString& name);

} // namespace Shell::PlainFolder
