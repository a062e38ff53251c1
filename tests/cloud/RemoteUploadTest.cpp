// Uploads through the cloud dialog's controller to the three services' peers over the signed-in application:
// the file the service holds is the exported document (pages, AES-256, printing allowed), a document whose
// content is not local is fetched once and uploaded once, nothing stays in the private folder, and the window
// handles events while a long document is exported off it.
#include "Cloud/AddDocumentsFromRemoteStoragesController.h"
#include "Cloud/DocumentFetcher.h"
#include "Services/CriticalWork.h"
#include "cloud/RemoteRigs.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManager.h"
#include "documents/DocumentManagerImpl.h"
#include "export/helper/PDFExportHelper.h"
#include "support/Eventually.h"
#include "support/ExportSources.h"
#include "support/FileServer.h"
#include "support/QtWaits.h"
#include "support/RunProgram.h"
#include "support/TestPdf.h"
#include "support/shell/QuickFind.h"
#include "support/shell/ShellTestApp.h"
#include "support/shell/SignedInApp.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using CQ::Test::ThreeServices;

namespace {

constexpr int BudgetMs = 30000;
constexpr const char* SignedId = "up-signed";
// A "/" and a '"' the services must carry inside the one name.
constexpr const char* DraftName = "Q3/Q4 \"plan\"";

// Which document a row uploads.
enum class Source
{
    // The server's seed document, its PDF not local.
    Seed,
    // A draft of three pages made here, renamed.
    Draft,
};

// The local document `id`; null when the manager does not hand it out.
std::shared_ptr<CQ::DocumentImpl> localDocument(const CQ::Document::ID& id)
{
    std::shared_ptr<CQ::DocumentImpl> document;
    return CQ::DocumentManagerImpl::getInstance()->getDocumentImpl(id, document) == CQ::Result::Ok ? document
                                                                                                   : nullptr;
}

// A new document of the PDF at `path` (`pages` pages); a zero ID when it was not made.
CQ::Document::ID createDocument(const QString& path, std::uint32_t pages)
{
    CQ::Document::ID id;
    return CQ::DocumentManager::getInstance()->createDocument(CQ::PDF{path.toStdString(), {}}, pages, {},
                                                              id) == CQ::Result::Ok
               ? id
               : CQ::Document::ID();
}

// qpdf's output for `option` on the file at `path`; empty when qpdf did not end well.
std::string qpdfOn(const QString& path, const std::string& option)
{
    const auto run = CQ::Test::runProgram({CQ::Test::qpdfProgram(), option, path.toStdString()});
    return run && run->exitCode == 0 ? run->output : std::string();
}

} // namespace

Q_DECLARE_METATYPE(CloudService)
Q_DECLARE_METATYPE(Source)

class RemoteUploadTest final : public QObject
{
    Q_OBJECT

private slots:
    // The demo account signs in with the three peers in its profile, each holding an empty "Signed"; the
    // draft is made from the three-page fixture and renamed as the lists rename.
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        const QString error = m_services.startApp(m_signedIn, m_folder.path(), 4 * BudgetMs,
                                                  CQ::Test::SignedInApp::Ready::SignedIn);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        for (const auto service : {CloudService::GoogleDrive, CloudService::OneDrive, CloudService::Box})
            m_services.addFolder(service, ThreeServices::rootId(service), SignedId, "Signed");

        const QString fixture =
            qEnvironmentVariable("CQ_TEST_DATA_DIR") + QStringLiteral("/documents/three-pages.pdf");
        const QString copy = QDir(m_folder.path()).filePath(QStringLiteral("draft.pdf"));
        QVERIFY(QFile::copy(fixture, copy));
        m_draft = createDocument(copy, 3);
        QVERIFY(!m_draft.isZero());
        const auto draft = localDocument(m_draft);
        QVERIFY(draft);
        QCOMPARE(draft->changeName(DraftName), CQ::Result::Ok);

