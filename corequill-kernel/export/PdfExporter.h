#pragma once

#include "export/ExportJob.h"
#include "export/FieldPainter.h"

#include <atomic>
#include <cstdio>

namespace CQ {

/// Results of an export (PdfExporter::run and the synchronous document
/// export).
namespace ExportStatus {
/// The target holds the export.
inline constexpr int Done = 0;
/// The export's own checks: no document, not a CQ::DocumentImpl, an empty
/// source or target path, no page in the range, a target that is the
/// source file, stopped (shutdown).
inline constexpr int Refused = -1;
/// The source PDF is missing, unreadable or damaged.
inline constexpr int SourceUnreadable = 1;
/// The source PDF does not open with the stored password.
inline constexpr int WrongPassword = 2;
/// A field could not be drawn (an unreadable image, a missing font, a
/// filled image field whose image is not on this machine).
inline constexpr int FieldFailed = 3;
/// The target could not be written (its folder, the disk, a file-size
/// limit, the random owner password).
inline constexpr int NotWritten = 4;
/// The program's export module could not be loaded (or is of another
/// build): nothing was read or written. The loader's reason is in the log.
inline constexpr int Unavailable = 5;
/// Server events of the document were still held back when the export's
/// wait for them ended: nothing was written, as the document here is older
/// than what this device knows.
inline constexpr int NotUpToDate = 6;
} // namespace ExportStatus

/// Writes a copy of a PDF with the job's fields drawn into its pages,
/// encrypted so that it opens without a password and allows printing only
/// (AES-256, R6, a random 64-character owner password that is never kept).
///
/// Each page of the range becomes a new page with the source page's five
/// boxes and rotation whose content places the source page as a form
/// (its annotations are not carried over), then each field's highlight box
/// (with the job's flag) and value (unless empty). The source is read with
/// qpdf and stays open until the write has ended.
///
/// Files: the only file written is a temporary one (mode 0600) in the
/// target's folder, named after the job's number; it is renamed onto the
/// target once it is complete, flushed and synced, and removed on any
/// failure. Nothing touches the target before that rename, so a failed
/// export leaves an existing target as it was.
///
/// Stopping: `stop` is checked before each page and each field and before
/// the write; once set the export ends with Refused and writes nothing.
///
/// Thread-safe: exports share nothing but the (read-only) font map, so
/// several may run at once. Never throws; every failure is a status, with
/// one line on `messages` (borrowed; stdout by default; nullptr for none)
/// and one in the kernel's log; a field's failure names the field.
class PdfExporter
{
public:
    [[nodiscard]] static int run(const ExportJob& job, const FontFiles& fonts, const std::atomic<bool>& stop,
                                 std::FILE* messages = stdout) noexcept;
};

} // namespace CQ
