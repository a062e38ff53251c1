// The editor's printing through its document controller against the development server in
// process, with a fake print dialog writing PDF files that qpdf and pdftoppm read back.
#include "Editor/Printing/PrintPlan.h"
#include "Editor/Printing/PrintServices.h"
#include "Editor/TLDocumentController.h"
#include "Editor/TLPageRenderSession.h"
#include "EditorRig.h"
#include "Models/DocumentModel.h"
#include "PrintTestSupport.h"
#include "QPdfium.h"
#include "export/helper/PDFExportHelper.h"
#include "export/helper/PDFExportHelperImpl.h"
#include "support/QtWaits.h"
#include "support/RunProgram.h"
#include "support/qtpdf/PdfFixtures.h"
#include "support/shell/MessageLog.h"
#include "support/shell/ShellTestApp.h"

#include <algorithm>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QObject>
#include <QPrinter>
#include <QPrinterInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

using CQ::Test::EditorRig;
using CQ::Test::FakePrintDialog;
using CQ::Test::HeldExport;
using CQ::Test::PageGate;

namespace {

constexpr int PrintWait = 60000;

int modeOf(const QString& path)
{
    struct stat st
    {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below `folder`, at any depth.
QStringList filesUnder(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

// The samples of a printed page's images (decoded, in the order they were written) and their
// number: the whole page image, or its bands from top to bottom.
struct PageImages
{
    int count = 0;
    std::string samples;
};

PageImages pageImages(const QString& pdf, int page)
{
    PageImages images;
    const std::string file = pdf.toStdString();
    const auto pages = CQ::Test::runProgram({CQ::Test::qpdfProgram(), "--show-pages", "--with-images", file});
    if (!pages || pages->exitCode != 0)
        return images;
    const QString header = QStringLiteral("page %1: ").arg(page);
    bool inPage = false;
    std::vector<int> objects;
    for (const QString& line : QString::fromStdString(pages->output).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("page ")))
            inPage = line.startsWith(header);
        const QRegularExpressionMatch image =
            QRegularExpression(QStringLiteral("^\\s+/\\S+: (\\d+) 0 R, \\d+ x \\d+$")).match(line);
        if (inPage && image.hasMatch())
            objects.push_back(image.captured(1).toInt());
    }
    std::sort(objects.begin(), objects.end());
    for (const int object : objects) {
        const auto data =
            CQ::Test::runProgram({CQ::Test::qpdfProgram(), "--show-object=" + std::to_string(object),
                                  "--filtered-stream-data", file});
        if (!data || data->exitCode != 0)
            return {};
        images.samples += data->output;
        ++images.count;
    }
    return images;
}

// Every dark pixel of `a` has a dark pixel of `b` at most one pixel away.
bool inkWithinAPixel(const CQ::Test::PageRaster& a, const CQ::Test::PageRaster& b)
{
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (!a.isDark(x, y))
                continue;
            bool near = false;
            for (int dy = -1; dy <= 1 && !near; ++dy) {
                for (int dx = -1; dx <= 1 && !near; ++dx)
                    near = b.isDark(x + dx, y + dy);
            }
            if (!near) {
                qWarning() << "ink at" << x << y << "has no counterpart";
                return false;
            }
        }
    }
    return true;
}

} // namespace

class PrintTest final : public QObject
{
    Q_OBJECT

private:
    CQ::Test::FolderRig<EditorRig> m_rig;
    int m_serial = 0;

    // A session and a controller bound to a document, printing through `services` (filled by
    // prepare(), changed by the test before start()). Destroyed in the reverse order; a page gate
    // is opened first, so a failed test never leaves the print thread blocked.
    struct Bound
    {
        TLPageRenderSession session;
        std::shared_ptr<CQ::Document> document;
        std::shared_ptr<DocumentModel> model;
        std::shared_ptr<FakePrintDialog> dialog = std::make_shared<FakePrintDialog>();
        std::shared_ptr<PageGate> gate;
        PrintServices services;
        std::unique_ptr<TLDocumentController> controller;
        std::unique_ptr<QSignalSpy> printing;
        std::unique_ptr<QSignalSpy> numbers;

        ~Bound()
        {
            if (gate)
                gate->open();
            printing.reset();
            numbers.reset();
            controller.reset();
            session.shutdown();
        }

