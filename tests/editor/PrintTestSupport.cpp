/*
 * Lets a test run a print without a real dialog or printer and then measure the PDF that comes
 * out. The services built here take a scripted dialog, which sets the printer up at once and
 * reports its answer through a queued call. Exports and a chosen page can be held back: the
 * recorded state sits behind a mutex, and a condition variable wakes whichever side waits for it.
 * The remaining helpers write numbered sample pages, run qpdf and pdfimages on a result, or count
 * the inked pixels of a rasterized page.
 */
#include "PrintTestSupport.h"

#include "Editor/Printing/PrintPlan.h"
#include "Editor/TLDocumentController.h"
#include "export/helper/PDFExportHelper.h"
#include "support/RunProgram.h"
#include "support/TestTime.h"
#include "support/qtpdf/PdfFixtures.h"
#include "support/shell/QuickFind.h"

#include <chrono>
#include <string>
#include <utility>

#include <QMarginsF>
#include <QMetaObject>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QPrinterInfo>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStringList>
#include <QtTest>

namespace CQ::Test {

FakePrintDialog::Answer FakePrintDialog::accept(const QString& outputFile, int fromPage, int toPage)
{
    Answer answer;
    answer.accepted = true;
    answer.outputFile = outputFile;
    answer.fromPage = fromPage;
    answer.toPage = toPage;
    return answer;
}

FakePrintDialog::Answer FakePrintDialog::reject()
{
    // A default Answer has accepted == false, and open() then reads none of its other fields.
    return {};
}

void FakePrintDialog::enqueue(Answer answer)
{
    m_answers.push_back(std::move(answer));
}

// The printer is touched only during this call; the queued part carries just the flag and the
// callback, so it does not depend on the reference staying valid.
void FakePrintDialog::open(QPrinter& printer, const QString& /*proposedFile*/, Done done)
{
    ++m_opened;
    Answer answer;
    if (!m_answers.empty()) {
        answer = std::move(m_answers.front());
        m_answers.pop_front();
    }
    if (answer.accepted) {
        // The file first: an empty name switches the printer back to its native format.
        printer.setOutputFileName(answer.outputFile);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setResolution(answer.resolution);
        // At the default 72 dpi one device pixel is one point: Letter's 8.5 x 11 inches come to
        // 612 x 792 pixels.
        printer.setPageLayout(
            QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
        printer.setFullPage(true);
        // accept(out, 2, 3) prints the range 2..3; accept(out) leaves both at 0 and selects all
        // pages.
        printer.setPrintRange(answer.fromPage == 0 && answer.toPage == 0 ? QPrinter::AllPages
                                                                         : QPrinter::PageRange);
        printer.setFromTo(answer.fromPage, answer.toPage);
    }
    QMetaObject::invokeMethod(
        &m_context,
        [this, accepted = answer.accepted, done = std::move(done)] {
            // Counted before the callback runs, so code called from done() already sees this
            // answer in answered().
            ++m_answered;
            done(accepted);
        },
        Qt::QueuedConnection);
}

HeldExport::HeldExport(std::shared_ptr<CQ::PDFExportHelper> helper)
    : m_helper(std::move(helper))
{}

PrintServices::Export HeldExport::of(const std::shared_ptr<HeldExport>& held)
{
    // The closure shares ownership of the object. It only records the call and returns, so `done`
    // stays uncalled until a release().
    return [held](const CQ::Document::ID& id, const std::string& path,
                  const CQ::PDFExportHelper::Callback& done) {
        const std::lock_guard<std::mutex> lock(held->m_mutex);
        held->m_calls.push_back({id, path, done});
        held->m_changed.notify_all();
    };
}

bool HeldExport::release(int index)
{
    // Copied out under the lock so that the export starts without it: a callback arriving inside
    // exportDocument() would otherwise lock m_mutex a second time, and a new call could move the
    // vector's elements. The entry stays in the list, which keeps later indexes stable.
    Call call;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (index < 0 || index >= static_cast<int>(m_calls.size()))
            return false;
        call = m_calls[static_cast<std::size_t>(index)];
    }
    // Counts on this object: a test keeps it until its released exports completed.
    auto counted = [this, done = call.done](bool ok, const std::string& text) {
        // Runs before the count goes up and outside the lock, so a finished waitCompleted() means
        // the callback has returned, and the callback may itself use this object.
        done(ok, text);
        const std::lock_guard<std::mutex> lock(m_mutex);
        ++m_completed;
        m_changed.notify_all();
    };
    static const bool NoHighlight = false;
    m_helper->exportDocument(call.id, call.path, counted, 0, 0, NoHighlight);
    return true;
}

int HeldExport::calls() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_calls.size());
}

int HeldExport::completed() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_completed;
}

bool HeldExport::waitCompleted(int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Gives the condition's value when the wait ends: true at once if the count was already
    // reached, false only if it is still short at the deadline.
    return m_changed.wait_for(lock, CQ::Test::scaled(std::chrono::milliseconds(timeoutMs)),
                              [&] { return m_completed >= count; });
}

PageGate::PageGate(int pageNumber)
    : m_pageNumber(pageNumber)
{}

PrintServices::PageHook PageGate::hookOf(const std::shared_ptr<PageGate>& gate)
{
    // The hook shares ownership, so the gate outlives a thread blocked in it even if the test
    // drops its own pointer.
    return [gate](int pageNumber) { gate->pass(pageNumber); };
}

