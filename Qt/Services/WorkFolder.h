#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <QString>

/// The application's private work folder: base + "/" + the application name
/// + "-" + the user's number (+ "-" + a digest of the server profile's path
/// when the process serves one), mode 0700, where base is the user's private
/// runtime folder, else the user's cache folder: the base the single-instance
/// guard's folder is in too, so that a copy the guard cannot see (another
/// HOME without a runtime folder) never shares the folder, and neither do
/// copies for two profiles. The certificates, the export's fonts and the
/// plain copies live there.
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

    /// $XDG_RUNTIME_DIR when it is an absolute path to a folder (not a
    /// link) of this user that neither the group nor others can write, else
    /// the user's cache folder (else QDir::tempPath() when there is none).
    [[nodiscard]] static QString defaultBase();
    /// `base` + "/" + `applicationName` + "-" + `uid`, followed, for a
    /// non-empty `profilePath`, by "-" and the first 16 hex digits of the
    /// SHA-256 of its absolute, cleaned path.
    [[nodiscard]] static QString preferredPath(const QString& base, const QString& applicationName, uid_t uid,
                                               const QString& profilePath = {});
    /// Makes (with the base's missing levels, 0700) or checks preferredPath()
    /// for the owner `uid` (see the class comment); a refusal is logged as a
    /// "[FILE]" warning.
    [[nodiscard]] static Result resolve(const QString& base, const QString& applicationName,
                                        uid_t uid = ::geteuid(), const QString& profilePath = {});
};
