// The cloud dialog's controller with the real clients against the three services' peers, authorised through
// the fake browser, over the signed-in application: the service choice, root listings, navigation and its
// cache, downloads into the private folder, and every failure path ending once.
#include "Cloud/AddDocumentsFromRemoteStoragesController.h"
#include "cloud/RemoteRigs.h"
#include "support/QtWaits.h"
#include "support/shell/ShellTestApp.h"
#include "support/shell/SignedInApp.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using Controller = AddDocumentsFromRemoteStoragesController;
using CQ::Test::OutcomeSpies;
using CQ::Test::ThreeServices;

constexpr int BudgetMs = 30000;

// The column of a model's rows for `role`, in order.
template <class Model>
QVariantList column(const Model* model, int role)
{
    QVariantList values;
    for (int row = 0; model && row < model->rowCount(); ++row)
        values << model->data(model->index(row, 0), role);
    return values;
}

QStringList titles(const RemoteDocumentsModel* model)
{
    QStringList texts;
    for (const QVariant& value : column(model, RemoteDocumentsModel::TitleRole))
        texts << value.toString();
    return texts;
}

QStringList crumbs(const FolderPathModel* model)
{
    QStringList texts;
    for (const QVariant& value : column(model, FolderPathModel::TitleRole))
        texts << value.toString();
    return texts;
}

// Every operation started so far has ended, and no second end follows.
bool settled(const OutcomeSpies& spies)
{
    if (!CQ::Test::waitFor([&] { return spies.ended.count() >= spies.started.count(); }, BudgetMs))
        return false;
    QCoreApplication::processEvents();
    return spies.ended.count() == spies.started.count();
}

// Holds a peer's answer until opened: the peer's thread waits in pass(), the
// test sees it arrive and acts while the request is still unanswered.
class Gate
{
public:
    void pass()
    {
        std::unique_lock lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, CQ::Test::scaled(std::chrono::milliseconds(BudgetMs)),
                           [this] { return m_open; });
    }
    [[nodiscard]] bool entered()
    {
        const std::lock_guard lock(m_mutex);
        return m_entered;
    }
    void open()
    {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_open = false;
};

} // namespace

Q_DECLARE_METATYPE(CloudService)

