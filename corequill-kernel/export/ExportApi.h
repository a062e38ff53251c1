#pragma once

#include "export/ExportJob.h"
#include "export/FieldGeometry.h"
#include "export/FieldPainter.h"
#include "foundation/Log.h"
#include "foundation/SharedModule.h"
#include "records/DocumentParticipantManagerData.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

/// The PDF work of the export as the export module (libcq_pdfexport.so,
/// built from export/module/) hands it over: the module is the one part of
/// the program that links qpdf, libharu and libpng, so a program loads them
/// at its first export, not at its start. The kernel reaches it through
/// PDFExportHelperImpl, which opens it at first use.
///
/// The calls are those of PdfExporter.h, PdfFileTools.h and FieldPainter.h,
/// with their statuses, threads and guarantees; none throws. The module is of
/// the same build as the program (the loader refuses another), so the types
/// cross it as they are.
namespace CQ::ExportModule {

/// The module; its version changes whenever Api does.
constexpr SharedModule::Module Module{"libcq_pdfexport.so", "cq_export_api", 1};

/// The program's Log::write.
using LogWrite = void (*)(Log::Level level, std::string_view component, std::string_view message) noexcept;

struct Api
{
    std::uint32_t version;
    /// Passes the module's log lines to `write`, whatever their level (the
    /// program's log applies its own threshold). Call before the others;
    /// calling again is harmless.
    void (*connectLog)(LogWrite write) noexcept;
    /// PdfExporter::run.
    int (*run)(const ExportJob& job, const FontFiles& fonts, const std::atomic<bool>& stop,
               std::FILE* messages) noexcept;
    /// pdfPageCount.
    int (*pageCount)(const std::string& path, const std::string& password, unsigned& pageCount) noexcept;
    /// copyPdfFile.
    int (*copyFile)(const std::string& sourcePath, const std::string& targetPath,
                    std::FILE* messages) noexcept;
    /// rotatePdfPages.
    int (*rotatePages)(const std::string& sourcePath, const std::string& password,
                       std::int32_t contentPageCount, const std::string& targetPath, unsigned degrees,
                       std::uint64_t number) noexcept;
    /// FieldPainter(fonts, messages).drawFieldHighlight in the colour of the
    /// field's owner (highlightColor).
    DrawResult (*drawFieldHighlight)(FieldCanvas& canvas, const ExportField& field, const PageBox& cropBox,
                                     int rotation, const DocumentParticipantManagerData& participants,
                                     const FontFiles& fonts, std::FILE* messages) noexcept;
    /// FieldPainter(fonts, messages).drawField.
    DrawResult (*drawField)(FieldCanvas& canvas, const ExportField& field, const PageBox& cropBox,
                            int rotation, const FontFiles& fonts, std::FILE* messages) noexcept;
};

} // namespace CQ::ExportModule
