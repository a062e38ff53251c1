// The title bar's print buttons and the status bar's print text: the Quick Test cases are in
// printqml/tst_print.qml; this file starts the application, the development server and the
// demo account, and publishes to the cases, as "fixture", a controller of a ten-page document
// printing through a fake, accepting dialog and an export that waits for the cases.
#include "Editor/Printing/PrintPlan.h"
#include "Editor/Printing/PrintServices.h"
#include "Editor/TLDocumentController.h"
#include "Editor/TLPageRenderSession.h"
#include "EditorQuickTest.h"
#include "EditorRig.h"
#include "PrintTestSupport.h"
#include "export/helper/PDFExportHelper.h"
#include "support/TestTime.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <QObject>
#include <QPrinter>
#include <QPrinterInfo>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>

namespace {

constexpr int PageCount = 10;
constexpr std::chrono::seconds HoldLimit{20};

} // namespace

/// A controller bound to a ten-page document; its prints go through a FakePrintDialog that
/// accepts (every page, to a file in the test folder) and a HeldExport the cases release.
class PrintFixture final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString error READ error CONSTANT)
    Q_PROPERTY(TLDocumentController* controller READ controller CONSTANT)
    Q_PROPERTY(int pageCount READ pageCount CONSTANT)

public:
    [[nodiscard]] QString error() const { return m_error; }
    [[nodiscard]] TLDocumentController* controller() const { return m_controller.get(); }
    [[nodiscard]] static int pageCount() { return PageCount; }

    ~PrintFixture() override { stopWatchdog(); }

    /// Queues an accepting answer and clicks Print through the controller: the dialog accepts,
    /// the export waits for releaseExport().
    Q_INVOKABLE void startHeldPrint()
    {
        ++m_prints;
        m_dialog->enqueue(CQ::Test::FakePrintDialog::accept(
            m_folder.filePath(QStringLiteral("printed-%1.pdf").arg(m_prints))));
        m_controller->onPrintClicked();
        const std::lock_guard<std::mutex> lock(m_watchMutex);
        ++m_heldPrints;
        m_watchWake.notify_all();
    }

    /// Lets the oldest held export run; false when there is none left to release.
    Q_INVOKABLE bool releaseExport()
    {
        const std::lock_guard<std::mutex> lock(m_watchMutex);
        return releaseOne();
    }

    /// The print dialog's open() calls so far.
    Q_INVOKABLE int dialogOpens() const { return m_dialog->opened(); }

public slots:
    // Quick Test's hooks (called by name).
    void applicationAvailable()
    {
        if (!CQ::Test::startRig(m_folder, m_rig, m_error))
            return;
        m_document = m_rig->manyPages(PageCount);
        if (!m_document) {
            m_error = m_rig->error();
            return;
        }
        m_controller = std::make_shared<TLDocumentController>(&m_session, nullptr);
        m_controller->setDocModel(CQ::Test::EditorRig::modelOf(m_document));
        static_cast<void>(CQ::Test::EditorRig::pdfOpened(*m_controller));

        m_dialog = std::make_shared<CQ::Test::FakePrintDialog>();
        m_export = std::make_shared<CQ::Test::HeldExport>(CQ::PDFExportHelper::getInstance());
        PrintServices services;
        services.exportDocument = CQ::Test::HeldExport::of(m_export);
        services.dialog = m_dialog;
        services.folder = m_folder.filePath(QStringLiteral("print"));
        // Never a real printer: the fake dialog points this one at a file.
        services.makePrinter = [] { return new QPrinter(QPrinterInfo(), QPrinter::PrinterResolution); };
        services.bandBytes = PrintPlan::DefaultBandBytes;
        m_controller->setPrintServices(std::move(services));
        m_watchdog = std::thread(&PrintFixture::watch, this);
    }

    void qmlEngineAvailable(QQmlEngine* engine)
    {
        CQ::Test::QmlWarningCheck::watch(engine);
        engine->rootContext()->setContextProperty(QStringLiteral("fixture"), this);
    }

    void cleanupTestCase()
    {
        // Anything still held runs, so that no export waits past the controller.
        stopWatchdog();
        while (m_export && releaseExport()) {
        }
        m_controller.reset();
        m_session.shutdown();
        m_document.reset();
        m_rig.reset();
    }

private:
    bool releaseOne()
    {
        if (!m_export || m_released >= m_export->calls())
            return false;
        return m_export->release(m_released++);
    }

    // A print held for longer than a case takes is let go from here: a Print click that waits
    // for the running print (instead of warning) blocks the GUI thread until it ends, and the
    // case should fail rather than hang.
    void watch()
    {
        std::unique_lock<std::mutex> lock(m_watchMutex);
        while (!m_stopWatch) {
            const int seen = m_heldPrints;
            if (!m_watchWake.wait_for(lock, CQ::Test::scaled(HoldLimit),
                                      [&] { return m_stopWatch || m_heldPrints != seen; })) {
                while (releaseOne()) {
                }
            }
        }
    }

    void stopWatchdog()
    {
        {
            const std::lock_guard<std::mutex> lock(m_watchMutex);
            m_stopWatch = true;
            m_watchWake.notify_all();
        }
        if (m_watchdog.joinable())
            m_watchdog.join();
    }

    QTemporaryDir m_folder;
    std::optional<CQ::Test::EditorRig> m_rig;
    TLPageRenderSession m_session;
    std::shared_ptr<CQ::Document> m_document;
    std::shared_ptr<TLDocumentController> m_controller;
    std::shared_ptr<CQ::Test::FakePrintDialog> m_dialog;
    std::shared_ptr<CQ::Test::HeldExport> m_export;
    int m_prints = 0;
    std::thread m_watchdog;
    std::mutex m_watchMutex;
    std::condition_variable m_watchWake;
    bool m_stopWatch = false;
    int m_heldPrints = 0; // guarded by m_watchMutex
    int m_released = 0;   // guarded by m_watchMutex
    QString m_error;
};

int main(int argc, char** argv)
{
    return CQ::Test::runEditorQuickTests<PrintFixture>(argc, argv, "PrintQml", QUICK_TEST_SOURCE_DIR);
}

#include "PrintQmlMain.moc"