class RemoteStoragesControllerTest final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        const QString error = m_services.startApp(m_signedIn, m_folder.path(), 4 * BudgetMs,
                                                  CQ::Test::SignedInApp::Ready::SeedLocal);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Each service's root: two folders, a picture and a PDF, in this order (Google
        // lists by identifier, the others in the order added). F1 holds F1a, which
        // holds a PDF; F2 holds a PDF.
        for (const CloudService service :
             {CloudService::GoogleDrive, CloudService::OneDrive, CloudService::Box}) {
            const std::string root = ThreeServices::rootId(service);
            m_services.addFolder(service, root, "a-f1", "F1");
            m_services.addFile(service, root, "b-png", "Photo.png", "image/png", "not a pdf");
            m_services.addFile(service, root, "c-p1", "Paper.pdf", Controller::PdfMimeType, "%PDF-paper");
            m_services.addFolder(service, root, "d-f2", "F2");
            m_services.addFolder(service, "a-f1", "a-f1a", "F1a");
            m_services.addFile(service, "a-f1a", "a-f1a-p", "Deep.pdf", Controller::PdfMimeType, "%PDF-deep");
            m_services.addFile(service, "d-f2", "d-f2-p", "Inside.pdf", Controller::PdfMimeType,
                               "%PDF-inside");
        }
    }

    void init()
    {
        // Every case authorises a client of its own through the fake browser.
        ThreeServices::resetClients();
    }

    void cleanupTestCase() { m_signedIn.stop(); }

    void setController_data()
    {
        QTest::addColumn<int>("controller");
        QTest::addColumn<CloudService>("service");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("folderMimeType");
        const QString google = QString::fromLatin1(GoogleDriveApiController::FolderMimeType);
        QTest::newRow("0") << 0 << CloudService::GoogleDrive << "Google Drive" << google;
        QTest::newRow("7") << 7 << CloudService::GoogleDrive << "Google Drive" << google;
        QTest::newRow("-1") << -1 << CloudService::GoogleDrive << "Google Drive" << google;
        QTest::newRow("1") << 1 << CloudService::OneDrive << "OneDrive"
                           << "folder";
        QTest::newRow("2") << 2 << CloudService::Box << "Box"
                           << "folder";
    }

    void setController()
    {
        // A new controller names no service and has no client; the choice takes the
        // service's process-wide client, its folder marker and name, and asks no peer
        // anything and opens no browser.
        QFETCH(int, controller);
        QFETCH(CloudService, service);
        QFETCH(QString, name);
        QFETCH(QString, folderMimeType);
        Controller dialog;
        QCOMPARE(dialog.getControllerName(), QStringLiteral("remote controller"));
        QVERIFY(!dialog.cloudController());
        QVERIFY(dialog.documentsModel() && dialog.folderPathModel());

        const std::size_t requests = allRequests();
        const int navigations = m_services.browser.navigations().size();
        dialog.setController(controller);
        BaseCloudController* const expected =
            service == CloudService::OneDrive
                ? static_cast<BaseCloudController*>(OneDriveApiController::instance())
            : service == CloudService::Box ? static_cast<BaseCloudController*>(BoxApiController::instance())
                                           : GoogleDriveApiController::instance();
        QCOMPARE(dialog.cloudController(), expected);
        QCOMPARE(dialog.getControllerName(), name);
        QCOMPARE(dialog.folderMimeType(), folderMimeType);
        QCoreApplication::processEvents();
        QCOMPARE(allRequests(), requests);
        QCOMPARE(m_services.browser.navigations().size(), navigations);
    }

    void rootListing_data() { servicesTable(); }

    void rootListing()
    {
        // The first root listing authorises through the browser and keeps the two
        // folders and the PDF, in the order received, without the picture; the
        // breadcrumb is empty and one busy state ran.
        QFETCH(CloudService, service);
        Controller dialog;
        OutcomeSpies spies(dialog);
        listRoot(dialog, service);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(spies.authorised.count(), 1);
        QCOMPARE(spies.started.count(), 1);
        QCOMPARE(spies.failures(), QStringList());
        QCOMPARE(titles(dialog.documentsModel()), (QStringList{"F1", "Paper.pdf", "F2"}));
        QCOMPARE(column(dialog.documentsModel(), RemoteDocumentsModel::IdRole),
                 (QVariantList{"a-f1", "c-p1", "d-f2"}));
        QCOMPARE(column(dialog.documentsModel(), RemoteDocumentsModel::IsFolderRole),
                 (QVariantList{true, false, true}));
        QCOMPARE(dialog.folderPathModel()->rowCount(), 0);
        QVERIFY(dialog.rootFolder());
        QCOMPARE(dialog.displayedFolder(), dialog.rootFolder());
        QCOMPARE(dialog.rootFolder()->id(), QString::fromStdString(ThreeServices::rootId(service)));
    }

    void navigationCache()
    {
        // Opening F1 and its F1a lists each once and fills the breadcrumb; going up,
        // opening F1a again and a breadcrumb click on F1 ask nothing more; an
        // unknown folder ends silently. Each step ends once; replaced models go.
        Controller dialog;
        OutcomeSpies spies(dialog);
        listRoot(dialog, CloudService::GoogleDrive);
        if (QTest::currentTestFailed())
            return;
        const QPointer<RemoteDocumentsModel> rootModel = dialog.documentsModel();
        const std::size_t before = m_services.apiRequests(CloudService::GoogleDrive);
        const std::size_t queries = m_services.google.queries().size();

        struct Step
        {
            const char* what;
            std::function<void()> act;
            QStringList path;
            QStringList rows;
            std::size_t newRequests;
        };
        const Step steps[] = {
            {"open F1", [&] { dialog.loadDocumentsListForFolderWithID("a-f1"); }, {"F1"}, {"F1a"}, 1},
            {"open F1a",
             [&] { dialog.loadDocumentsListForFolderWithID("a-f1a"); },
             {"F1", "F1a"},
             {"Deep.pdf"},
             2},
            {"level up", [&] { dialog.loadParentFolderConent(); }, {"F1"}, {"F1a"}, 2},
            {"F1a again",
             [&] { dialog.loadDocumentsListForFolderWithID("a-f1a"); },
             {"F1", "F1a"},
             {"Deep.pdf"},
             2},
            {"crumb F1", [&] { dialog.loadDocumentsListForFolderWithID("a-f1"); }, {"F1"}, {"F1a"}, 2},
            {"unknown", [&] { dialog.loadDocumentsListForFolderWithID("nope"); }, {"F1"}, {"F1a"}, 2},
        };
        for (const Step& step : steps) {
            step.act();
            QVERIFY2(settled(spies), step.what);
            // The step's name leads both sides, so a failure says which one.
            const QString shown = QStringLiteral("%1: %2 | %3 | %4")
                                      .arg(step.what, crumbs(dialog.folderPathModel()).join('/'),
                                           titles(dialog.documentsModel()).join(','))
                                      .arg(m_services.apiRequests(CloudService::GoogleDrive) - before);
            const QString expected = QStringLiteral("%1: %2 | %3 | %4")
                                         .arg(step.what, step.path.join('/'), step.rows.join(','))
                                         .arg(step.newRequests);
            QCOMPARE(shown, expected);
        }
        QCOMPARE(m_services.google.queries().size(), queries + 2);
        QCOMPARE(spies.failures(), QStringList());
        CQ_TRY_VERIFY_WITH_TIMEOUT(!rootModel, BudgetMs);
    }

    void failedListingStaysEmpty()
    {
        // F2's listing fails: the text shows, the view stays on the root, one end.
        // Opened again it shows empty without asking the service again.
        Controller dialog;
        OutcomeSpies spies(dialog);
        listRoot(dialog, CloudService::GoogleDrive);
        if (QTest::currentTestFailed())
            return;
        m_services.google.failNext("/drive/v3/files", 500);
        dialog.loadDocumentsListForFolderWithID("d-f2");
        QVERIFY(settled(spies));
        QCOMPARE(spies.failures(), QStringList{Controller::ListingFailedText});
        QCOMPARE(titles(dialog.documentsModel()), (QStringList{"F1", "Paper.pdf", "F2"}));

        const std::size_t before = m_services.apiRequests(CloudService::GoogleDrive);
        dialog.loadDocumentsListForFolderWithID("d-f2");
        QVERIFY(settled(spies));
        QCOMPARE(crumbs(dialog.folderPathModel()), QStringList{"F2"});
        QCOMPARE(dialog.documentsModel()->rowCount(), 0);
        QCOMPARE(m_services.apiRequests(CloudService::GoogleDrive), before);
        QCOMPARE(spies.started.count(), 3);
        QCOMPARE(spies.failures().size(), 1);
    }

    void newRootWhileListing()
    {
        // A folder's listing still runs when a new root listing frees the tree: its
        // answer only ends its busy state (it never writes into the freed records,
        // which the sanitizer would catch) and the new root is shown.
        Controller dialog;
        OutcomeSpies spies(dialog);
        listRoot(dialog, CloudService::GoogleDrive);
        if (QTest::currentTestFailed())
            return;
        dialog.loadDocumentsListForFolderWithID("a-f1");
        dialog.authoriseIfNotAndLoadRootFolderContent();
        QVERIFY(settled(spies));
        CQ_TRY_COMPARE_WITH_TIMEOUT(spies.ended.count(), 3, BudgetMs);
        QVERIFY(settled(spies));
        QCOMPARE(spies.failures(), QStringList());
        QCOMPARE(dialog.displayedFolder(), dialog.rootFolder());
        QCOMPARE(titles(dialog.documentsModel()), (QStringList{"F1", "Paper.pdf", "F2"}));
        QCOMPARE(dialog.folderPathModel()->rowCount(), 0);
    }

    void authorisationRefused()
    {
        // The user refuses in the browser: the client's text is shown, no busy state
        // was started and nothing is listed.
        Controller dialog;
        OutcomeSpies spies(dialog);
        m_services.google.denyNextAuthorization();
        dialog.setController(0);
        dialog.authoriseIfNotAndLoadRootFolderContent();
        CQ_TRY_COMPARE_WITH_TIMEOUT(spies.failed.count(), 1, BudgetMs);
        QVERIFY(!spies.failures().constFirst().isEmpty());
        QCoreApplication::processEvents();
        QCOMPARE(spies.started.count(), 0);
        QCOMPARE(spies.ended.count(), 0);
        QCOMPARE(spies.authorised.count(), 0);
        QVERIFY(!dialog.displayedFolder());
    }

    void downloadTitles_data()
    {
        QTest::addColumn<QString>("title");
        QTest::newRow("parent folders") << "../../x.pdf";
        QTest::newRow("absolute") << "/etc/passwd";
        QTest::newRow("line break") << "a\nb.pdf";
    }

    void downloadTitles()
    {
        // A title that names another place, or holds a line break, still gives a new
        // 0600 file inside the private folder with the service's bytes, handed to the
        // creator once after one end; the same file again gets a second name and
        // leaves the first as it was.
        QFETCH(QString, title);
        const std::string id = "t-" + std::string(QTest::currentDataTag());
        const std::string bytes = "%PDF bytes of " + title.toStdString();
        m_services.google.addFile("titles", id, title.toStdString(), Controller::PdfMimeType, bytes);
        Controller dialog;
        QStringList created;
        dialog.setDocumentCreator([&](const QString& path) { created << path; });
        listRoot(dialog, CloudService::GoogleDrive);
        if (QTest::currentTestFailed())
            return;
        OutcomeSpies spies(dialog);

        for (int download = 1; download <= 2; ++download) {
            dialog.downloadFileWithIdAndCreateDocument(QString::fromStdString(id));
            QVERIFY(settled(spies));
            QCOMPARE(spies.failures(), QStringList());
            QCOMPARE(spies.downloaded.count(), download);
            QCOMPARE(created.size(), download);
            const QFileInfo file(created.last());
            QCOMPARE(file.absolutePath(), Controller::filesFolder());
            QCOMPARE(file.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        QVERIFY(created.first() != created.last());
        for (const QString& path : created) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray::fromStdString(bytes));
        }
        QCOMPARE(QFileInfo(created.last()).completeBaseName(),
                 QFileInfo(created.first()).completeBaseName() + "(1)");
        dialog.clearFiles();
        QCOMPARE(CQ::Test::filesLeft(), QStringList());
    }

    void failures_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("text");
        // The service's API requests the action makes.
        QTest::addColumn<int>("requests");
        QTest::newRow("listing") << int(FailedListing) << Controller::ListingFailedText << 1;
        QTest::newRow("download 500") << int(Download500) << Controller::DownloadFailedText << 2;
        QTest::newRow("empty identifier") << int(EmptyIdentifier) << QString() << 0;
        QTest::newRow("unknown folder") << int(UnknownFolder) << QString() << 0;
        QTest::newRow("no selection") << int(NoSelection) << Controller::NoSelectionText << 0;
        QTest::newRow("unknown document") << int(UnknownDocument) << Controller::DocumentNotFoundText << 0;
        QTest::newRow("export failure") << int(ExportFailure) << Controller::ExportFailedText << 0;
        QTest::newRow("upload 500") << int(Upload500) << Controller::UploadFailedText << 1;
    }

    void failures()
    {
        // Each failure ends its one busy state once, shows its text (none for an
        // empty identifier or an unknown folder), makes only the requests up to the
        // failing one, never reports an upload or a download, and leaves no file in
        // the private folder.
        QFETCH(int, action);
        QFETCH(QString, text);
        QFETCH(int, requests);
        Controller dialog;
        QStringList created;
        dialog.setDocumentCreator([&](const QString& path) { created << path; });
        dialog.setSelectionSource([] { return std::vector<CQ::Document::ID>(); });
        if (action == FailedListing) {
            dialog.setController(0);
            m_services.google.failNext("/drive/v2/about", 500);
        } else {
            listRoot(dialog, CloudService::GoogleDrive);
            if (QTest::currentTestFailed())
                return;
        }
        OutcomeSpies spies(dialog);
        const std::size_t before = m_services.apiRequests(CloudService::GoogleDrive);
        const CQ::Document::ID seed = m_signedIn.seed();

        switch (action) {
        case FailedListing:
            dialog.authoriseIfNotAndLoadRootFolderContent();
            break;
        case Download500:
            m_services.google.failNext("/drive/v3/files/c-p1", 500);
            dialog.downloadFileWithIdAndCreateDocument("c-p1");
            break;
        case EmptyIdentifier:
            dialog.downloadFileWithIdAndCreateDocument(QString());
            break;
        case UnknownFolder:
            dialog.loadDocumentsListForFolderWithID("nope");
            break;
        case NoSelection:
            dialog.uploadSelectedKernelDocumentInCurrentDisplayedDriveFolder();
            break;
        case UnknownDocument:
            dialog.setSelectionSource(
                [] { return std::vector<CQ::Document::ID>{CQ::Document::ID::generate()}; });
            dialog.uploadSelectedKernelDocumentInCurrentDisplayedDriveFolder();
            break;
        case ExportFailure:
            dialog.setSelectionSource([seed] { return std::vector<CQ::Document::ID>{seed}; });
            // As the export does: the answer comes from a thread of its own.
            dialog.setExporter(
                [](const CQ::Document::ID&, const std::string& target, const Controller::ExportDone& done) {
                    std::thread exporter([done, target] { done(false, target); });
                    exporter.join();
                });
            dialog.uploadSelectedKernelDocumentInCurrentDisplayedDriveFolder();
            break;
        case Upload500:
            dialog.setSelectionSource([seed] { return std::vector<CQ::Document::ID>{seed}; });
            m_services.google.failNext("/upload/drive/v3/files", 500);
            dialog.uploadSelectedKernelDocumentInCurrentDisplayedDriveFolder();
            break;
        default:
            QFAIL("no such action");
        }
        CQ_TRY_COMPARE_WITH_TIMEOUT(spies.ended.count(), 1, BudgetMs);
        QVERIFY(settled(spies));
        QCOMPARE(spies.started.count(), 1);
        QCOMPARE(spies.failures(), text.isEmpty() ? QStringList() : QStringList{text});
        QCOMPARE(spies.uploaded.count(), 0);
        QCOMPARE(spies.downloaded.count(), 0);
        QCOMPARE(created, QStringList());
        QCOMPARE(CQ::Test::filesLeft(), QStringList());
        QCOMPARE(m_services.apiRequests(CloudService::GoogleDrive), before + requests);
    }

    void downloadOutlived_data()
    {
        QTest::addColumn<bool>("resetClient");
        QTest::newRow("client reset") << true;
        QTest::newRow("dialog gone") << false;
    }

    void downloadOutlived()
    {
        // The content host is still answering a download when the client is reset or
        // the dialog goes: a reset ends the one busy state with the download's text, a
        // gone dialog is never called; either way no document is made, no download is
        // reported and the private folder is left empty.
        QFETCH(bool, resetClient);
        auto dialog = std::make_unique<Controller>();
        QStringList created;
        dialog->setDocumentCreator([&](const QString& path) { created << path; });
        listRoot(*dialog, CloudService::OneDrive);
        if (QTest::currentTestFailed())
            return;
        OutcomeSpies spies(*dialog);
        BaseCloudController* const client = dialog->cloudController();
        CQ::Test::OneDrivePeer& peer = m_services.oneDrive;
        const auto gate = std::make_shared<Gate>();
        peer.setContentHandler([gate, &peer](const CQ::Test::HttpTestRequest& request) {
            gate->pass();
            return peer.contentRequest(request);
        });

        dialog->downloadFileWithIdAndCreateDocument("c-p1");
        const bool held = CQ::Test::waitFor([&] { return gate->entered(); }, BudgetMs);
        if (resetClient)
            client->reset();
        else
            dialog.reset();
        gate->open();
        peer.setContentHandler(
            [&peer](const CQ::Test::HttpTestRequest& request) { return peer.contentRequest(request); });
        QVERIFY2(held, "the download never reached the content host");
        CQ_TRY_COMPARE_WITH_TIMEOUT(client->outstandingCalls(), 0, BudgetMs);
        QCoreApplication::processEvents();
        QCOMPARE(spies.started.count(), 1);
        QCOMPARE(spies.ended.count(), resetClient ? 1 : 0);
        QCOMPARE(spies.failures(), resetClient ? QStringList{Controller::DownloadFailedText} : QStringList());
        QCOMPARE(spies.downloaded.count(), 0);
        QCOMPARE(created, QStringList());
        QCOMPARE(CQ::Test::filesLeft(), QStringList());
    }

    void sizeFromListing_data()
    {
        QTest::addColumn<CloudService>("service");
        QTest::addColumn<qint64>("size");
        for (const CloudService service : {CloudService::GoogleDrive, CloudService::OneDrive}) {
            const char* const name = service == CloudService::GoogleDrive ? "Google Drive" : "OneDrive";
            QTest::addRow("%s, 100 MB", name) << service << qint64(100'000'000);
            QTest::addRow("%s, 100 MB and one byte", name) << service << qint64(100'000'001);
        }
    }

    void sizeFromListing()
    {
        // A file its listing gives as larger than 100 MB is refused before any
        // request, with its name: no download, no document, nothing in the
        // private folder. One of exactly 100 MB is downloaded as any other.
        QFETCH(CloudService, service);
        QFETCH(qint64, size);
        const bool refused = size > 100'000'000;
        const std::string id = "sized-" + std::to_string(int(service)) + "-" + std::to_string(size);
        const QString name = QStringLiteral("Sized %1.pdf").arg(size);
        m_services.addFile(service, "d-f2", id, name.toStdString(), Controller::PdfMimeType, "%PDF-sized");
        m_services.declareSize(service, id, size);
        Controller dialog;
        QStringList created;
        dialog.setDocumentCreator([&](const QString& path) { created << path; });
        listRoot(dialog, service);
        if (QTest::currentTestFailed())
            return;
        OutcomeSpies spies(dialog);
        dialog.loadDocumentsListForFolderWithID("d-f2");
        QVERIFY(settled(spies));
        QVERIFY(titles(dialog.documentsModel()).contains(name));
        const std::size_t before = m_services.apiRequests(service);

        dialog.downloadFileWithIdAndCreateDocument(QString::fromStdString(id));
        QVERIFY(settled(spies));
        if (refused) {
            QCOMPARE(spies.failures().size(), 1);
            const QString text = spies.failures().constFirst();
            QVERIFY2(text.contains(name) && text.contains(QStringLiteral("100 MB")), qPrintable(text));
            QCOMPARE(spies.downloaded.count(), 0);
            QCOMPARE(created, QStringList());
            QCOMPARE(m_services.apiRequests(service), before);
        } else {
            QCOMPARE(spies.failures(), QStringList());
            QCOMPARE(spies.downloaded.count(), 1);
            QCOMPARE(created.size(), 1);
            dialog.clearFiles();
        }
        QCOMPARE(CQ::Test::filesLeft(), QStringList());
    }

    void unsizedListingIsCapped()
    {
        // Box lists no sizes: a file of 100 MB and one byte is downloaded only
        // until it passes 100 MB, then refused with its name; no document, and
        // nothing stays in the private folder.
        constexpr CloudService service = CloudService::Box;
        const std::string id = "unsized-large";
        const QString name = QStringLiteral("Unsized large.pdf");
        m_services.addFile(service, "d-f2", id, name.toStdString(), Controller::PdfMimeType,
                           std::string(100'000'001, 'x'));
        Controller dialog;
        QStringList created;
        dialog.setDocumentCreator([&](const QString& path) { created << path; });
        listRoot(dialog, service);
        if (QTest::currentTestFailed())
            return;
        OutcomeSpies spies(dialog);
        dialog.loadDocumentsListForFolderWithID("d-f2");
        QVERIFY(settled(spies));
        QVERIFY(titles(dialog.documentsModel()).contains(name));

        dialog.downloadFileWithIdAndCreateDocument(QString::fromStdString(id));
        // A hundred megabytes through TLS: more time than a listing.
        QVERIFY(
            CQ::Test::waitFor([&] { return spies.ended.count() >= spies.started.count(); }, 4 * BudgetMs));
        QVERIFY(settled(spies));
        QCOMPARE(spies.failures(), QStringList{Controller::tooLargeText(name)});
        QCOMPARE(spies.downloaded.count(), 0);
        QCOMPARE(created, QStringList());
        QCOMPARE(CQ::Test::filesLeft(), QStringList());
    }

