#include "Editor/Printing/PrintJob.h"

#include "Editor/Printing/PrintFile.h"
#include "Editor/Printing/PrintPlan.h"
#include "QPdfium.h"
#include "QPdfiumPage.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include <QImage>
#include <QMetaObject>
#include <QPainter>
#include <QPdfWriter>
#include <QtDebug>

/// What the job shares with the export's callback. Every field but `number` and `aborted` is
/// guarded by `mutex`; `aborted` is also read without it by the page loop.
struct PrintJob::Handshake
{
    explicit Handshake(std::uint64_t jobNumber)
        : number(jobNumber)
    {}

    std::mutex mutex;
    std::condition_variable wake;
    const std::uint64_t number;
    bool done = false;
    bool ok = false;
    bool cancelled = false;
    std::string text;
    std::atomic<bool> aborted{false};
};

PrintJob::PrintJob(Request request, QPrinter& printer, const PrintingModule::Api& printing,
                   const PrintServices& services, QObject* parent)
    : QObject(parent)
    , m_request(std::move(request))
    , m_printer(printer)
    , m_printing(printing)
    , m_export(services.exportDocument)
    , m_pageHook(services.pageHook)
    , m_bandBytes(services.bandBytes)
    , m_handshake(std::make_shared<Handshake>(m_request.number))
{
    if (m_request.exportPath.isEmpty()) {
        // Nothing will be exported: the print thread must not wait for it.
        qDebug() << "Directory for file is not ready";
        const std::lock_guard<std::mutex> lock(m_handshake->mutex);
        m_handshake->done = true;
        m_handshake->ok = false;
        m_handshake->text = "no folder";
    }
}

PrintJob::~PrintJob()
{
    abort();
    join();
}

void PrintJob::startExport()
{
    if (m_request.exportPath.isEmpty())
        return;
    if (m_request.documentId.isZero() || !m_export) {
        qDebug() << "No document to export";
        const std::lock_guard<std::mutex> lock(m_handshake->mutex);
        m_handshake->done = true;
        m_handshake->ok = false;
        m_handshake->text = "no document";
        m_handshake->wake.notify_all();
        return;
    }
    // The callback holds only the shared state: it may run on the export facility's thread after
    // the job and its controller are gone, or at once inside the call below.
    auto done = [handshake = m_handshake](bool ok, const std::string& targetPath) {
        try {
            const std::lock_guard<std::mutex> lock(handshake->mutex);
            qDebug().noquote() << (ok ? "export ok with file: " : "export error with file: ")
                               << QString::fromStdString(targetPath);
            if (handshake->cancelled)
                return;
            handshake->done = true;
            handshake->ok = ok;
            handshake->text = targetPath;
            handshake->wake.notify_all();
        } catch (...) {
        }
    };
    // Not under the mutex: a facility that answers at once calls back on this thread.
    m_export(m_request.documentId, m_request.exportPath.toStdString(), done);
}

void PrintJob::startPrinting()
{
    if (m_started)
        return;
    m_started = true;
    const PrintingModule::Sheet layout = m_printing.prepare(m_printer, &PrintPlan::resolution);
    m_outputFile = layout.outputFile;
    m_work = Shell::CriticalWork::begin("print");
    m_thread = std::thread(&PrintJob::run, this, layout);
}

void PrintJob::cancel()
{
    const std::lock_guard<std::mutex> lock(m_handshake->mutex);
    m_handshake->cancelled = true;
}

void PrintJob::abort()
{
    m_handshake->aborted = true;
    const std::lock_guard<std::mutex> lock(m_handshake->mutex);
    m_handshake->cancelled = true;
    m_handshake->wake.notify_all();
}

void PrintJob::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void PrintJob::run(PrintingModule::Sheet layout)
{
    Outcome outcome = Outcome::Failed;
    QString failure;
    try {
        outcome = print(layout, failure);
    } catch (const std::exception& e) {
        qDebug() << "Printing failed:" << e.what();
        failure = QStringLiteral("an error occurred while printing");
    } catch (...) {
        qDebug() << "Printing failed";
        failure = QStringLiteral("an error occurred while printing");
    }
    // The thread's last act: join() after finished() returns at once.
    postFinished(outcome, failure);
}