        m_seed = m_signedIn.demo().server().model().seedDocument();
        QVERIFY2(CQ::Test::Quick::waitFor([&] { return localDocument(m_seed) != nullptr; }, BudgetMs),
                 "the seed document never reached the session");
    }

    void upload_data()
    {
        QTest::addColumn<CloudService>("service");
        QTest::addColumn<Source>("source");
        const std::pair<const char*, CloudService> services[] = {{"Google Drive", CloudService::GoogleDrive},
                                                                 {"OneDrive", CloudService::OneDrive},
                                                                 {"Box", CloudService::Box}};
        for (const auto& [name, service] : services) {
            QTest::addRow("%s, seed", name) << service << Source::Seed;
            QTest::addRow("%s, draft", name) << service << Source::Draft;
        }
    }

    // The controller lists the root, opens "Signed" and uploads the document: one upload reaches the peer,
    // stored as "<name>.pdf" in "Signed", with the document's page count, AES-256 (R 6), printing allowed,
    // opening without a password. The seed, its PDF dropped first, is fetched once from the server's
    // storage. One start, one end, one success; the private folder is empty afterwards. While it runs
    // the upload counts as work that closing would lose.
    void upload()
    {
        QFETCH(CloudService, service);
        QFETCH(Source, source);
        const CQ::Document::ID id = source == Source::Seed ? m_seed : m_draft;
        const auto document = localDocument(id);
        QVERIFY(document);
        const auto content = document->getContentImpl();
        if (source == Source::Seed) {
            content->cleanFiles(CQ::DocumentContentImpl::CleanPdf);
            QVERIFY(!content->isPdfLocal());
        }
        const std::string pdfPath = CQ::Test::FileServer::storedPath(content->getPdfFileID());
        const std::size_t seedGetsBefore = storageGets(pdfPath);
        const std::size_t uploadsBefore = apiWrites(service);

        AddDocumentsFromRemoteStoragesController controller;
        controller.setSelectionSource([id] { return std::vector<CQ::Document::ID>{id}; });
        QVERIFY(openSigned(controller, service));
        CQ::Test::OutcomeSpies spies(controller);
        QSignalSpy fetched(controller.documentFetcher().get(), &DocumentFetcher::documentFetched);

        QCOMPARE(Shell::CriticalWork::running(), 0);
        controller.uploadSelectedKernelDocumentInCurrentDisplayedDriveFolder();
        QCOMPARE(Shell::CriticalWork::running(), 1);
        CQ_TRY_VERIFY_WITH_TIMEOUT(spies.ended.count() > 0, 2 * BudgetMs);
        QCoreApplication::processEvents();
        QCOMPARE(Shell::CriticalWork::running(), 0);
        QCOMPARE(spies.failures(), QStringList());
        QCOMPARE(spies.started.count(), 1);
        QCOMPARE(spies.ended.count(), 1);
        QCOMPARE(spies.uploaded.count(), 1);

        const std::string name = document->getName() + ".pdf";
        const std::optional<std::string> stored = m_services.storedFile(service, SignedId, name);
        QVERIFY2(stored, name.c_str());
        QCOMPARE(apiWrites(service), uploadsBefore + 1);
        const QString copy = QDir(m_folder.path()).filePath(QStringLiteral("stored.pdf"));
        QFile file(copy);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(stored->data(), qint64(stored->size())), qint64(stored->size()));
        file.close();
        QCOMPARE(QString::fromStdString(qpdfOn(copy, "--show-npages")).trimmed().toInt(),
                 int(content->getPageCount()));
        const std::string encryption = qpdfOn(copy, "--show-encryption");
        QVERIFY2(encryption.find("R = 6") != std::string::npos, encryption.c_str());
        QVERIFY2(encryption.find("print high resolution: allowed") != std::string::npos, encryption.c_str());

        QCOMPARE(fetched.count(), source == Source::Seed ? 1 : 0);
        QCOMPARE(storageGets(pdfPath), seedGetsBefore + (source == Source::Seed ? 1 : 0));
        QCOMPARE(CQ::Test::filesLeft(), QStringList());
    }

    void sameNameIsNotReplaced_data()
    {
        QTest::addColumn<CloudService>("service");
        QTest::newRow("OneDrive") << CloudService::OneDrive;
        QTest::newRow("Box") << CloudService::Box;
    }

    // The draft uploaded again into "Signed", which holds its file from upload(): the service's file stays
    // as it was, and the user is told that the name is taken, by name.
    void sameNameIsNotReplaced()
    {
        QFETCH(CloudService, service);
        const auto document = localDocument(m_draft);
        QVERIFY(document);
        const std::string name = document->getName() + ".pdf";
        const std::optional<std::string> before = m_services.storedFile(service, SignedId, name);
        QVERIFY2(before, name.c_str());

        AddDocumentsFromRemoteStoragesController controller;
        const CQ::Document::ID id = m_draft;
        controller.setSelectionSource([id] { return std::vector<CQ::Document::ID>{id}; });
        QVERIFY(openSigned(controller, service));
        CQ::Test::OutcomeSpies spies(controller);
        controller.uploadSelectedKernelDocumentInCurrentDisplayedDriveFolder();
        CQ_TRY_VERIFY_WITH_TIMEOUT(spies.ended.count() > 0, 2 * BudgetMs);
        QCoreApplication::processEvents();
        QCOMPARE(spies.failures(), QStringList{AddDocumentsFromRemoteStoragesController::nameTakenText(
                                       QString::fromStdString(name))});
        QCOMPARE(spies.uploaded.count(), 0);
        QVERIFY(m_services.storedFile(service, SignedId, name) == before);
        QCOMPARE(CQ::Test::filesLeft(), QStringList());
    }

    // A 50-page draft of large pages is exported and uploaded: the export runs on a thread other than the
    // GUI thread, and the GUI thread handles events while the export is under way (the export's thread,
    // at the export's end, finds an event posted to the GUI thread at its start handled).
    void guiStaysResponsive()
    {
        const QString path = QDir(m_folder.path()).filePath(QStringLiteral("long.pdf"));
        {
            // Pages of noise compression barely shrinks: exporting them on the GUI thread would hold it
            // well past the limit.
            const std::vector<CQ::Test::TestPdfPage> pages(50, CQ::Test::noisyExportSourcePage(200 * 1024));
            const std::string pdf = CQ::Test::buildTestPdf(pages);
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(pdf.data(), qint64(pdf.size())), qint64(pdf.size()));
        }
        const CQ::Document::ID id = createDocument(path, 50);
        QVERIFY(!id.isZero());
        AddDocumentsFromRemoteStoragesController controller;
        controller.setSelectionSource([id] { return std::vector<CQ::Document::ID>{id}; });
        QVERIFY(openSigned(controller, CloudService::GoogleDrive));
        CQ::Test::OutcomeSpies spies(controller);

        // The application's exporter, watched: which thread ends the export, and whether an event posted
        // to the GUI thread as the export starts has been handled by then.
        QThread* const gui = QThread::currentThread();
        std::atomic<QThread*> exportThread{nullptr};
        std::atomic<bool> guiRanDuringExport{false};
        controller.setExporter([&](const CQ::Document::ID& document, const std::string& target,
                                   AddDocumentsFromRemoteStoragesController::ExportDone done) {
            const auto handled = std::make_shared<std::atomic<bool>>(false);
            QMetaObject::invokeMethod(
                this, [handled] { *handled = true; }, Qt::QueuedConnection);
            static const bool noHighlight = false;
            CQ::PDFExportHelper::getInstance()->exportDocument(
                document, target,
                [&, handled, done](bool ok, const std::string& path) {
                    exportThread = QThread::currentThread();
                    // On the GUI thread this could never see the event handled.
                    guiRanDuringExport =
                        exportThread.load() != gui && CQ::Test::eventually([&] { return handled->load(); });
                    done(ok, path);
                },
                0, 0, noHighlight);
        });
        controller.uploadSelectedKernelDocumentInCurrentDisplayedDriveFolder();
        CQ_TRY_VERIFY_WITH_TIMEOUT(spies.ended.count() > 0, 4 * BudgetMs);
        QCOMPARE(spies.failures(), QStringList());
        QCOMPARE(spies.uploaded.count(), 1);
        QVERIFY2(exportThread.load() != nullptr, "the exporter was not used");
        QVERIFY2(exportThread.load() != gui, "the export ran on the GUI thread");
        QVERIFY2(guiRanDuringExport, "the GUI thread handled no event while the export ran");
        QVERIFY(m_services.storedFile(CloudService::GoogleDrive, SignedId,
                                      localDocument(id)->getName() + ".pdf"));
        CQ_TRY_COMPARE_WITH_TIMEOUT(CQ::Test::filesLeft(), QStringList(), BudgetMs);
    }

    void cleanupTestCase()
    {
        m_signedIn.stop();
        ThreeServices::resetClients();
    }