private:
    enum Action
    {
        FailedListing,
        Download500,
        EmptyIdentifier,
        UnknownFolder,
        NoSelection,
        UnknownDocument,
        ExportFailure,
        Upload500,
    };

    void servicesTable()
    {
        QTest::addColumn<CloudService>("service");
        QTest::newRow("Google Drive") << CloudService::GoogleDrive;
        QTest::newRow("OneDrive") << CloudService::OneDrive;
        QTest::newRow("Box") << CloudService::Box;
    }

    // Chooses `service` and lists its root, authorising through the fake browser.
    void listRoot(Controller& dialog, CloudService service)
    {
        OutcomeSpies spies(dialog);
        dialog.setController(ThreeServices::controllerIndex(service));
        dialog.authoriseIfNotAndLoadRootFolderContent();
        CQ_TRY_COMPARE_WITH_TIMEOUT(spies.ended.count(), 1, BudgetMs);
        QCOMPARE(spies.failures(), QStringList());
        QVERIFY(dialog.displayedFolder());
    }

    [[nodiscard]] std::size_t allRequests()
    {
        return m_services.apiRequests(CloudService::GoogleDrive) +
               m_services.apiRequests(CloudService::OneDrive) + m_services.apiRequests(CloudService::Box);
    }

    QTemporaryDir m_folder;
    CQ::Test::ThreeServices m_services;
    CQ::Test::SignedInApp m_signedIn;
};

CQ_SHELL_APP_TEST_MAIN(RemoteStoragesControllerTest)
#include "RemoteStoragesControllerTest.moc"
