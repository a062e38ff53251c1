#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

/// Small file and folder helpers over narrow (UTF-8) path strings, handed to
/// the system as they are. The separator is "/". None of them throws (the
/// text helpers only std::bad_alloc) and none keeps state; failures are reported as false, 0 or an empty
/// text, without a reason unless a function says otherwise. setCurrentFolder() and relative paths act on the
/// process-wide current folder, which all threads share.
namespace CQ::FileSystem {

/// A parsed path. The parser never fills the file name, so every path built
/// from a parsed path is a folder path.
struct Path
{
    /// True unless the path starts at the root ("/").
    bool relative = true;
    /// Components in order; "a//b" holds an empty component between a and b.
    std::vector<std::string> folders;
    std::string fileName;
};

/// Splits a path at every "/"; a leading "/" makes it absolute, a trailing
/// one adds no component.
[[nodiscard]] Path parsePath(const std::string& path);

/// "/" for an absolute path, "." for a relative one without components,
/// then the components joined by "/", then "/" and the file name.
[[nodiscard]] std::string buildPath(const Path& path);

// Tests. All but isFileReadable() ignore one trailing "/" (not the one of
// the root "/" itself).

/// True when the path exists.
[[nodiscard]] bool pathExists(const std::string& path) noexcept;
/// True when the path is a folder.
[[nodiscard]] bool isFolder(const std::string& path) noexcept;
/// The same test as isFolder().
[[nodiscard]] bool folderExists(const std::string& path) noexcept;
/// True when the path is a regular file or a pipe.
[[nodiscard]] bool fileExists(const std::string& path) noexcept;
/// fileExists() and the process may read the path.
[[nodiscard]] bool isFileReadable(const std::string& path) noexcept;
/// isFolder() and the process may write into it; an empty path means the
/// current folder.
[[nodiscard]] bool isFolderWritable(const std::string& path) noexcept;

/// Size in bytes (64-bit, also beyond 4 GiB); 0 when the path cannot be
/// examined.
[[nodiscard]] std::uint64_t fileSize(const std::string& path) noexcept;
/// The whole content of a file; nullopt when it cannot be opened or read.
[[nodiscard]] std::optional<std::string> readWholeFile(const std::string& path);

// Changes; each returns true on success.

/// Creates one folder (the parent must exist), private to the user (0700),
/// and syncs the parent folder so that the new folder outlives a power cut
/// (a file system that cannot sync folders counts as synced). False when
/// the folder could not be made, or when only that sync failed: the folder
/// is then there.
bool createFolder(const std::string& path) noexcept;
/// Removes the path when it is a file (never a folder).
bool deleteFile(const std::string& path) noexcept;
/// Renames a file (within one file system); an existing target is replaced.
bool renameFile(const std::string& source, const std::string& target) noexcept;
/// Puts a file written beside the target in its place so that a power cut
/// leaves the target either as it was or with the whole file: the file's
/// bytes are synced to disk, it is renamed over the target, and the target's
/// folder is synced (a file system that cannot sync folders counts as
/// synced). The source must be a regular file, not a link, on the target's
/// file system; write it in the target's folder, as only that folder is
/// synced. False when it is not, or its sync or the rename fails: the target
/// is as it was and the source is left where it is. False as well when only
/// the final sync of the folder fails: the target then already holds the
/// file.
bool renameFileDurably(const std::string& source, const std::string& target) noexcept;
/// renameFileDurably() that also says why it failed: `error` is cleared on
/// success, else holds the system's error number (generic category) of the
/// step that failed; EISDIR when the source is a folder and EINVAL when it
/// is another kind of file that is not regular.
bool renameFileDurably(const std::string& source, const std::string& target, std::error_code& error) noexcept;
/// Copies a file's bytes to the target. The copy is written to a new file
/// (mode 0600) beside the target, flushed to disk and renamed over the
/// target, so an existing target holds either its earlier content or the
/// whole copy, and then has mode 0600; a link to a file has the file it
/// points to replaced. An existing pipe or device is written as it is.
/// False when the source is not a file, source and target are the same
/// file, the target's folder is missing or not writable, or reading,
/// writing or syncing fails. A failure leaves the target as it was and no
/// temporary file behind, except that when only the final sync of the
/// folder fails the target already holds the copy.
bool copyFile(const std::string& source, const std::string& target) noexcept;
/// Renames; when that fails (e.g. across file systems), copies as
/// copyFile() does and deletes the source once the copy is on disk. A move
/// never leaves the target partly written and never deletes both files:
/// - false, with the source and the target as they were, when the copy
///   fails or the source's folder does not let this process delete it
///   (checked before anything is written);
/// - false, with the target complete and the source kept, when deleting
///   the source fails nonetheless.
bool moveFile(const std::string& source, const std::string& target) noexcept;
/// Makes an existing folder the process's current folder.
bool setCurrentFolder(const std::string& path) noexcept;

// Path texts.

/// The folder, "/" and the name; no "/" is added when the folder is empty or
/// already ends with "/".
[[nodiscard]] std::string joinPath(const std::string& folder, const std::string& name);
/// The path ending with "/" ("/" for an empty path).
[[nodiscard]] std::string withTrailingSeparator(const std::string& path);
/// The path with the folder added as last component, normalised and ending
/// with "/": "/data/user" and "db" give "/data/user/db/"; "data" and "db"
/// give "data/db/".
[[nodiscard]] std::string appendFolder(const std::string& path, const std::string& folder);
/// The path read as a folder path, with the name as new last component:
/// "/data/user" or "/data/user/" and "fs" give "/data/user/fs"; "" and "fs"
/// give "./fs". Every component of the path is kept.
[[nodiscard]] std::string replaceFileName(const std::string& path, const std::string& name);

} // namespace CQ::FileSystem