        /// Holds the print at page `page` until the gate opens.
        void holdAt(int page)
        {
            gate = std::make_shared<PageGate>(page);
            services.pageHook = PageGate::hookOf(gate);
        }

        /// The dialog accepts into `output` (one answer), the print is held at page `holdPage` (0:
        /// not held), the controller starts and print is clicked.
        void printTo(const QString& output, int holdPage = 0)
        {
            dialog->enqueue(FakePrintDialog::accept(output));
            if (holdPage > 0)
                holdAt(holdPage);
            start();
            controller->onPrintClicked();
        }

        void start()
        {
            controller = std::make_unique<TLDocumentController>(&session, nullptr);
            controller->setDocModel(model);
            static_cast<void>(EditorRig::pdfOpened(*controller));
            controller->setPrintServices(services);
            printing = std::make_unique<QSignalSpy>(controller.get(),
                                                    &TLDocumentController::isDocumentPrintingChanged);
            numbers = std::make_unique<QSignalSpy>(controller.get(),
                                                   &TLDocumentController::currentPrintingPageNumberChanged);
        }

        QList<bool> printingValues() const
        {
            QList<bool> values;
            for (const auto& call : *printing)
                values << call.at(0).toBool();
            return values;
        }

        // The page numbers announced, without the resets to 0 at a new print.
        QList<int> pageNumbers() const
        {
            QList<int> values;
            for (const auto& call : *numbers) {
                if (call.at(0).toInt() > 0)
                    values << call.at(0).toInt();
            }
            return values;
        }

        // Seen printing, then idle again.
        [[nodiscard]] bool becameIdle(int prints = 1) const
        {
            return printing->count() >= 2 * prints && !controller->isDocumentPrinting();
        }
    };

    std::unique_ptr<Bound> prepare(std::shared_ptr<CQ::Document> document)
    {
        if (!document)
            return nullptr;
        auto bound = std::make_unique<Bound>();
        bound->document = std::move(document);
        bound->model = EditorRig::modelOf(bound->document);
        bound->services.exportDocument = PrintServices::exportThrough(CQ::PDFExportHelper::getInstance());
        bound->services.dialog = bound->dialog;
        bound->services.folder = path(QStringLiteral("print"));
        // Never a real printer: the dialog makes it a PDF printer.
        bound->services.makePrinter = [] {
            return new QPrinter(QPrinterInfo(), QPrinter::PrinterResolution);
        };
        bound->services.bandBytes = PrintPlan::DefaultBandBytes;
        return bound;
    }

    // A new path in the test folder, unique for this process: `stem`-<n>.
    QString path(const QString& stem, const QString& suffix = {})
    {
        return m_rig.folder().filePath(stem + QLatin1Char('-') + QString::number(++m_serial) + suffix);
    }

    // A new path for a printed PDF.
    QString outputPath() { return path(QStringLiteral("out"), QStringLiteral(".pdf")); }

    std::shared_ptr<CQ::Document> boxDocument(int pages)
    {
        const QString pdf = path(QStringLiteral("boxes"), QStringLiteral(".pdf"));
        if (!CQ::Test::boxPages(pdf, pages))
            return nullptr;
        return m_rig->createDocument(pdf, pages);
    }

    // Page `number`'s square is dark on output page `outputPage`, and another page's is white.
    static void expectBoxPage(const QString& output, int outputPage, int number)
    {
        const auto raster = CQ::Test::printedRaster(output, outputPage);
        QVERIFY(raster);
        QVERIFY2(raster->isDark(CQ::Test::boxLeft(number) + 15, 55),
                 qPrintable(QStringLiteral("page %1 at %2").arg(number).arg(outputPage)));
        const int other = number == 1 ? 2 : 1;
        QVERIFY(raster->isWhite(CQ::Test::boxLeft(other) + 15, 55));
    }

private slots:
    void initTestCase() { QVERIFY2(m_rig.start(), qPrintable(m_rig.error())); }

    void cleanupTestCase() { m_rig.stop(); }

    void ranges_data()
    {
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("fromPage");
        QTest::addColumn<int>("toPage");
        QTest::addColumn<QList<int>>("printed");
        QTest::newRow("2-3 of 5") << 5 << 2 << 3 << QList<int>{2, 3};
        QTest::newRow("end past the document") << 5 << 4 << 9 << QList<int>{4, 5};
        QTest::newRow("all") << 3 << 0 << 0 << QList<int>{1, 2, 3};
    }

