#pragma once

#include "Editor/Printing/PrintDialogRunner.h"
#include "Editor/Printing/PrintServices.h"
#include "support/PageRaster.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QRect>
#include <QSizeF>
#include <QString>

class QQuickWindow;
class TLDocumentController;

namespace CQ::Test {

/// The print dialog as the print tests answer it: one queued answer per open(), in order
/// (none left: reject). An accepting answer first sets the printer up: PDF output to
/// `outputFile` (empty: no file, so the painter cannot begin), `resolution` dpi, Letter paper
/// without margins, the range `fromPage`..`toPage` (both 0: all pages). The answer is posted
/// to the GUI thread, as the real dialog answers later; none comes after the fake is gone.
///
///     auto dialog = std::make_shared<FakePrintDialog>();
///     dialog->enqueue(FakePrintDialog::accept(out, 2, 3));
///     services.dialog = dialog;
class FakePrintDialog final : public PrintDialogRunner
{
public:
    struct Answer
    {
        bool accepted = false;
        QString outputFile;
        int fromPage = 0;
        int toPage = 0;
        int resolution = 72;
    };

    [[nodiscard]] static Answer accept(const QString& outputFile, int fromPage = 0, int toPage = 0);
    [[nodiscard]] static Answer reject();

    void enqueue(Answer answer);
    void open(QPrinter& printer, const QString& proposedFile, Done done) override;
    /// open() calls so far, and answers delivered.
    [[nodiscard]] int opened() const { return m_opened; }
    [[nodiscard]] int answered() const { return m_answered; }

private:
    std::deque<Answer> m_answers;
    QObject m_context; // the posted answers die with it
    int m_opened = 0;
    int m_answered = 0;
};

/// An export that waits for the test: each call is recorded and runs `helper`'s export only
/// when released; completed() counts the callbacks that ran. Any thread.
class HeldExport
{
public:
    explicit HeldExport(std::shared_ptr<CQ::PDFExportHelper> helper);

    /// The Export to put into PrintServices (holds this object).
    [[nodiscard]] static PrintServices::Export of(const std::shared_ptr<HeldExport>& held);
    /// Runs the export of call `index` (from 0); false when there is no such call.
    bool release(int index);
    [[nodiscard]] int calls() const;
    [[nodiscard]] int completed() const;
    /// Waits (deadline) until completed() reaches `count`.
    [[nodiscard]] bool waitCompleted(int count, int timeoutMs) const;

private:
    struct Call
    {
        CQ::Document::ID id;
        std::string path;
        CQ::PDFExportHelper::Callback done;
    };

    std::shared_ptr<CQ::PDFExportHelper> m_helper;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Call> m_calls;
    int m_completed = 0;
};

/// A page hook that stops the print thread at one page until the test opens the gate.
///
///     auto gate = std::make_shared<PageGate>(3);
///     services.pageHook = PageGate::hookOf(gate);
///     QVERIFY(gate->waitReached(30000));
///     controller.onPrintAbortClicked();
///     gate->open();
class PageGate
{
public:
    explicit PageGate(int pageNumber);

    [[nodiscard]] static PrintServices::PageHook hookOf(const std::shared_ptr<PageGate>& gate);
    /// Waits (deadline) until the print thread reached the page.
    [[nodiscard]] bool waitReached(int timeoutMs);
    /// Lets it go on (and every later page).
    void open();

private:
    void pass(int pageNumber);

    const int m_pageNumber;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_reached = false;
    bool m_open = false;
};

/// Print services as the print tests set them up: the kernel's export, `dialog`, print files
/// under `folder`, a printer that is never a real one (the fake dialog points it at a file),
/// and the default band size.
[[nodiscard]] PrintServices printToFile(std::shared_ptr<PrintDialogRunner> dialog, const QString& folder);

/// The page count of the PDF at `path` (qpdf --show-npages); -1 when qpdf fails.
[[nodiscard]] int printedPageCount(const QString& path);
/// Page `page` (from 1) of the printed PDF at 72 dpi on its crop box.
[[nodiscard]] std::optional<PageRaster> printedRaster(const QString& path, int page);
/// `count` pages of `size` points written with qpdf; page n has a 30 x 30 black square at
/// (boxLeft(n), 40) points from the top-left corner, so a printed page tells which page it is.
[[nodiscard]] bool boxPages(const QString& path, int count, QSizeF size = QSizeF(612, 792));
/// The left edge, in points, of page n's square (n from 1).
[[nodiscard]] int boxLeft(int pageNumber);

/// Pixels of `area` that are not paper white (small text at 72 dpi is mostly anti-aliased grey).
[[nodiscard]] int inkPixels(const PageRaster& raster, const QRect& area);
/// Ink in `outer` but not in `inner`.
[[nodiscard]] int inkPixelsBetween(const PageRaster& raster, const QRect& outer, const QRect& inner);
/// Empty when `pdfimages -list` lists images in the PDF at `path` and each has at least `ppi`
/// pixels per inch both ways; else what it listed.
[[nodiscard]] QString imagesBelowPpi(const QString& path, int ppi);

/// Clicks the editor's Print button, runs `whilePrinting` (when given) once the dialog's answer
/// started the print, and waits (`timeoutMs` each) until the print has ended. False when it did
/// not start or end, or the test failed in `whilePrinting`.
[[nodiscard]] bool printFromTitleBar(QQuickWindow* editor, TLDocumentController& controller,
                                     const std::function<void()>& whilePrinting, int timeoutMs);

} // namespace CQ::Test
