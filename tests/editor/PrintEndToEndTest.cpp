// The whole application against the development server in process: sign-in through the login
// window, a document opened in the editor, a text field placed on one of its pages and printed
// from the title bar through a fake print dialog: the printed page shows the field where the
// editor shows it.
#include "App/AppController.h"
#include "Editor/EditorGeometry.h"
#include "Editor/Printing/PrintPlan.h"
#include "Editor/Printing/PrintServices.h"
#include "Editor/TLAnnotationItem.h"
#include "Editor/TLDocumentController.h"
#include "PrintTestSupport.h"
#include "documents/Annotation.h"
#include "documents/AnnotationStore.h"
#include "documents/DocumentContent.h"
#include "documents/DocumentManager.h"
#include "documents/PDF.h"
#include "documents/TextAnnotation.h"
#include "records/Document.h"
#include "records/Rect.h"
#include "support/DemoModel.h"
#include "support/PageRaster.h"
#include "support/QtWaits.h"
#include "support/TestPdf.h"
#include "support/qtpdf/PdfFixtures.h"
#include "support/shell/MainWindowDriver.h"
#include "support/shell/MessageBoxWatcher.h"
#include "support/shell/MessageLog.h"
#include "support/shell/QuickFind.h"
#include "support/shell/ShellTestApp.h"
#include "support/shell/SignedInApp.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QPrintDialog>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace Quick = CQ::Test::Quick;

namespace {

constexpr int BudgetMs = 30000;
constexpr std::chrono::seconds HoldLimit{20};
// Letter paper without margins at 72 dpi: one device pixel a point.
const QRectF Paper(0, 0, 612, 792);
// Around the field's printed box: the first pixels may take the edge's rounding and
// anti-aliasing; the ring past them must stay free of ink.
constexpr int EdgeSlack = 2;
constexpr int RingWidth = 6;
// The field, in page fractions.
constexpr CQ::Rect FieldRect{0.4, 0.4, 0.2, 0.05};

// Lets a held print go on when the scope ends, or from its own thread after HoldLimit: a close
// that does not ask waits for the held print thread, and the case should fail, not hang.
class OpenLater
{
public:
    explicit OpenLater(std::shared_ptr<CQ::Test::PageGate> gate)
        : m_gate(std::move(gate))
        , m_thread([this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait_for(lock, CQ::Test::scaled(HoldLimit), [this] { return m_done; });
            m_gate->open();
        })
    {}
    ~OpenLater()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    OpenLater(const OpenLater&) = delete;
    OpenLater& operator=(const OpenLater&) = delete;

private:
    std::shared_ptr<CQ::Test::PageGate> m_gate;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_thread; // last: starts after the members it uses
};

} // namespace

