/*
 * Reads a PDF's page count, copies a PDF unchanged, and writes a copy with its first pages turned,
 * turning failures into ExportStatus values instead of exceptions. Counting and rotating both open
 * the file through openPdf and pass its status straight on. Rotation edits the page objects of the
 * opened document in memory, then writes that same document through ExportOutputFile, which must
 * be opened before the writer runs and committed after it. The byte copy bypasses qpdf, so it
 * neither needs a password nor notices a damaged PDF.
 */
#include "export/PdfFileTools.h"

#include "export/ExportOutputFile.h"
#include "export/PdfExporter.h"
#include "foundation/FileSystem.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace CQ {

namespace {

void report(std::FILE* messages, const char* message) noexcept
{
    if (messages)
        std::fprintf(messages, "%s\n", message);
}

// Opens `path` with `password` into `pdf`: Done, WrongPassword or
// SourceUnreadable.
int openPdf(QPDF& pdf, const std::string& path, const std::string& password) noexcept
{
    try {
        pdf.setSuppressWarnings(true);
        pdf.processFile(path.c_str(), password.c_str());
        return ExportStatus::Done;
    } catch (const QPDFExc& e) {
        // Only qpdf's password error is told apart; a missing file and a broken one both give
        // SourceUnreadable.
        return e.getErrorCode() == qpdf_e_password ? ExportStatus::WrongPassword
                                                   : ExportStatus::SourceUnreadable;
    } catch (...) {
        return ExportStatus::SourceUnreadable;
    }
}

} // namespace

int pdfPageCount(const std::string& path, const std::string& password, unsigned& pageCount) noexcept
{
    try {
        QPDF pdf;
        if (const int status = openPdf(pdf, path, password); status != ExportStatus::Done)
            return status;
        const auto count = QPDFPageDocumentHelper(pdf).getAllPages().size();
        // Assigned last, so a page tree that throws leaves the caller's value alone. The clamp
        // keeps a count above 32 bits from wrapping in the cast, where 4294967296 would become 0.
        pageCount = static_cast<unsigned>(std::min<std::size_t>(count, UINT32_MAX));
        return ExportStatus::Done;
    } catch (...) {
        return ExportStatus::SourceUnreadable;
    }
}

int copyPdfFile(const std::string& sourcePath, const std::string& targetPath, std::FILE* messages) noexcept
{
    try {
        // The source is checked before the target, so when both are bad the caller gets
        // SourceUnreadable.
        if (!FileSystem::isFileReadable(sourcePath)) {
            report(messages, "failed to open source PDF");
            return ExportStatus::SourceUnreadable;
        }
        if (targetPath.empty() ||
            !FileSystem::isFolderWritable(std::filesystem::path(targetPath).parent_path().string())) {
            report(messages, "failed to open target PDF");
            return ExportStatus::NotWritten;
        }
        if (!FileSystem::copyFile(sourcePath, targetPath)) {
            report(messages, "failed to copy source to target PDF");
            return ExportStatus::NotWritten;
        }
        return ExportStatus::Done;
    } catch (...) {
        report(messages, "failed to copy source to target PDF");
        return ExportStatus::NotWritten;
    }
}

int rotatePdfPages(const std::string& sourcePath, const std::string& password, std::int32_t contentPageCount,
                   const std::string& targetPath, unsigned degrees, std::uint64_t number) noexcept
{
    // Zero passes the multiple-of-90 test and still yields a rewritten file with unchanged angles.
    if (degrees % 90 != 0 || sourcePath.empty() || targetPath.empty() || isSameFile(sourcePath, targetPath))
        return ExportStatus::Refused;
    try {
        // The writer reads stream data from `pdf`, so it lives until the
        // write has ended.
        QPDF pdf;
        if (const int status = openPdf(pdf, sourcePath, password); status != ExportStatus::Done)
            return status;
        std::vector<QPDFPageObjectHelper> pages;
        try {
            // The rotation a page shows may come from the page tree; written
            // on the page itself, it is the sum that counts.
            pdf.pushInheritedAttributesToPage();
            pages = QPDFPageDocumentHelper(pdf).getAllPages();
            // A negative count becomes 0 before the cast, which would otherwise turn it into a
            // huge number and rotate the whole document. Pages past the count are still written,
            // with their rotation as it was.
            const auto count =
                std::min<std::size_t>(pages.size(), std::size_t(std::max(contentPageCount, 0)));
            for (std::size_t i = 0; i < count; ++i) {
                QPDFObjectHandle page = pages[i].getObjectHandle();
                QPDFObjectHandle rotate = page.getKey("/Rotate");
                // A missing or non-numeric /Rotate counts as 0. A real number is rounded, so 89.6
                // becomes 90; one of 1e9 or more is ignored, as it may not fit what lround
                // returns.
                long long current = 0;
                if (rotate.isInteger())
                    current = rotate.getIntValue();
                else if (rotate.isReal() && std::fabs(rotate.getNumericValue()) < 1e9)
                    current = std::lround(rotate.getNumericValue());
                // The handle refers to the page inside `pdf`, so this changes what the writer
                // emits. A page at 270 turned by 180 is stored as 450.
                page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(current + degrees));
            }
        } catch (const std::exception&) {
            // Caught here because the outer handler would report a damaged page tree as
            // NotWritten.
            return ExportStatus::SourceUnreadable;
        }

        ExportOutputFile file(targetPath, number);
        std::string error;
        if (!file.open(error))
            return ExportStatus::NotWritten;
        try {
            // The writer keeps the source's encryption and passwords unless
            // told otherwise.
            QPDFWriter writer(pdf);
            // With false the writer leaves the stream open, since `file` still needs it for the
            // commit.
            writer.setOutputFile(file.path().c_str(), file.stream(), false);
            writer.write();
        } catch (const QPDFExc& e) {
            // Source streams are read during the write, so the file named in the exception decides
            // which side failed.
            return e.getFilename() == sourcePath ? ExportStatus::SourceUnreadable : ExportStatus::NotWritten;
        } catch (const std::exception&) {
            return ExportStatus::NotWritten;
        }
        return file.commit(error) ? ExportStatus::Done : ExportStatus::NotWritten;
    } catch (...) {
        return ExportStatus::NotWritten;
    }
}

} // namespace CQ
