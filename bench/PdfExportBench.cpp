// The export of a 50-page source (the three page kinds in turn) with 200
// fields, four per page (a signature from an 8-bit RGBA PNG, a two-line
// text, a date and a ticked box), beside qpdf's own overlay of the same
// fields drawn once beforehand on blank pages with the same boxes:
//
//   qpdf --overlay fields.pdf -- source.pdf --encrypt "" <owner> 256
//        --print=full --modify=none --extract=n -- out.pdf
//
// run as a child process. Both write an AES-256 file that opens without a
// password and allows printing only. Rounds alternate the two, so load from
// elsewhere on the machine hits both alike; the medians of each and of the
// rounds' export/overlay ratios are printed. The target is a ratio of at
// most 1.5. The sizes of the two outputs and of the overlay follow. Run it
// from a Release build.
//
// Usage: pdf_export_bench [rounds, default 5]

#include "BenchSupport.h"
#include "export/ExportJob.h"
#include "export/FieldCanvas.h"
#include "export/FieldPageBatch.h"
#include "export/FieldPainter.h"
#include "export/PdfExporter.h"
#include "foundation/Crypto.h"
#include "foundation/FileSystem.h"
#include "records/AnnotationData.h"
#include "support/ExportSources.h"
#include "support/RunProgram.h"
#include "support/TempFolder.h"
#include "support/TestFonts.h"
#include "support/TestPdf.h"
#include "support/TestPng.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace {

using CQ::AnnotationData;
using CQ::ExportField;
using PID = CQ::DocumentParticipant::ID;

constexpr int kPages = 50;

ExportField fieldOf(std::int32_t type, CQ::Rect rect)
{
    ExportField field;
    field.data = AnnotationData(type);
    field.data.id = CQ::Object::ID::generate();
    field.data.rect = rect;
    field.data.owner = PID::fromUser(42);
    return field;
}

// The four fields every page carries.
std::vector<ExportField> pageFields(const std::string& signaturePath)
{
    ExportField signature = fieldOf(AnnotationData::TypeSignature, {0.1, 0.1, 0.3, 0.1});
    signature.data.fileID = CQ::Object::ID::generate();
    signature.imagePath = signaturePath;
    ExportField text = fieldOf(AnnotationData::TypeText, {0.1, 0.3, 0.4, 0.1});
    text.data.text = "First line\nSecond line";
    ExportField date = fieldOf(AnnotationData::TypeDate, {0.1, 0.5, 0.2, 0.05});
    date.data.date = 1700000000;
    ExportField box = fieldOf(AnnotationData::TypeCheckbox, {0.1, 0.7, 0.05, 0.05});
    box.data.state = AnnotationData::CheckboxChecked;
    return {signature, text, date, box};
}

// The overlay: blank pages with each source page's boxes and rotation given
// on the page itself, the same fields drawn as the export draws them.
std::string drawFieldPages(const std::vector<ExportField>& fields, const CQ::FontFiles& fonts)
{
    std::vector<CQ::Test::TestPdfPage> blank;
    for (int p = 0; p < kPages; ++p) {
        CQ::Test::TestPdfPage page = CQ::Test::exportSourcePage(p % 3);
        page.content.clear();
        page.inheritFromTree = false;
        blank.push_back(page);
    }
    const std::string bytes = CQ::Test::buildTestPdf(blank);
    QPDF pdf;
    pdf.processMemoryFile("fields", bytes.data(), bytes.size());
    const CQ::FieldPainter painter(fonts, nullptr);
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    CQ::FieldPageBatch fieldPages(pdf);
    for (int p = 0; p < kPages; ++p) {
        const auto crop = CQ::Test::exportSourceCropBox(p % 3);
        const CQ::PageBox box{crop[0], crop[1], crop[2], crop[3]};
        const int rotation = blank[static_cast<std::size_t>(p)].rotate;
        CQ::FieldCanvas canvas(fieldPages);
        for (const ExportField& field : fields) {
            if (!painter.drawField(canvas, field, box, rotation).ok())
                throw std::runtime_error("a field of the overlay failed");
        }
        QPDFObjectHandle page = pages.at(static_cast<std::size_t>(p)).getObjectHandle();
        std::string error;
        if (!canvas.finish(page, error))
            throw std::runtime_error("overlay page: " + error);
    }
    if (std::string error; !fieldPages.place(error))
        throw std::runtime_error("overlay field pages: " + error);
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.write();
    const auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

int run(int rounds)
{
    const CQ::Test::TempFolder folder;
    if (!folder.valid())
        throw std::runtime_error("no temporary folder");
    const std::string source = folder / "source.pdf";
    const std::string signature = folder / "sig.png";
    const std::string overlay = folder / "fields.pdf";
    if (!CQ::Test::writeFile(source, CQ::Test::buildTestPdf(CQ::Test::exportSourcePages(kPages))) ||
        !CQ::Test::writeFile(signature, CQ::Test::makeTestPng({200, 80, 8, true})))
        throw std::runtime_error("can't write the source files");

    const CQ::FontFiles fonts = CQ::Test::testFontFiles();
    const std::vector<ExportField> fields = pageFields(signature);
    if (!CQ::Test::writeFile(overlay, drawFieldPages(fields, fonts)))
        throw std::runtime_error("can't write the overlay");

    CQ::ExportJob job;
    job.sourcePath = source;
    job.targetPath = folder / "out-a.pdf";
    job.contentPageCount = kPages;
    job.participants.author.id = PID::fromUser(42);
    for (std::uint32_t p = 0; p < kPages; ++p)
        job.fieldsByPage[p] = fields;
    const std::atomic<bool> stop{false};

    const auto exportRound = [&] {
        ++job.number;
        return CQ::Bench::secondsOf("export",
                                    [&] { return CQ::PdfExporter::run(job, fonts, stop, nullptr) == 0; });
    };
    const auto overlayRound = [&] {
        // qpdf takes an argument that begins with "-" for an option, so an
        // owner password drawn with one is drawn again.
        std::string owner = CQ::Crypto::randomString(64);
        while (owner.size() == 64 && owner.front() == '-')
            owner = CQ::Crypto::randomString(64);
        if (owner.size() != 64)
            throw std::runtime_error("no owner password");
        return CQ::Bench::secondsOf("qpdf --overlay", [&] {
            const auto done = CQ::Test::runProgram(
                {CQ::Test::qpdfProgram(), "--overlay", overlay, "--", source, "--encrypt", "", owner, "256",
                 "--print=full", "--modify=none", "--extract=n", "--", folder / "out-b.pdf"});
            return done && done->exitCode == 0;
        });
    };

    std::printf("export of %d pages with %d fields beside qpdf --overlay; median of %d rounds\n", kPages,
                kPages * static_cast<int>(fields.size()), rounds);
    const CQ::Bench::RoundTimes times = CQ::Bench::alternateRounds(rounds, exportRound, overlayRound);
    std::printf("%-16s %10.3f s\n", "export", times.first);
    std::printf("%-16s %10.3f s\n", "qpdf --overlay", times.second);
    std::printf("%-16s %10.2f (target <= 1.5)\n", "ratio", times.ratio);
    for (const auto& [label, path] : {std::pair<const char*, std::string>{"export size", job.targetPath},
                                      {"overlay size", folder / "out-b.pdf"},
                                      {"fields.pdf size", overlay}}) {
        const auto bytes = CQ::FileSystem::readWholeFile(path);
        std::printf("%-16s %10zu bytes\n", label, bytes ? bytes->size() : std::size_t{0});
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    return CQ::Bench::runReporting([&] { return run(rounds); });
}