PrintJob::Outcome PrintJob::print(const PrintingModule::Sheet& layout, QString& failure)
{
    QString path;
    {
        std::unique_lock<std::mutex> lock(m_handshake->mutex);
        m_handshake->wake.wait(lock, [this] { return m_handshake->done || m_handshake->aborted; });
        if (m_handshake->aborted) {
            qDebug() << "Printing ended before it started";
            return Outcome::Stopped;
        }
        if (!m_handshake->ok) {
            qDebug() << "Printing ended before it started";
            failure = QStringLiteral("the document could not be prepared for printing");
            return Outcome::Failed;
        }
        path = m_request.exportPath;
    }

    // The export always writes an empty user password, whatever the content's own.
    QPdfium pdf;
    const int status = pdf.loadFile(path, QString());
    if (status != QPdfium::Success || !pdf.isValid()) {
        qDebug().noquote() << "PDF loading error: " + path << status;
        failure = QStringLiteral("the document could not be prepared for printing");
        return Outcome::Failed;
    }

    const PrintPlan::PageRange range = PrintPlan::pageRange(layout.fromPage, layout.toPage, pdf.pageCount());
    qDebug() << "Page start=" << range.first << ", page after end=" << range.end;

    // A print to a file writes it through a device of its own that sees every failed write and
    // puts the file in place only when it is whole; a printer is painted on.
    const bool toFile = !layout.outputFile.isEmpty();
    std::unique_ptr<PrintFile> file;
    std::unique_ptr<QPdfWriter> writer;
    if (toFile) {
        file = std::make_unique<PrintFile>(layout.outputFile);
        if (!file->create()) {
            qDebug() << "Error. Cannot start printing";
            failure = file->failure();
            return Outcome::Failed;
        }
        writer = std::make_unique<QPdfWriter>(file.get());
        writer->setResolution(layout.resolution);
        writer->setPageLayout(layout.pageLayout);
        writer->setTitle(layout.title);
    }
    QPainter painter;
    if (!painter.begin(toFile ? static_cast<QPaintDevice*>(writer.get())
                              : m_printing.paintDevice(m_printer))) {
        qDebug() << "Error. Cannot start printing";
        failure = toFile ? QStringLiteral("the file %1 could not be written").arg(layout.outputFile)
                         : QStringLiteral("the printer did not start");
        return Outcome::Failed;
    }
    // The page images carry text: the print engine would otherwise choose a lossy encoding
    // for each image on its own, blurring glyph edges and making bands differ from a page.
    painter.setRenderHint(QPainter::LosslessImageRendering);

    Outcome outcome = Outcome::Printed;
    double scale = 0;
    for (int i = range.first; i < range.end; ++i) {
        // Checked before the next sheet is started: an abort leaves no blank page behind.
        if (m_handshake->aborted) {
            qDebug() << "Print page " << i << " aborted";
            outcome = Outcome::Stopped;
            break;
        }
        if (toFile && file->failed()) {
            qDebug() << "Printing to the file failed before page" << i;
            failure = file->failure();
            outcome = Outcome::Failed;
            break;
        }
        if ((!toFile && m_printing.aborted(m_printer)) ||
            (i > range.first && !(toFile ? writer->newPage() : m_printing.newPage(m_printer)))) {
            qDebug() << "Printing was aborted externally";
            failure = QStringLiteral("the printer stopped at page %1").arg(i + 1);
            outcome = Outcome::Failed;
            break;
        }
        qDebug() << "Print page" << i;
        postPageStarted(i + 1);
        if (m_pageHook)
            m_pageHook(i + 1);
        const std::unique_ptr<QPdfiumPage> page = pdf.page(i);
        const QSizeF points(page->width(), page->height());
        if (i == range.first) {
            // Every page keeps the first page's scale, as a printed set should.
            scale = PrintPlan::scale(points, layout.printable);
            qDebug() << "scale=" << scale;
        }
        const QSize pixels = QPdfiumPage::pixelSize(points, scale);
        // A page too large to render at this scale, or a band that did not render, would leave
        // the page blank or cut in a print called whole.
        bool drawn = pixels.isValid();
        // One band image at a time: each is dropped before the next is rendered.
        for (const QRect& band : PrintPlan::bands(pixels, m_bandBytes)) {
            const QImage image = page->image(scale, band);
            if (image.isNull()) {
                qDebug() << "(null) band of page" << i;
                drawn = false;
                break;
            }
            painter.drawImage(band.topLeft(), image);
        }
        if (!drawn) {
            failure = QStringLiteral("page %1 could not be drawn").arg(i + 1);
            outcome = Outcome::Failed;
            break;
        }
    }
    // A file's end is written here: a full disk shows now, or at the latest when it is committed.
    // A print that stopped or failed leaves no file (the device removes it).
    if (!painter.end() && outcome == Outcome::Printed) {
        failure = QStringLiteral("the print could not be finished");
        outcome = Outcome::Failed;
    }
    if (toFile && outcome == Outcome::Printed && !file->commit()) {
        failure = file->failure();
        outcome = Outcome::Failed;
    }
    qDebug() << "Printing finished";
    return outcome;
}

void PrintJob::postPageStarted(int pageNumber)
{
    QMetaObject::invokeMethod(
        this, [this, pageNumber] { emit pageStarted(pageNumber); }, Qt::QueuedConnection);
}

void PrintJob::postFinished(Outcome outcome, const QString& failure)
{
    QMetaObject::invokeMethod(
        this,
        [this, outcome, failure] {
            m_outcome = outcome;
            m_failure = failure;
            m_work.reset();
            emit finished();
        },
        Qt::QueuedConnection);
}
