#pragma once

// Internal to the export floor.

#include <cstdint>
#include <cstdio>
#include <string>

namespace CQ {

/// ".export-<process id>-<number>.part": the temporary file of export
/// `number`, hidden in the target's folder.
[[nodiscard]] std::string exportTemporaryName(std::uint64_t number);

/// The two paths are one file: equal texts, or both exist with the same
/// device and inode (links, "./" forms). An export refuses such a target.
[[nodiscard]] bool isSameFile(const std::string& first, const std::string& second) noexcept;

/// The file an export writes: a new file (mode 0600, never an existing one)
/// in the target's folder that becomes the target only through commit(),
/// renamed over it once it is flushed, checked and synced. Until then the
/// target is untouched. The destructor closes and removes a file that was
/// not committed. Belongs to one export; not thread-safe.
class ExportOutputFile
{
public:
    ExportOutputFile(std::string targetPath, std::uint64_t number);
    ~ExportOutputFile();
    ExportOutputFile(const ExportOutputFile&) = delete;
    ExportOutputFile& operator=(const ExportOutputFile&) = delete;

    /// Creates the temporary file (O_EXCL, O_NOFOLLOW, 0600). False, with
    /// the reason in `error`, when it cannot be created.
    [[nodiscard]] bool open(std::string& error);

    /// The stream to write to, owned here; null before open() and after
    /// commit().
    [[nodiscard]] std::FILE* stream() const noexcept { return m_file; }
    [[nodiscard]] const std::string& path() const noexcept { return m_path; }

    /// Flushes, then checks the stream's error flag (a failed write, e.g.
    /// EFBIG under a file-size limit, leaves only that flag: qpdf's stdio
    /// pipeline does not report it), syncs, closes and renames the file
    /// onto the target. False, with the reason in `error` and the file
    /// removed, when any step fails.
    [[nodiscard]] bool commit(std::string& error);

private:
    void discard() noexcept;

    std::string m_target;
    std::string m_path;
    std::FILE* m_file = nullptr;
};

} // namespace CQ
