// The export module: the one part of the program that links qpdf, libharu
// and libpng. The kernel opens it at its first export (PDFExportHelperImpl)
// and calls the export through the table returned here.
//
// The module holds its own copy of the kernel's floors it is built from
// (their symbols stay inside it), so its log is its own too: connectLog()
// points that log at the program's. Where the floors are shared libraries
// (the test trees), the module and the program share one log, which stays
// as the program set it.
#include "export/ExportApi.h"
#include "export/HighlightColor.h"
#include "export/PdfExporter.h"
#include "export/PdfFileTools.h"

#include <exception>

namespace CQ::ExportModule {
namespace {

std::atomic<LogWrite> g_programLog{nullptr};

void connectLog(LogWrite write) noexcept
{
    if (write == &Log::write)
        return;
    g_programLog = write;
    static const bool connected = [] {
        Log::setThreshold(Log::Level::Debug);
        Log::replaceSink([](Log::Level level, std::string_view component, std::string_view message) {
            if (const LogWrite programLog = g_programLog.load())
                programLog(level, component, message);
        });
        return true;
    }();
    (void)connected;
}

// A painter's call, with what it throws (out of memory) as a failure.
template <class Draw>
DrawResult paint(const FontFiles& fonts, std::FILE* messages, Draw draw) noexcept
{
    try {
        return draw(FieldPainter(fonts, messages));
    } catch (const std::exception& error) {
        DrawResult result;
        result.outcome = DrawResult::Outcome::Failed;
        try {
            result.message = error.what();
        } catch (...) {
            // The outcome says enough.
        }
        return result;
    }
}

DrawResult drawFieldHighlight(FieldCanvas& canvas, const ExportField& field, const PageBox& cropBox,
                              int rotation, const DocumentParticipantManagerData& participants,
                              const FontFiles& fonts, std::FILE* messages) noexcept
{
    return paint(fonts, messages, [&](const FieldPainter& painter) {
        return painter.drawFieldHighlight(canvas, field, cropBox, rotation,
                                          highlightColor(field.data.owner, participants));
    });
}

DrawResult drawField(FieldCanvas& canvas, const ExportField& field, const PageBox& cropBox, int rotation,
                     const FontFiles& fonts, std::FILE* messages) noexcept
{
    return paint(fonts, messages, [&](const FieldPainter& painter) {
        return painter.drawField(canvas, field, cropBox, rotation);
    });
}

} // namespace
} // namespace CQ::ExportModule

extern "C" __attribute__((visibility("default"))) const CQ::ExportModule::Api* cq_export_api()
{
    static const CQ::ExportModule::Api api{
        CQ::ExportModule::Module.version,
        &CQ::ExportModule::connectLog,
        &CQ::PdfExporter::run,
        &CQ::pdfPageCount,
        &CQ::copyPdfFile,
        &CQ::rotatePdfPages,
        &CQ::ExportModule::drawFieldHighlight,
        &CQ::ExportModule::drawField,
    };
    return &api;
}