    // The dialog's page range picks the pages printed, announced in order, cut at the last page.
    void ranges()
    {
        QFETCH(int, pages);
        QFETCH(int, fromPage);
        QFETCH(int, toPage);
        QFETCH(QList<int>, printed);
        auto b = prepare(boxDocument(pages));
        QVERIFY2(b, qPrintable(m_rig->error()));
        const QString output = outputPath();
        b->dialog->enqueue(FakePrintDialog::accept(output, fromPage, toPage));
        b->start();

        b->controller->onPrintClicked();
        CQ_TRY_VERIFY_WITH_TIMEOUT(b->becameIdle(), PrintWait);
        QCOMPARE(b->printingValues(), (QList<bool>{true, false}));
        QCOMPARE(b->pageNumbers(), printed);
        QCOMPARE(CQ::Test::printedPageCount(output), printed.size());
        for (int k = 0; k < printed.size(); ++k)
            expectBoxPage(output, k + 1, printed[k]);
    }

    // A rejected dialog prints nothing and leaves no state behind: the next click opens the
    // dialog again at once and prints.
    void rejectThenPrintAtOnce()
    {
        auto b = prepare(boxDocument(3));
        QVERIFY2(b, qPrintable(m_rig->error()));
        const QString output = outputPath();
        b->dialog->enqueue(FakePrintDialog::reject());
        b->dialog->enqueue(FakePrintDialog::accept(output));
        b->start();

        b->controller->onPrintClicked();
        CQ_TRY_COMPARE_WITH_TIMEOUT(b->dialog->answered(), 1, PrintWait);
        QCOMPARE(b->printing->count(), 0);
        QCOMPARE(b->numbers->count(), 0);
        QCOMPARE(b->dialog->opened(), 1);

        b->controller->onPrintClicked();
        QCOMPARE(b->dialog->opened(), 2);
        CQ_TRY_VERIFY_WITH_TIMEOUT(b->becameIdle(), PrintWait);
        QCOMPARE(b->pageNumbers(), (QList<int>{1, 2, 3}));
        QCOMPARE(CQ::Test::printedPageCount(output), 3);
    }

    // An abort while page 3 of 10 is being printed finishes that page and stops: idle, the number
    // left at 3, the stop told. The file printed to is not left looking whole: a file already
    // there keeps what it held, and no partial file stays beside it.
    void abortOnPageThree()
    {
        auto b = prepare(boxDocument(10));
        QVERIFY2(b, qPrintable(m_rig->error()));
        const QString folder = path(QStringLiteral("stopped"));
        QVERIFY(QDir().mkpath(folder));
        const QString output = QDir(folder).filePath(QStringLiteral("out.pdf"));
        QVERIFY(writeFile(output, "an earlier print"));
        b->printTo(output, 3);
        QSignalSpy finished(b->controller.get(), &TLDocumentController::printFinished);
        // The dialog answers through the event loop: wait with it running.
        CQ_TRY_VERIFY_WITH_TIMEOUT(b->gate->waitReached(0), PrintWait);
        b->controller->onPrintAbortClicked();
        b->gate->open();
        CQ_TRY_VERIFY_WITH_TIMEOUT(b->becameIdle(), PrintWait);
        QCOMPARE(b->controller->currentPrintingPageNumber(), 3);
        QCOMPARE(b->pageNumbers(), (QList<int>{1, 2, 3}));
        QCOMPARE(finished.count(), 1);
        QVERIFY2(finished.at(0).at(0).toString().contains(QStringLiteral("was stopped")),
                 qPrintable(finished.at(0).at(0).toString()));
        QCOMPARE(filesUnder(folder), QStringList{output});
        QCOMPARE(readFile(output), QByteArray("an earlier print"));
    }