private:
    // Lists the root of `service` (authorising through the fake browser when the client is not granted
    // yet) and opens "Signed"; false when it is not shown within the budget.
    bool openSigned(AddDocumentsFromRemoteStoragesController& controller, CloudService service)
    {
        CQ::Test::OutcomeSpies spies(controller);
        controller.setController(ThreeServices::controllerIndex(service));
        controller.authoriseIfNotAndLoadRootFolderContent();
        if (!CQ::Test::Quick::waitFor(
                [&] {
                    return spies.started.count() == 1 && spies.ended.count() == 1 &&
                           controller.displayedFolder();
                },
                BudgetMs))
            return false;
        controller.loadDocumentsListForFolderWithID(QString::fromLatin1(SignedId));
        return CQ::Test::Quick::waitFor(
            [&] {
                return spies.ended.count() == 2 && controller.displayedFolder() &&
                       controller.displayedFolder()->id() == QLatin1String(SignedId);
            },
            BudgetMs);
    }

    // GETs of `path` (any query) the server's file storage has answered.
    std::size_t storageGets(const std::string& path)
    {
        const auto exchanges = m_signedIn.demo().server().servers().storage().http().exchanges();
        return static_cast<std::size_t>(
            std::count_if(exchanges.begin(), exchanges.end(), [&](const auto& exchange) {
                return exchange.request.method == "GET" && exchange.request.path.rfind(path, 0) == 0;
            }));
    }

    // Requests other than GET the service's API host has answered: one per upload of a small file.
    std::size_t apiWrites(CloudService service)
    {
        const auto exchanges = m_services.peer(service).api().exchanges();
        return static_cast<std::size_t>(
            std::count_if(exchanges.begin(), exchanges.end(),
                          [](const auto& exchange) { return exchange.request.method != "GET"; }));
    }

    QTemporaryDir m_folder;
    ThreeServices m_services;
    CQ::Test::SignedInApp m_signedIn;
    CQ::Document::ID m_draft;
    CQ::Document::ID m_seed;
};

CQ_SHELL_APP_TEST_MAIN(RemoteUploadTest)
#include "RemoteUploadTest.moc"