class PrintEndToEndTest final : public QObject
{
    Q_OBJECT

private slots:
    // The demo account signs in through the login window; the seed document's content is
    // fetched and local.
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        const QString error = m_signedIn.start(m_folder.path(), 4 * BudgetMs);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // Three Letter pages, the second at /Rotate 90; a small mark in one corner of each.
        std::vector<CQ::Test::TestPdfPage> pages(3);
        for (auto& page : pages)
            page.content = "0 0 0 rg 20 20 30 30 re f";
        pages[1].rotate = 90;
        const QString path = QDir(m_folder.path()).filePath(QStringLiteral("rotated.pdf"));
        QVERIFY(CQ::Test::PdfFixtures::qpdfPages(path, pages));
        QCOMPARE(CQ::DocumentManager::getInstance()->createDocument(CQ::PDF{path.toStdString(), {}}, 3, {},
                                                                    m_rotated),
                 CQ::Result::Ok);
    }

    void fieldPrintedInItsBox_data()
    {
        QTest::addColumn<bool>("rotatedDocument");
        QTest::addColumn<int>("page");
        QTest::newRow("seed page 1") << false << 0;
        QTest::newRow("rotated page") << true << 1;
    }

    // Open the document, print the page once as it is (the field's place must be blank
    // there), place a text field "Printed" through the controller (as the field panel will)
    // and print the page again from the title bar: the printed page has the field's ink inside
    // the box the editor shows, scaled as the page is to the paper, and none around it. Closing
    // the editor during that print asks first; No keeps it, Yes closes it.
    void fieldPrintedInItsBox()
    {
        QFETCH(bool, rotatedDocument);
        QFETCH(int, page);
        const CQ::Document::ID id = rotatedDocument ? m_rotated : m_signedIn.seed();
        m_signedIn.app().onOpenDocument(id);
        QQuickWindow* const editor = m_signedIn.app().editorWindow();
        QVERIFY(editor);
        QVERIFY(Quick::waitFor([&] { return editor->isExposed(); }, BudgetMs));
        TLDocumentController* const controller = m_signedIn.app().docController();
        QVERIFY(controller);

        const QString name =
            QString::fromUtf8(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        // Each print's end is told in a box, ended at once here.
        MessageBoxWatcher boxes;
        auto dialog = std::make_shared<CQ::Test::FakePrintDialog>();
        auto gate = std::make_shared<CQ::Test::PageGate>(page + 1);
        auto gated = std::make_shared<std::atomic<bool>>(false);
        PrintServices services =
            CQ::Test::printToFile(dialog, QDir(m_folder.path()).filePath(QStringLiteral("print")));
        // The second print stops at its page until the screenshot is taken.
        services.pageHook = [hook = CQ::Test::PageGate::hookOf(gate), gated](int pageNumber) {
            if (gated->load())
                hook(pageNumber);
        };
        controller->setPrintServices(std::move(services));

        controller->setCurrentPageIndex(page);
        QSizeF pageSize;
        QVERIFY(Quick::waitFor(
            [&] {
                pageSize = controller->pageSize(page);
                return !pageSize.isEmpty();
            },
            BudgetMs));
        const double scale = PrintPlan::scale(pageSize, Paper);
        QVERIFY(scale > 0);

        const QString blankOutput = QDir(m_folder.path()).filePath(name + QStringLiteral("-blank.pdf"));
        dialog->enqueue(CQ::Test::FakePrintDialog::accept(blankOutput, page + 1, page + 1));
        QVERIFY(printFromTitleBar(editor, *controller, {}));
        const std::optional<CQ::Test::PageRaster> blank = CQ::Test::printedRaster(blankOutput, 1);
        QVERIFY(blank);

        const QString fieldId = controller->createAnnotation(TLAnnotationItem::AnnotationText);
        QVERIFY(!fieldId.isEmpty());
        std::shared_ptr<CQ::Annotation> field;
        QCOMPARE(controller->annotationStore()->getAnnotation(
                     CQ::Object::ID::fromString(fieldId.toStdString()), field),
                 CQ::Result::Ok);
        const auto text = std::dynamic_pointer_cast<CQ::TextAnnotation>(field);
        QVERIFY(text);
        QCOMPARE(text->setText("Printed"), CQ::Result::Ok);
        // Where a new field goes depends on the part of the page in view; moved (as a drag
        // would) into the middle of the page, it is away from the page's own marks.
        QCOMPARE(field->setRect(FieldRect), CQ::Result::Ok);
        const QRect frame = EditorGeometry::frameFromKernel(field->getRect(), pageSize);
        const QRect box(qRound(frame.x() * scale), qRound(frame.y() * scale), qRound(frame.width() * scale),
                        qRound(frame.height() * scale));
        const QRect inner = box.adjusted(-EdgeSlack, -EdgeSlack, EdgeSlack, EdgeSlack);
        const QRect outer = inner.adjusted(-RingWidth, -RingWidth, RingWidth, RingWidth);
        QVERIFY2(CQ::Test::inkPixels(*blank, outer) == 0, "the page has ink where the field goes");

        const QString output = QDir(m_folder.path()).filePath(name + QStringLiteral(".pdf"));
        dialog->enqueue(CQ::Test::FakePrintDialog::accept(output, page + 1, page + 1));
        gated->store(true);
        QVERIFY(printFromTitleBar(editor, *controller, [&] {
            const OpenLater reopen(gate);
            QVERIFY(gate->waitReached(BudgetMs));
            CQ_TRY_COMPARE_WITH_TIMEOUT(controller->currentPrintingPageNumber(), page + 1, BudgetMs);
            QVERIFY(Quick::item(editor, "printStatusText")->isVisible());
            QVERIFY(Quick::item(editor, "printAbortButton")->isVisible());
            QVERIFY(
                !Quick::saveScreenshot(editor, QStringLiteral("editor-printing-%1.png").arg(name)).isEmpty());

            // Closing asks first, from the title bar and from the window alike; No keeps it open.
            // Guarded: a close that does not ask takes the window, and the question, with it.
            const QPointer<QObject> question =
                Quick::findByName(editor, QStringLiteral("closeWhilePrintingDialog"));
            QVERIFY(question);
            QVERIFY(Quick::click(Quick::item(editor, "editorCloseButton")));
            CQ_TRY_VERIFY(question && question->property("visible").toBool());
            QVERIFY(QMetaObject::invokeMethod(question, "reject"));
            CQ_TRY_VERIFY(!question->property("visible").toBool());
            editor->close();
            CQ_TRY_VERIFY(question && question->property("visible").toBool());
            QVERIFY(editor->isVisible());
            QCOMPARE(m_signedIn.app().editorWindow(), editor);
        }));

        QCOMPARE(CQ::Test::printedPageCount(output), 1);
        const std::optional<CQ::Test::PageRaster> printed = CQ::Test::printedRaster(output, 1);
        QVERIFY(printed);
        const int ink = CQ::Test::inkPixels(*printed, inner);
        QVERIFY2(ink >= 20, qPrintable(QStringLiteral("%1 inked pixels in the field's box").arg(ink)));
        QCOMPARE(CQ::Test::inkPixelsBetween(*printed, outer, inner), 0);

        // Yes to the question still open closes the editor.
        QVERIFY(QMetaObject::invokeMethod(
            Quick::findByName(editor, QStringLiteral("closeWhilePrintingDialog")), "accept"));
        QVERIFY(Quick::waitFor([&] { return m_signedIn.app().editorWindow() == nullptr; }, BudgetMs));
    }

    void printSaysHowItEnded_data()
    {
        QTest::addColumn<bool>("systemDialog");
        QTest::newRow("to a file through the system dialog") << true;
        QTest::newRow("a printer that does not start") << false;
    }

    // The seed printed from the title bar. Through the system print dialog, printing to a file
    // proposes the document's name in the user's Documents folder; printed there, a box says
    // where the file went. A print whose printer does not start (a file printer given no file)
    // ends with a box that names the document and says why.
    void printSaysHowItEnded()
    {
        QFETCH(bool, systemDialog);
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QVERIFY(QDir().mkpath(documents));
        m_signedIn.app().onOpenDocument(m_signedIn.seed());
        QQuickWindow* const editor = m_signedIn.app().editorWindow();
        QVERIFY(editor);
        QVERIFY(Quick::waitFor([&] { return editor->isExposed(); }, BudgetMs));
        TLDocumentController* const controller = m_signedIn.app().docController();
        QVERIFY(controller);
        auto fake = std::make_shared<CQ::Test::FakePrintDialog>();
        fake->enqueue(CQ::Test::FakePrintDialog::accept(QString()));
        controller->setPrintServices(CQ::Test::printToFile(
            systemDialog ? nullptr : fake, QDir(m_folder.path()).filePath(QStringLiteral("print"))));
        const QString name = QString::fromUtf8(CQ::Test::DemoModel::SeedDocumentName);
        MessageBoxWatcher boxes;

        QVERIFY(Quick::click(Quick::item(editor, "printButton")));
        const QString proposed = QDir(documents).filePath(name + QStringLiteral(".pdf"));
        if (systemDialog) {
            QPrintDialog* dialog = nullptr;
            QVERIFY(Quick::waitFor(
                [&] {
                    for (QWidget* widget : QApplication::topLevelWidgets()) {
                        if (auto* const shown = qobject_cast<QPrintDialog*>(widget);
                            shown && shown->isVisible())
                            dialog = shown;
                    }
                    return dialog != nullptr;
                },
                BudgetMs));
            auto* const file = dialog->findChild<QLineEdit*>(QStringLiteral("filename"));
            QVERIFY(file);
            QCOMPARE(file->text(), proposed);
            // The file entry is the printer list's last.
            auto* const printers = dialog->findChild<QComboBox*>(QStringLiteral("printers"));
            QVERIFY(printers);
            printers->setCurrentIndex(printers->count() - 1);
            QCOMPARE(file->text(), proposed);
            auto* const buttons = dialog->findChild<QDialogButtonBox*>();
            QVERIFY(buttons && buttons->button(QDialogButtonBox::Ok));
            QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
        }
        QVERIFY(Quick::waitFor([&] { return boxes.count() == 1; }, 2 * BudgetMs));
        QCOMPARE(boxes.lastTitle(), QStringLiteral("Printing"));
        if (systemDialog) {
            QCOMPARE(boxes.lastText(),
                     QStringLiteral("\u201C%1\u201D was printed to %2.").arg(name, proposed));
            QCOMPARE(CQ::Test::printedPageCount(proposed),
                     int(m_signedIn.seedDocument()->getContent()->getPageCount()));
            QVERIFY(QFile::remove(proposed));
        } else {
            QVERIFY2(boxes.lastText().startsWith(
                         QStringLiteral("\u201C%1\u201D could not be printed: ").arg(name)),
                     qPrintable(boxes.lastText()));
        }
        QVERIFY(!controller->isDocumentPrinting());
    }

    // Printed from the title bar to a file that cannot take it (the device of a full disk), the
    // print ends with a box that says the document could not be printed and why; none says it
    // was printed.
    void printToFullDiskSaysWhy()
    {
        QQuickWindow* const editor = openInEditor(m_signedIn.seed());
        QVERIFY(editor);
        TLDocumentController* const controller = m_signedIn.app().docController();
        auto fake = std::make_shared<CQ::Test::FakePrintDialog>();
        fake->enqueue(CQ::Test::FakePrintDialog::accept(QStringLiteral("/dev/full")));
        controller->setPrintServices(
            CQ::Test::printToFile(fake, QDir(m_folder.path()).filePath(QStringLiteral("print"))));
        MessageBoxWatcher boxes;
        boxes.setNextAction([](QMessageBox* box) {
            (void)Quick::saveScreenshot(box, QStringLiteral("print-full-disk.png"));
            box->done(0);
        });

        QVERIFY(printFromTitleBar(editor, *controller, {}));
        QVERIFY(Quick::waitFor([&] { return boxes.count() == 1; }, BudgetMs));
        QCOMPARE(boxes.lastTitle(), QStringLiteral("Printing"));
        QCOMPARE(boxes.lastText(),
                 QStringLiteral(
                     "\u201C%1\u201D could not be printed: the file /dev/full could not be written (the "
                     "disk is full).")
                     .arg(QString::fromUtf8(CQ::Test::DemoModel::SeedDocumentName)));
    }

    // A long print to a file, stopped by closing the editor (Yes to the question), leaves no
    // file under the name printed to, nor a partial one beside it, and the log says it stopped.
    void stoppedByClosingLeavesNoFile()
    {
        const QString pdf = QDir(m_folder.path()).filePath(QStringLiteral("long.pdf"));
        QVERIFY(CQ::Test::PdfFixtures::textPages(pdf, 120, QSizeF(612, 792)));
        CQ::Document::ID id;
        QCOMPARE(
            CQ::DocumentManager::getInstance()->createDocument(CQ::PDF{pdf.toStdString(), {}}, 120, {}, id),
            CQ::Result::Ok);
        QQuickWindow* const editor = openInEditor(id);
        QVERIFY(editor);
        TLDocumentController* const controller = m_signedIn.app().docController();
        const QPointer<TLDocumentController> stopping(controller);
        const QString folder = QDir(m_folder.path()).filePath(QStringLiteral("stopped"));
        QVERIFY(QDir().mkpath(folder));
        const QString output = QDir(folder).filePath(QStringLiteral("long.pdf"));
        auto fake = std::make_shared<CQ::Test::FakePrintDialog>();
        fake->enqueue(CQ::Test::FakePrintDialog::accept(output));
        auto gate = std::make_shared<CQ::Test::PageGate>(2);
        PrintServices services =
            CQ::Test::printToFile(fake, QDir(m_folder.path()).filePath(QStringLiteral("print")));
        services.pageHook = CQ::Test::PageGate::hookOf(gate);
        controller->setPrintServices(std::move(services));
        CQ::Test::MessageLog log;

        QVERIFY(Quick::click(Quick::item(editor, "printButton")));
        const OpenLater reopen(gate);
        QVERIFY(Quick::waitFor([&] { return gate->waitReached(0); }, BudgetMs));
        QObject* const question = Quick::findByName(editor, QStringLiteral("closeWhilePrintingDialog"));
        QVERIFY(question);
        QVERIFY(Quick::click(Quick::item(editor, "editorCloseButton")));
        QVERIFY(Quick::waitFor([&] { return question->property("visible").toBool(); }, BudgetMs));
        QVERIFY(!Quick::saveScreenshot(editor, QStringLiteral("editor-stop-printing.png")).isEmpty());
        // Let the print go on: the answer below stops it at the page it reached.
        gate->open();
        QQuickItem* yes = nullptr;
        std::vector<QQuickItem*> items{question->property("footer").value<QQuickItem*>()};
        while (!items.empty() && !yes) {
            QQuickItem* const at = items.back();
            items.pop_back();
            if (!at)
                continue;
            if (at->property("text").toString() == QStringLiteral("Yes") &&
                at->metaObject()->indexOfSignal("clicked()") >= 0)
                yes = at;
            for (QQuickItem* child : at->childItems())
                items.push_back(child);
        }
        QVERIFY(yes);
        QVERIFY(Quick::click(yes));
        QVERIFY(Quick::waitFor([&] { return m_signedIn.app().editorWindow() == nullptr; }, BudgetMs));
        // The document's controller goes after its window, stopping the print.
        QVERIFY(Quick::waitFor([&] { return stopping.isNull(); }, BudgetMs));

        const QStringList left =
            QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
        QVERIFY2(log.contains(QStringLiteral("was stopped")),
                 qPrintable(log.lines().join(QLatin1Char('\n'))));
    }

    // A failed row leaves no editor open for the next one.
    void cleanup()
    {
        // A system print dialog left open takes the editor's input.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* const dialog = qobject_cast<QPrintDialog*>(widget); dialog && dialog->isVisible())
                dialog->reject();
        }
        if (QQuickWindow* const editor = m_signedIn.app().editorWindow()) {
            // Printing, Close would ask first.
            if (TLDocumentController* const controller = m_signedIn.app().docController())
                controller->stopPrinting();
            QVERIFY(Quick::click(Quick::item(editor, "editorCloseButton")));
            QVERIFY(Quick::waitFor([&] { return m_signedIn.app().editorWindow() == nullptr; }, BudgetMs));
        }
    }

    void cleanupTestCase() { m_signedIn.stop(); }

private:
    // The document in the editor, shown; null when it did not open.
    QQuickWindow* openInEditor(const CQ::Document::ID& id)
    {
        m_signedIn.app().onOpenDocument(id);
        QQuickWindow* const editor = m_signedIn.app().editorWindow();
        if (!editor || !Quick::waitFor([&] { return editor->isExposed(); }, BudgetMs) ||
            !m_signedIn.app().docController())
            return nullptr;
        return editor;
    }

    bool printFromTitleBar(QQuickWindow* editor, TLDocumentController& controller,
                           const std::function<void()>& whilePrinting)
    {
        return CQ::Test::printFromTitleBar(editor, controller, whilePrinting, BudgetMs);
    }

    QTemporaryDir m_folder;
    CQ::Test::SignedInApp m_signedIn;
    CQ::Document::ID m_rotated;
};

CQ_SHELL_APP_TEST_MAIN(PrintEndToEndTest)

#include "PrintEndToEndTest.moc"
