#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>

/// Files and folders that hold the user's data: folders 0700, files 0600,
/// written under a temporary name and renamed, never through a link.
namespace Shell::PrivateFiles {

/// Why the existing `path` cannot be a private folder of `owner`; empty when
/// it can, and it then has mode 0700. Reads the folder through a descriptor
/// opened without following a link, so what was checked is what gets its
/// mode changed.
[[nodiscard]] QString claimFolder(const QString& path, uid_t owner);

/// Makes the missing levels of `path`, each with mode 0700 and synced into
/// its parent; levels already there are left as they are. False when a
/// level cannot be made.
bool makeMissingFolders(const QString& path);

/// Makes `path` and its missing parents, each new level with mode 0700, and
/// gives the last level mode 0700 when it exists and is ours. False when a
/// level cannot be made or the last one is not a folder of ours.
bool makeFolder(const QString& path);

/// Writes `bytes` to a new 0600 temporary file beside `path` (mkstemp), then
/// renames it over `path`: whatever was there (a file, a link) is replaced,
/// never followed or read. The file and then its folder are synced, so that
/// a power cut leaves the earlier file or the whole new one. False on any
/// failure, with no temporary left; also when only the last step, the sync
/// of the folder, failed: `path` then already holds `bytes`, but a power cut
/// may still bring the earlier file back, so the write is not one the user
/// may be told is kept.
bool replaceFile(const QString& path, const QByteArray& bytes);

/// True when `path` itself (no link followed) is a regular file of ours with
/// mode 0600 holding exactly `bytes`.
[[nodiscard]] bool holdsPrivately(const QString& path, const QByteArray& bytes);

/// replaceFile() unless holdsPrivately() already: a file that matches keeps
/// its inode and times, and nothing is written or synced. True when `path`
/// holds `bytes` afterwards.
bool updateFile(const QString& path, const QByteArray& bytes);

/// Creates `path` empty with mode 0600 when nothing exists there (O_EXCL,
/// no link followed). True when it made the file or a regular file of ours
/// is already there.
bool createPrivateFile(const QString& path);

/// Gives the regular file `path` mode 0600 when it is ours and its mode
/// differs. False when it is not a regular file of ours.
bool makeFilePrivate(const QString& path);

} // namespace Shell::PrivateFiles