bool PageGate::waitReached(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, CQ::Test::scaled(std::chrono::milliseconds(timeoutMs)),
                              [&] { return m_reached; });
}

void PageGate::open()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Never set back: a gate opened before its page is reached does not stop the print at all.
    m_open = true;
    m_changed.notify_all();
}

void PageGate::pass(int pageNumber)
{
    if (pageNumber != m_pageNumber)
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_reached = true;
    m_changed.notify_all();
    // Waiting gives up the mutex, which lets waitReached() see the flag and open() set its own.
    // There is no deadline here, so a test has to open the gate on its failure paths too.
    m_changed.wait(lock, [&] { return m_open; });
}

PrintServices printToFile(std::shared_ptr<PrintDialogRunner> dialog, const QString& folder)
{
    PrintServices services;
    services.exportDocument = PrintServices::exportThrough(CQ::PDFExportHelper::getInstance());
    services.dialog = std::move(dialog);
    services.folder = folder;
    // An empty QPrinterInfo names no installed printer.
    services.makePrinter = [] { return new QPrinter(QPrinterInfo(), QPrinter::PrinterResolution); };
    services.bandBytes = PrintPlan::DefaultBandBytes;
    return services;
}

int printedPageCount(const QString& path)
{
    const auto run = runProgram({qpdfProgram(), "--show-npages", path.toStdString()});
    if (!run || run->exitCode != 0)
        return -1;
    try {
        // stoi stops at the first non-digit, so "3\n" gives 3; output without a leading number
        // throws and ends as -1.
        return std::stoi(run->output);
    } catch (...) {
        return -1;
    }
}

std::optional<PageRaster> printedRaster(const QString& path, int page)
{
    return rasterizePdf(path.toStdString(), page);
}

bool boxPages(const QString& path, int count, QSizeF size)
{
    std::vector<TestPdfPage> pages;
    for (int n = 1; n <= count; ++n) {
        TestPdfPage page;
        // For page 2 of a Letter document the square starts at x = 56 and y = 792 - 70 = 722 and
        // ends at y = 752, 40 points below the top edge.
        page.mediaBox = {0, 0, size.width(), size.height()};
        // PDF space grows upwards: the square's bottom edge is 70 points below the top.
        page.content =
            "0 g " + std::to_string(boxLeft(n)) + " " + std::to_string(size.height() - 70) + " 30 30 re f";
        pages.push_back(std::move(page));
    }
    return PdfFixtures::qpdfPages(path, pages);
}

int boxLeft(int pageNumber)
{
    // Pages 1, 2 and 15 give 20, 56 and 524, so the last square ends at 554, inside a 612-point
    // page. Page 16 is back at 20: pages 15 apart look the same.
    return 20 + 36 * ((pageNumber - 1) % 15);
}

int inkPixels(const PageRaster& raster, const QRect& area)
{
    int ink = 0;
    // QRect's bottom() and right() are the last row and column inside it, hence <=. A 30 x 30 area
    // at (20, 40) covers x 20..49 and y 40..69, 900 pixels; an empty one gives 0.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            ink += raster.isWhite(x, y) ? 0 : 1;
    }
    return ink;
}

int inkPixelsBetween(const PageRaster& raster, const QRect& outer, const QRect& inner)
{
    // Holds only while `inner` lies within `outer`; ink of `inner` outside it would be subtracted
    // without having been counted.
    return inkPixels(raster, outer) - inkPixels(raster, inner);
}

QString imagesBelowPpi(const QString& path, int ppi)
{
    const auto listed = runProgram({pdfimagesProgram(), "-list", path.toStdString()});
    if (!listed || listed->exitCode != 0)
        return QStringLiteral("pdfimages -list failed");
    // page num type width height color comp bpc enc interp object ID x-ppi y-ppi size ratio,
    // after two heading lines.
    const QString output = QString::fromStdString(listed->output);
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Headings alone mean the PDF has no images, which is reported so that a check for sharp
    // images cannot pass on none.
    if (lines.size() <= 2)
        return QStringLiteral("no images: ") + output;
    for (const QString& line : lines.mid(2)) {
        const QStringList columns = line.simplified().split(QLatin1Char(' '));
        // "object ID" takes columns 10 and 11, so the two resolutions are at 12 and 13. A shorter
        // line is reported as well, and toInt() turns text that is no number into 0, which falls
        // below any positive `ppi`.
        if (columns.size() < 14 || columns[12].toInt() < ppi || columns[13].toInt() < ppi)
            return line;
    }
    return {};
}

bool printFromTitleBar(QQuickWindow* editor, TLDocumentController& controller,
                       const std::function<void()>& whilePrinting, int timeoutMs)
{
    // Set up before the click, so that the signal of a quick start is not missed.
    QSignalSpy printing(&controller, &TLDocumentController::isDocumentPrintingChanged);
    if (!Quick::click(Quick::item(editor, "printButton")) ||
        !Quick::waitFor([&] { return !printing.isEmpty(); }, timeoutMs) || !printing.first().first().toBool())
        return false;
    if (whilePrinting) {
        whilePrinting();
        // A failed QVERIFY in the callback only returns from the callback, so the failure has to
        // be asked for here.
        if (QTest::currentTestFailed())
            return false;
    }
    // The print's two signals are true at its start and false at its end; the end gets twice
    // `timeoutMs`.
    return Quick::waitFor([&] { return printing.size() == 2; }, 2 * timeoutMs) &&
           !printing.at(1).first().toBool() && !controller.isDocumentPrinting();
}

} // namespace CQ::Test
