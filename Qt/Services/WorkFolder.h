#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <QString>

/// The application's private work folder: base + "/" + the application name
/// + "-" + the user's number, mode 0700, where base is $XDG_RUNTIME_DIR
/// (else the temporary folder). The certificates, the export's fonts and
/// the plain copies live there.
///
/// A folder there that is a symbolic link, not a folder, or owned by another
/// user is refused, never used or changed: that run works in a fresh
/// mkdtemp folder under the same base instead, with a "[FILE]" warning. The
/// check opens the folder without following links and reads its owner from
/// the open descriptor. Stateless; any thread.
class WorkFolder
{
public:
    struct Result
    {
        /// The folder to use; empty only when even the fresh folder failed.
        QString path;
        /// True when the preferred folder was refused and `path` is fresh.
        bool fallback = false;
        /// Why the preferred folder was refused; empty when it was used.
        QString refusal;
    };

    /// $XDG_RUNTIME_DIR when it is an absolute path, else QDir::tempPath().
    [[nodiscard]] static QString defaultBase();
    /// `base` + "/" + `applicationName` + "-" + `uid`.
    [[nodiscard]] static QString preferredPath(const QString& base, const QString& applicationName,
                                               uid_t uid);
    /// Makes or checks preferredPath() for the owner `uid` (see the class
    /// comment); a refusal is logged as a "[FILE]" warning.
    [[nodiscard]] static Result resolve(const QString& base, const QString& applicationName,
                                        uid_t uid = ::geteuid());
};
