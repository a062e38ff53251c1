#include "export/PdfExporter.h"

#include "export/ContentBuilder.h"
#include "export/ExportOutputFile.h"
#include "export/FieldCanvas.h"
#include "export/FieldGeometry.h"
#include "export/FieldPageBatch.h"
#include "export/HighlightColor.h"
#include "foundation/Crypto.h"
#include "foundation/Log.h"
#include "foundation/OpenSsl.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace CQ {

namespace {

constexpr PageBox DefaultMediaBox{0, 0, 612, 792};
constexpr int OwnerPasswordLength = 64;

int fail(std::FILE* messages, int status, const std::string& reason) noexcept
{
    if (messages)
        std::fprintf(messages, "PDF export: %s\n", reason.c_str());
    Log::warning("export", "export refused: " + reason);
    return status;
}

// The box a page entry holds, corners ordered; empty when the entry is not a
// rectangle of four numbers.
std::optional<PageBox> boxOf(QPDFObjectHandle entry)
{
    if (!entry.isRectangle())
        return std::nullopt;
    const auto r = entry.getArrayAsRectangle();
    const PageBox box{std::min(r.llx, r.urx), std::min(r.lly, r.ury), std::max(r.llx, r.urx),
                      std::max(r.lly, r.ury)};
    if (!std::isfinite(box.llx) || !std::isfinite(box.lly) || !std::isfinite(box.urx) ||
        !std::isfinite(box.ury))
        return std::nullopt;
    return box;
}

QPDFObjectHandle rectangleOf(const PageBox& box)
{
    return QPDFObjectHandle::newFromRectangle(
        QPDFObjectHandle::Rectangle(box.llx, box.lly, box.urx, box.ury));
}

// The page's /Rotate as the page shows it: one of 0, 90, 180, 270. The new
// page carries this value, so the page and the field placement agree.
int rotationOf(QPDFPageObjectHelper& page)
{
    QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
    long long degrees = 0;
    if (rotate.isInteger()) {
        degrees = rotate.getIntValue();
    } else if (rotate.isReal()) {
        const double value = rotate.getNumericValue();
        // Anything this large is not a rotation; lround would be undefined.
        if (std::isfinite(value) && std::fabs(value) < 1e9)
            degrees = std::lround(value);
    }
    return normalizeRotation(degrees);
}

struct SourcePage
{
    PageBox media;
    PageBox crop;
    PageBox bleed;
    PageBox trim;
    PageBox art;
    int rotation = 0;
    QPDFObjectHandle form; // the page as a form of the target document
};

// Reads a source page's boxes and rotation and copies it into `out` as a
// form. Throws when the source is damaged.
SourcePage copySourcePage(QPDFPageObjectHelper page, QPDF& out)
{
    SourcePage result;
    result.media = boxOf(page.getMediaBox()).value_or(DefaultMediaBox);
    result.crop = boxOf(page.getCropBox()).value_or(result.media);
    result.bleed = boxOf(page.getBleedBox()).value_or(result.crop);
    result.trim = boxOf(page.getTrimBox()).value_or(result.crop);
    result.art = boxOf(page.getArtBox()).value_or(result.crop);
    result.rotation = rotationOf(page);
    // qpdf gives the form the trim box as /BBox; the whole media box keeps
    // every mark of the page, and the new page's crop box clips as before.
    QPDFObjectHandle form = page.getFormXObjectForPage(false);
    form.getDict().replaceKey("/BBox", rectangleOf(result.media));
    result.form = out.copyForeignObject(form);
    return result;
}

QPDFObjectHandle makePage(QPDF& out, const SourcePage& source)
{
    QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page.replaceKey("/MediaBox", rectangleOf(source.media));
    page.replaceKey("/CropBox", rectangleOf(source.crop));
    page.replaceKey("/BleedBox", rectangleOf(source.bleed));
    page.replaceKey("/TrimBox", rectangleOf(source.trim));
    page.replaceKey("/ArtBox", rectangleOf(source.art));
    page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(source.rotation));
    return out.makeIndirectObject(page);
}

