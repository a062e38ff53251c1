#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace CQ {

// Small PDF file operations of the export helper, with the statuses of
// ExportStatus (PdfExporter.h). None throws.

/// The page count of the PDF at `path` opened with `password`: Done with
/// `pageCount` set; SourceUnreadable or WrongPassword, `pageCount` left.
[[nodiscard]] int pdfPageCount(const std::string& path, const std::string& password,
                               unsigned& pageCount) noexcept;

/// Copies the file byte for byte (FileSystem::copyFile: a new file beside
/// the target, renamed over it). Done; SourceUnreadable with "failed to open
/// source PDF"; NotWritten with "failed to open target PDF" (the target's
/// folder is not writable) or "failed to copy source to target PDF".
/// Messages go to `messages` (borrowed; nullptr for none).
[[nodiscard]] int copyPdfFile(const std::string& sourcePath, const std::string& targetPath,
                              std::FILE* messages = stdout) noexcept;

/// Writes the PDF with `degrees` added to the /Rotate of each of its first
/// `contentPageCount` pages (not reduced modulo 360), keeping the source's
/// encryption and password, through a temporary file named after `number`
/// (ExportOutputFile). Refused when `degrees` is not a multiple of 90, the
/// source path is empty or the target is the source file; else as
/// PdfExporter::run.
[[nodiscard]] int rotatePdfPages(const std::string& sourcePath, const std::string& password,
                                 std::int32_t contentPageCount, const std::string& targetPath,
                                 unsigned degrees, std::uint64_t number) noexcept;

} // namespace CQ