    void fileNotWritten_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("reason");
        QTest::newRow("full disk") << QStringLiteral("/dev/full") << QStringLiteral("the disk is full");
        QTest::newRow("folder is a file")
            << QStringLiteral("plain/out.pdf") << QStringLiteral("a part of the path is not a folder");
        QTest::newRow("name too long") << QString(300, QLatin1Char('n')) + QStringLiteral(".pdf")
                                       << QStringLiteral("the file name was refused");
    }

    // A print to a file that cannot take it is not reported as printed: the print fails, the
    // message names the file and why, and no file or partial file is left in the folder. The
    // target is taken relative to a folder of its own; "plain" there is a regular file.
    void fileNotWritten()
    {
        QFETCH(QString, target);
        QFETCH(QString, reason);
        auto b = prepare(boxDocument(3));
        QVERIFY2(b, qPrintable(m_rig->error()));
        const QString folder = path(QStringLiteral("unwritable"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeFile(QDir(folder).filePath(QStringLiteral("plain")), "a file"));
        const QString output = QDir(folder).filePath(target);
        b->printTo(output);
        QSignalSpy finished(b->controller.get(), &TLDocumentController::printFinished);
        QSignalSpy failed(b->controller.get(), &TLDocumentController::printFailed);
        CQ_TRY_VERIFY_WITH_TIMEOUT(b->becameIdle(), PrintWait);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(failed.count(), 1);
        const QString text = failed.at(0).at(0).toString();
        QVERIFY2(text.contains(QStringLiteral("could not be printed")) && text.contains(reason) &&
                     text.contains(QDir::cleanPath(output)),
                 qPrintable(text));
        QCOMPARE(filesUnder(folder), QStringList{QDir(folder).filePath(QStringLiteral("plain"))});
    }

    // A half-size first page sets the scale (2) for every page: the large second page's square at
    // (100, 100) points lands at (200, 200) on paper, not at its own fitting scale's (100, 100).
    void firstPageScaleForAll()
    {
        const std::string square = "0 g 100 642 50 50 re f";
        std::vector<CQ::Test::TestPdfPage> pages(3);
        pages[0].mediaBox = {0, 0, 306, 396};
        pages[1].content = square;
        pages[2].content = square;
        const QString pdf = path(QStringLiteral("mixed"), QStringLiteral(".pdf"));
        QVERIFY(CQ::Test::PdfFixtures::qpdfPages(pdf, pages));
        auto b = prepare(m_rig->createDocument(pdf, 3));
        QVERIFY2(b, qPrintable(m_rig->error()));
        const QString output = outputPath();
        b->printTo(output);
        CQ_TRY_VERIFY_WITH_TIMEOUT(b->becameIdle(), PrintWait);
        QCOMPARE(CQ::Test::printedPageCount(output), 3);
        for (int page : {2, 3}) {
            const auto raster = CQ::Test::printedRaster(output, page);
            QVERIFY(raster);
            QVERIFY(raster->isDark(250, 250));
            QVERIFY(raster->isWhite(120, 120));
        }
    }

    // A page that cannot be drawn at the first page's scale (a 20-point first page makes a Letter
    // page over 75000 pixels wide) fails the print instead of leaving that page blank in a file
    // called printed; no file is left.
    void undrawablePageFails()
    {
        std::vector<CQ::Test::TestPdfPage> pages(2);
        pages[0].mediaBox = {0, 0, 20, 20};
        pages[1].content = "0 g 100 642 50 50 re f";
        const QString pdf = path(QStringLiteral("tiny-first"), QStringLiteral(".pdf"));
        QVERIFY(CQ::Test::PdfFixtures::qpdfPages(pdf, pages));
        auto b = prepare(m_rig->createDocument(pdf, 2));
        QVERIFY2(b, qPrintable(m_rig->error()));
        const QString folder = path(QStringLiteral("undrawable"));
        QVERIFY(QDir().mkpath(folder));
        b->printTo(QDir(folder).filePath(QStringLiteral("out.pdf")));
        QSignalSpy finished(b->controller.get(), &TLDocumentController::printFinished);
        QSignalSpy failed(b->controller.get(), &TLDocumentController::printFailed);
        CQ_TRY_VERIFY_WITH_TIMEOUT(b->becameIdle(), PrintWait);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(failed.count(), 1);
        QVERIFY2(failed.at(0).at(0).toString().contains(QStringLiteral("page 2 could not be drawn")),
                 qPrintable(failed.at(0).at(0).toString()));
        QCOMPARE(filesUnder(folder), QStringList());
    }

    // A second print right after the first was accepted waits for the first: both files are
    // complete.
    void twoPrintsInARow()
    {
        auto b = prepare(boxDocument(3));
        QVERIFY2(b, qPrintable(m_rig->error()));
        const QString first = outputPath();
        const QString second = outputPath();
        b->dialog->enqueue(FakePrintDialog::accept(first));
        b->dialog->enqueue(FakePrintDialog::accept(second));
        b->start();

        b->controller->onPrintClicked();
        CQ_TRY_VERIFY_WITH_TIMEOUT(b->controller->isDocumentPrinting(), PrintWait);
        b->controller->onPrintClicked();
        QCOMPARE(b->dialog->opened(), 2);
        CQ_TRY_VERIFY_WITH_TIMEOUT(b->becameIdle(2), PrintWait);
        QCOMPARE(b->printingValues(), (QList<bool>{true, false, true, false}));
        QCOMPARE(CQ::Test::printedPageCount(first), 3);
        QCOMPARE(CQ::Test::printedPageCount(second), 3);
    }

    // A document whose PDF opens only with "secret" prints: the exported file carries the empty
    // user password and does not open with the content's.
    void encryptedSourcePrints()
    {
        CQ::Test::TestPdfOptions options;
        options.userPassword = "secret";
        options.encryption = CQ::Test::TestPdfEncryption::Aes256;
        std::vector<CQ::Test::TestPdfPage> pages(3);
        for (auto& page : pages)
            page.content = "0 g 72 600 100 100 re f";
        const QString pdf = path(QStringLiteral("secret"), QStringLiteral(".pdf"));
        QVERIFY(CQ::Test::PdfFixtures::qpdfPages(pdf, pages, options));
        auto b = prepare(m_rig->createDocument(pdf, 3, "secret"));
        QVERIFY2(b, qPrintable(m_rig->error()));
        const QString output = outputPath();
        b->printTo(output);
        CQ_TRY_VERIFY_WITH_TIMEOUT(b->becameIdle(), PrintWait);
        QCOMPARE(b->pageNumbers(), (QList<int>{1, 2, 3}));
        QCOMPARE(CQ::Test::printedPageCount(output), 3);

        const QStringList exported = filesUnder(b->controller->printFolder());
        QCOMPARE(exported.size(), 1);
        QPdfium withEmpty;
        QCOMPARE(withEmpty.loadFile(exported.front(), QString()), int(QPdfium::Success));
        QPdfium withContents;
        QCOMPARE(withContents.loadFile(exported.front(), QStringLiteral("secret")),
                 int(QPdfium::PasswordError));
    }

    // A document named "../x" is exported as "_x.pdf" inside the controller's private folder
    // (0700, the file 0600), never beside it; the folder goes with the controller.
    void hostileNameStaysInside()
    {
        auto b = prepare(boxDocument(1));
        QVERIFY2(b, qPrintable(m_rig->error()));
        QCOMPARE(b->document->changeName("../x"), CQ::Result::Ok);
        const QString output = outputPath();
        b->printTo(output);
        CQ_TRY_VERIFY_WITH_TIMEOUT(b->becameIdle(), PrintWait);
        const QString folder = b->controller->printFolder();
        QVERIFY(folder.startsWith(b->services.folder + QLatin1Char('/')));
        QCOMPARE(filesUnder(b->services.folder), QStringList{folder + QStringLiteral("/_x.pdf")});
        QCOMPARE(modeOf(folder + QStringLiteral("/_x.pdf")), 0600);
        QCOMPARE(modeOf(folder), 0700);
        QCOMPARE(modeOf(b->services.folder), 0700);
        QVERIFY(!QFile::exists(QFileInfo(b->services.folder).path() + QStringLiteral("/x.pdf")));

        b->controller.reset();
        QCOMPARE(QDir(b->services.folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    void failedExportEndsJob_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("logged");
        QTest::newRow("export refused") << true << QStringLiteral("export error with file: ");
        QTest::newRow("no folder") << false << QStringLiteral("Directory for file is not ready");
    }

    // An export that fails, or a print folder that cannot be made, ends the accepted job at once:
    // idle within the prompt limit, no page announced, the reason logged.
    void failedExportEndsJob()
    {
        QFETCH(bool, refused);
        QFETCH(QString, logged);
        auto b = prepare(boxDocument(2));
        QVERIFY2(b, qPrintable(m_rig->error()));
        if (refused) {
            auto facility = std::make_shared<CQ::PDFExportHelperImpl>();
            facility->shutdown();
            b->services.exportDocument =
                PrintServices::exportThrough(std::make_shared<CQ::PDFExportHelper>(facility));
        } else {
            const QString file = path(QStringLiteral("file"));
            QVERIFY(CQ::Test::writeFile(file.toStdString(), "not a folder"));
            b->services.folder = file + QStringLiteral("/print");
        }
        b->dialog->enqueue(FakePrintDialog::accept(outputPath()));
        b->start();
        CQ::Test::MessageLog log;

        b->controller->onPrintClicked();
        CQ_TRY_COMPARE_WITH_TIMEOUT(b->dialog->answered(), 1, PrintWait);
        CQ_TRY_VERIFY(b->becameIdle());
        QCOMPARE(b->pageNumbers(), QList<int>());
        QVERIFY2(log.contains(logged), qPrintable(log.lines().join(QLatin1Char('\n'))));
    }

    // The export of a rejected job finishing while the next job waits for its own export wakes
    // nobody: nothing is printed until the second export is done, which then prints every page.
    void lateCallbackWakesNobody()
    {
        auto b = prepare(boxDocument(3));
        QVERIFY2(b, qPrintable(m_rig->error()));
        auto held = std::make_shared<HeldExport>(CQ::PDFExportHelper::getInstance());
        b->services.exportDocument = HeldExport::of(held);
        const QString output = outputPath();
        b->dialog->enqueue(FakePrintDialog::reject());
        b->dialog->enqueue(FakePrintDialog::accept(output));
        b->start();

        b->controller->onPrintClicked();
        CQ_TRY_COMPARE_WITH_TIMEOUT(b->dialog->answered(), 1, PrintWait);
        b->controller->onPrintClicked();
        CQ_TRY_VERIFY_WITH_TIMEOUT(b->controller->isDocumentPrinting(), PrintWait);
        QCOMPARE(held->calls(), 2);

        QVERIFY(held->release(0));
        QVERIFY(held->waitCompleted(1, PrintWait));
        // An observation window: a woken second job would announce its first page in it.
        QVERIFY(!CQ::Test::waitForSignal(*b->numbers, 1000));
        QCOMPARE(b->pageNumbers(), QList<int>());
        QVERIFY(b->controller->isDocumentPrinting());

        QVERIFY(held->release(1));
        CQ_TRY_VERIFY_WITH_TIMEOUT(b->becameIdle(), PrintWait);
        QCOMPARE(b->pageNumbers(), (QList<int>{1, 2, 3}));
        QCOMPARE(CQ::Test::printedPageCount(output), 3);
    }

    // Printing to a PDF file draws the pages at 300 dpi however coarse the printer was set up
    // (here at 72 dpi), every image of a page at that resolution, and the page's ink where it
    // belongs.
    void fileTargetPrintsSharp()
    {
        auto b = prepare(boxDocument(2));
        QVERIFY2(b, qPrintable(m_rig->error()));
        const QString output = outputPath();
        b->printTo(output);
        CQ_TRY_VERIFY_WITH_TIMEOUT(b->becameIdle(), PrintWait);
        QCOMPARE(CQ::Test::printedPageCount(output), 2);
        expectBoxPage(output, 1, 1);
        expectBoxPage(output, 2, 2);

        const QString below = CQ::Test::imagesBelowPpi(output, 300);
        QVERIFY2(below.isEmpty(), qPrintable(below));
    }

    // Pages printed in bands of at most 1 MiB (at 300 dpi a Letter page takes 33) carry the
    // same pixels as pages printed whole, upright and /Rotate 90 alike, and put their ink in the
    // same places.
    void bandedEqualsUnbanded()
    {
        const auto document = m_rig->threePages();
        QVERIFY2(document, qPrintable(m_rig->error()));
        QStringList outputs;
        for (const qint64 bandBytes : {PrintPlan::DefaultBandBytes, qint64(1) << 20}) {
            auto b = prepare(document);
            QVERIFY(b);
            const QString output = outputPath();
            auto answer = FakePrintDialog::accept(output);
            answer.resolution = 300;
            b->dialog->enqueue(answer);
            b->services.bandBytes = bandBytes;
            b->start();
            b->controller->onPrintClicked();
            CQ_TRY_VERIFY_WITH_TIMEOUT(b->becameIdle(), PrintWait);
            QCOMPARE(CQ::Test::printedPageCount(output), 3);
            outputs << output;
        }
        for (int page = 1; page <= 3; ++page) {
            const PageImages whole = pageImages(outputs[0], page);
            const PageImages banded = pageImages(outputs[1], page);
            QCOMPARE(whole.count, 1);
            QVERIFY2(banded.count > 1, qPrintable(QString::number(banded.count)));
            QVERIFY(!whole.samples.empty());
            QVERIFY(banded.samples == whole.samples);

            // pdftoppm resamples each image on its own, so a band's edge rows may differ by a
            // level; misplaced or missing bands move whole areas of ink.
            const auto wholeRaster = CQ::Test::printedRaster(outputs[0], page);
            const auto bandedRaster = CQ::Test::printedRaster(outputs[1], page);
            QVERIFY(wholeRaster && bandedRaster);
            QCOMPARE(bandedRaster->width(), wholeRaster->width());
            QCOMPARE(bandedRaster->height(), wholeRaster->height());
            QVERIFY(inkWithinAPixel(*wholeRaster, *bandedRaster));
            QVERIFY(inkWithinAPixel(*bandedRaster, *wholeRaster));
        }
    }

    // Closing the editor while a 50-page print runs aborts it: no file is left under the name
    // printed to (nor a partial one beside it) that would look like the whole print, and the log
    // says the print was stopped.
    void closeDuringLongPrint()
    {
        const QString pdf = path(QStringLiteral("long"), QStringLiteral(".pdf"));
        QVERIFY(CQ::Test::PdfFixtures::textPages(pdf, 50, QSizeF(612, 792)));
        auto b = prepare(m_rig->createDocument(pdf, 50));
        QVERIFY2(b, qPrintable(m_rig->error()));
        const QString folder = path(QStringLiteral("closed"));
        QVERIFY(QDir().mkpath(folder));
        const QString output = QDir(folder).filePath(QStringLiteral("out.pdf"));
        b->printTo(output, 2);
        CQ::Test::MessageLog log;
        // The dialog answers through the event loop: wait with it running.
        CQ_TRY_VERIFY_WITH_TIMEOUT(b->gate->waitReached(0), PrintWait);
        b->gate->open();
        b->printing.reset();
        b->numbers.reset();
        b->controller.reset();
        QCOMPARE(filesUnder(folder), QStringList());
        QVERIFY2(log.contains(QStringLiteral("was stopped")),
                 qPrintable(log.lines().join(QLatin1Char('\n'))));
    }

    // Without the printing module nothing starts and the user is told why: the message names the
    // part that could not be loaded, the log carries the loader's own reason, no dialog opens and
    // no export is made.
    void missingModuleSaysSo()
    {
        auto b = prepare(boxDocument(1));
        QVERIFY2(b, qPrintable(m_rig->error()));
        auto held = std::make_shared<HeldExport>(CQ::PDFExportHelper::getInstance());
        b->services.exportDocument = HeldExport::of(held);
        b->services.module = {"libcq_no_such_printing.so", PrintingModule::Module.entry,
                              PrintingModule::Module.version};
        b->dialog->enqueue(FakePrintDialog::accept(outputPath()));
        b->start();
        QSignalSpy failed(b->controller.get(), &TLDocumentController::printFailed);
        CQ::Test::MessageLog log;

        b->controller->onPrintClicked();
        QCOMPARE(failed.count(), 1);
        const QString text = failed.at(0).at(0).toString();
        QVERIFY2(text.contains(QStringLiteral("cannot be printed")) &&
                     text.contains(QStringLiteral("libcq_no_such_printing.so")),
                 qPrintable(text));
        QVERIFY2(log.contains(QStringLiteral("cannot open shared object file")),
                 qPrintable(log.lines().join(QLatin1Char('\n'))));
        QCOMPARE(b->dialog->opened(), 0);
        QCOMPARE(held->calls(), 0);
        QVERIFY(!b->controller->isDocumentPrinting());
    }

    // With no printer the painter cannot begin: logged, idle again, no page announced.
    void noPrinterNoStart()
    {
        auto b = prepare(boxDocument(2));
        QVERIFY2(b, qPrintable(m_rig->error()));
        b->dialog->enqueue(FakePrintDialog::accept(QString()));
        b->start();
        CQ::Test::MessageLog log;

        b->controller->onPrintClicked();
        CQ_TRY_VERIFY_WITH_TIMEOUT(b->becameIdle(), PrintWait);
        QCOMPARE(b->pageNumbers(), QList<int>());
        QVERIFY2(log.contains(QStringLiteral("Error. Cannot start printing")),
                 qPrintable(log.lines().join(QLatin1Char('\n'))));
    }
};

CQ_SHELL_APP_TEST_MAIN(PrintTest)

#include "PrintTest.moc"