int exportPages(const ExportJob& job, const FontFiles& fonts, const std::atomic<bool>& stop,
                std::FILE* messages)
{
    if (stop)
        return fail(messages, ExportStatus::Refused, "stopped");
    if (job.sourcePath.empty())
        return fail(messages, ExportStatus::Refused, "no source PDF");
    if (job.targetPath.empty())
        return fail(messages, ExportStatus::Refused, "no target path");
    if (isSameFile(job.sourcePath, job.targetPath))
        return fail(messages, ExportStatus::Refused, "the target is the source PDF");
    if (!exportPageRange(job.firstPage, job.endPage, job.contentPageCount))
        return fail(messages, ExportStatus::Refused, "no page in the range");

    // Declared first: the forms copied into `out` read their stream data
    // from the source while the writer runs.
    QPDF source;
    std::vector<QPDFPageObjectHelper> pages;
    try {
        source.setSuppressWarnings(true);
        source.processFile(job.sourcePath.c_str(), job.sourcePassword.c_str());
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() == qpdf_e_password)
            return fail(messages, ExportStatus::WrongPassword,
                        "the source PDF does not open with its password");
        return fail(messages, ExportStatus::SourceUnreadable,
                    std::string("cannot read the source PDF: ") + e.what());
    } catch (const std::exception& e) {
        return fail(messages, ExportStatus::SourceUnreadable,
                    std::string("cannot read the source PDF: ") + e.what());
    }
    try {
        source.pushInheritedAttributesToPage();
        pages = QPDFPageDocumentHelper(source).getAllPages();
    } catch (const std::exception& e) {
        return fail(messages, ExportStatus::SourceUnreadable,
                    std::string("cannot read the source's pages: ") + e.what());
    }
    const auto range = exportPageRange(
        job.firstPage, job.endPage, std::min<std::int64_t>(job.contentPageCount, std::int64_t(pages.size())));
    if (!range)
        return fail(messages, ExportStatus::Refused, "no page in the range");

    QPDF out;
    out.emptyPDF();
    out.setSuppressWarnings(true);
    // Every field page of the export is made in one document, so a font or
    // an image is loaded and embedded once however many fields show it.
    FieldPageBatch fieldPages(out);
    const FieldPainter painter(fonts, messages);
    static const std::vector<ExportField> noFields;

    for (std::uint32_t p = range->first; p < range->last; ++p) {
        if (job.onPage)
            job.onPage(p);
        if (stop)
            return fail(messages, ExportStatus::Refused, "stopped");

        SourcePage sourcePage;
        try {
            sourcePage = copySourcePage(pages[p], out);
        } catch (const std::exception& e) {
            return fail(messages, ExportStatus::SourceUnreadable,
                        "cannot read page " + std::to_string(p) + " of the source PDF: " + e.what());
        }
        QPDFObjectHandle page = makePage(out, sourcePage);
        FieldCanvas canvas(fieldPages);
        const std::string name = canvas.addXObject(sourcePage.form);
        canvas.append(ContentBuilder().save().paintXObject(name).restore().take());

        const auto fields = job.fieldsByPage.find(p);
        for (const ExportField& field : fields == job.fieldsByPage.end() ? noFields : fields->second) {
            if (stop)
                return fail(messages, ExportStatus::Refused, "stopped");
            if (job.highlight) {
                const DrawResult box =
                    painter.drawFieldHighlight(canvas, field, sourcePage.crop, sourcePage.rotation,
                                               highlightColor(field.data.owner, job.participants));
                if (!box.ok())
                    return fail(messages, ExportStatus::FieldFailed,
                                "field " + field.data.id.toString() + ": " + box.message);
            }
            if (field.isEmpty())
                continue;
            if (AnnotationData::hasImage(field.data.type) && field.imagePath.empty()) {
                // A filled image that is not on this machine: the preview
                // shows its box; an export without it would lack a signature.
                if (job.highlight)
                    continue;
                return fail(messages, ExportStatus::FieldFailed,
                            "field " + field.data.id.toString() + ": its image is not on this machine");
            }
            const DrawResult drawn = painter.drawField(canvas, field, sourcePage.crop, sourcePage.rotation);
            if (!drawn.ok())
                return fail(messages, ExportStatus::FieldFailed,
                            "field " + field.data.id.toString() + ": " + drawn.message);
        }

        std::string error;
        if (!canvas.finish(page, error))
            return fail(messages, ExportStatus::NotWritten, "cannot finish a page: " + error);
        out.addPage(page, false);
    }

    if (stop)
        return fail(messages, ExportStatus::Refused, "stopped");
    if (std::string error; !fieldPages.place(error))
        return fail(messages, ExportStatus::FieldFailed, "cannot place the field pages: " + error);
    const SecretText owner(Crypto::randomString(OwnerPasswordLength));
    if (owner.text.size() != OwnerPasswordLength)
        return fail(messages, ExportStatus::NotWritten, "no random owner password");

    ExportOutputFile file(job.targetPath, job.number);
    std::string error;
    if (!file.open(error))
        return fail(messages, ExportStatus::NotWritten, error);
    try {
        QPDFWriter writer(out);
        writer.setOutputFile(file.path().c_str(), file.stream(), false);
        // Opens without a password; printing in full quality is all it allows.
        writer.setR6EncryptionParameters("", owner.text.c_str(), false, false, false, false, false, false,
                                         qpdf_r3p_full, true);
        writer.write();
    } catch (const QPDFExc& e) {
        // Stream data is read while writing, so a damaged source stream
        // shows up only here.
        if (e.getFilename() == job.sourcePath)
            return fail(messages, ExportStatus::SourceUnreadable,
                        std::string("cannot read the source PDF: ") + e.what());
        return fail(messages, ExportStatus::NotWritten, std::string("cannot write the export: ") + e.what());
    } catch (const std::exception& e) {
        return fail(messages, ExportStatus::NotWritten, std::string("cannot write the export: ") + e.what());
    }
    if (!file.commit(error))
        return fail(messages, ExportStatus::NotWritten, error);
    return ExportStatus::Done;
}

} // namespace

int PdfExporter::run(const ExportJob& job, const FontFiles& fonts, const std::atomic<bool>& stop,
                     std::FILE* messages) noexcept
{
    // Past the checks nothing was written, whatever failed.
    try {
        return exportPages(job, fonts, stop, messages);
    } catch (const std::exception& e) {
        return fail(messages, ExportStatus::NotWritten, e.what());
    } catch (...) {
        return fail(messages, ExportStatus::NotWritten, "an unknown failure");
    }
}

} // namespace CQ
