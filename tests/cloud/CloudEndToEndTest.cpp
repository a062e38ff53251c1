// The whole application against the development server in process with a Google Drive peer in its profile: a
// PDF imported from a cloud folder becomes a document opened in the editor and stored on the server, and the
// document uploaded back into another folder is what the service then holds, with the completion message
// shown.
#include "App/AppController.h"
#include "Cloud/AddDocumentsFromRemoteStoragesController.h"
#include "Cloud/GoogleDriveApiController.h"
#include "Main/MainMenuController.h"
#include "cloud/RemoteRigs.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "foundation/Crypto.h"
#include "protobuf/corequill/corequill_common.pb.h"
#include "protocol/ProtoConversions.h"
#include "support/GoogleDrivePeer.h"
#include "support/TestCA.h"
#include "support/shell/FakeBrowser.h"
#include "support/shell/MainWindowDriver.h"
#include "support/shell/MessageBoxWatcher.h"
#include "support/shell/QuickFind.h"
#include "support/shell/ShellTestApp.h"
#include "support/shell/SignedInApp.h"

#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include <QFile>
#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <qpdf/QPDF.hh>

namespace Quick = CQ::Test::Quick;

namespace {

constexpr int BudgetMs = 30000;
constexpr const char* ClientId = "quill-cloud-end-to-end";
constexpr const char* ContractsId = "f-contracts";
constexpr const char* SignedId = "f-signed";
constexpr const char* LeaseId = "p-lease";

// The bytes of the fixture PDF `name`; empty when it cannot be read.
std::string fixturePdf(const char* name)
{
    QFile file(qEnvironmentVariable("CQ_TEST_DATA_DIR") + QStringLiteral("/documents/") +
               QString::fromUtf8(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// The server holds document `id` named `name` (read with the local content key) with the PDF its field names.
bool serverHolds(CQ::Test::DemoModel& model, const CQ::Document::ID& id, const std::string& name)
{
    const auto stored = model.document(id);
    std::shared_ptr<CQ::DocumentImpl> local;
    if (!stored || CQ::DocumentManagerImpl::getInstance()->getDocumentImpl(id, local) != CQ::Result::Ok)
        return false;
    bool named = false;
    CQ::Document::ID pdf;
    for (const auto& field : stored->message.fields()) {
        if (field.field_type() == corequill::PROPERTY_NAME)
            named = CQ::Crypto::decryptText(field.string_data(), local->getEncryptionKey()) == name;
        else if (field.field_type() == corequill::CONTENT_PDF)
            pdf = CQ::idFromProto(field.file_id());
    }
    const auto file = pdf.isZero() ? std::nullopt : model.file(pdf);
    return named && file && file->documentID == id && file->size > 0;
}

// The pages of `pdf`, opened with no password; -1 when qpdf cannot open it.
int pageCount(const std::string& pdf)
{
    try {
        QPDF document;
        document.processMemoryFile("uploaded", pdf.data(), pdf.size(), "");
        return static_cast<int>(document.getAllPages().size());
    } catch (const std::exception&) {
        return -1;
    }
}

// The row of the dialog's current folder titled `title`; -1 when none.
int rowTitled(const RemoteDocumentsModel* model, const QString& title)
{
    for (int row = 0; model && row < model->rowCount(); ++row) {
        if (model->data(model->index(row, 0), RemoteDocumentsModel::TitleRole).toString() == title)
            return row;
    }
    return -1;
}

// The visible entry of the dialog's list at `row`; null while there is none.
QQuickItem* entryAt(QQuickWindow* panel, int row)
{
    for (QObject* object : Quick::findAllByName(panel, QStringLiteral("remoteEntry_%1").arg(row))) {
        auto* const entry = qobject_cast<QQuickItem*>(object);
        if (entry && entry->isVisible() && entry->width() > 0)
            return entry;
    }
    return nullptr;
}

} // namespace

class CloudEndToEndTest final : public QObject
{
    Q_OBJECT

private slots:
    // The demo account signs in through the login window; the profile names the peer, which holds
    // "Contracts" with "Lease.pdf" (three pages) and an empty "Signed".
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        QVERIFY(m_peer.start());
        const std::string lease = fixturePdf("three-pages.pdf");
        QVERIFY(!lease.empty());
        m_peer.addFolder("root", ContractsId, "Contracts");
        m_peer.addFolder("root", SignedId, "Signed");
        m_peer.addFile(ContractsId, LeaseId, "Lease.pdf", "application/pdf", lease);
        GoogleDriveApiController::resetInstanceForTest();
        const std::string api = m_peer.apiBase();
        const QString error =
            m_signedIn.start(m_folder.path(), 4 * BudgetMs, CQ::Test::SignedInApp::Ready::SignedIn,
                             nlohmann::json{{"cloud",
                                             {{"googleDrive",
                                               {{"clientId", ClientId},
                                                {"authorizationUrl", m_peer.authorizationUrl()},
                                                {"tokenUrl", m_peer.tokenUrl()},
                                                {"apiUrl", api},
                                                {"uploadUrl", api},
                                                {"redirectPort", 0}}}}}});
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // "Google Drive" in the add popup, refused in the browser, shows the client's text in the main window;
    // chosen again it authorises through the browser and shows the dialog; in "Contracts" a
    // double click on "Lease.pdf" makes a document the editor opens as "Lease", which the documents list
    // and the server then hold, nothing left in the private folder. Uploading it from its cell menu into
    // "Signed" puts "Lease.pdf" there, three pages opening without a password, and shows the completion
    // message.
    void importThenUpload()
    {
        QQuickWindow* const main = m_signedIn.app().mainWindow();
        QVERIFY(Quick::waitFor([&] { return main->isExposed(); }, BudgetMs));
        auto* const panel =
            qobject_cast<QQuickWindow*>(Quick::findInWindows(QStringLiteral("remoteStoragePanel")));
        QVERIFY(panel != nullptr);
        auto* const remote = qobject_cast<AddDocumentsFromRemoteStoragesController*>(
            panel->property("controller").value<QObject*>());
        QVERIFY(remote != nullptr);
        const auto settled = [&](const QString& title, int path) {
            return !panel->property("busy").toBool() &&
                   remote->folderPathModel()->foldersCount() == uint(path) &&
                   rowTitled(remote->documentsModel(), title) >= 0 &&
                   entryAt(panel, rowTitled(remote->documentsModel(), title)) != nullptr;
        };

        // The add popup's "Google Drive", which opens the browser.
        const auto chooseGoogleDrive = [&] {
            if (!Quick::click(Quick::item(main, "addButton")))
                return false;
            QQuickItem* const google = Quick::item(main, "googleDriveItem");
            return Quick::waitFor([&] { return google && google->isVisible(); }, BudgetMs) &&
                   !Quick::saveScreenshot(main, QStringLiteral("cloud-add-popup.png")).isEmpty() &&
                   Quick::click(google);
        };

        // Refused in the browser: the dialog stays closed, the main window shows the client's text.
        MessageBoxWatcher boxes;
        m_peer.denyNextAuthorization();
        QVERIFY(chooseGoogleDrive());
        QVERIFY(m_browser.waitForNavigations(1, BudgetMs));
        QVERIFY2(Quick::waitFor([&] { return boxes.count() == 1; }, BudgetMs), "no error message");
        QCOMPARE(boxes.lastTitle(), QStringLiteral("Error!"));
        QVERIFY(!boxes.lastText().isEmpty());
        QVERIFY(!panel->isVisible());

        // Import.
        QVERIFY(chooseGoogleDrive());
        QVERIFY(m_browser.waitForNavigations(2, BudgetMs));
        QCOMPARE(m_browser.navigations().at(1).loopbackStatus, 200);
        QVERIFY2(Quick::waitFor([&] { return panel->isVisible() && settled(QStringLiteral("Contracts"), 0); },
                                BudgetMs),
                 "the dialog did not show the root");
        QCOMPARE(panel->title(), QStringLiteral("Add documents from Google Drive"));
        QVERIFY(
            Quick::click(entryAt(panel, rowTitled(remote->documentsModel(), QStringLiteral("Contracts")))));
        QVERIFY2(Quick::waitFor([&] { return settled(QStringLiteral("Lease.pdf"), 1); }, BudgetMs),
                 "\"Contracts\" was not shown");
        QVERIFY(Quick::waitFor([&] { return panel->isExposed(); }, BudgetMs));
        QVERIFY(!Quick::saveScreenshot(panel, QStringLiteral("cloud-panel-import.png")).isEmpty());

        MainMenuController* const menu = MainMenuController::getInstance().get();
        QVERIFY(menu != nullptr);
        QSignalSpy opened(menu, &MainMenuController::showDocumentEditor);
        QQuickItem* const lease =
            entryAt(panel, rowTitled(remote->documentsModel(), QStringLiteral("Lease.pdf")));
        QTest::mouseDClick(panel, Qt::LeftButton, Qt::NoModifier,
                           lease->mapToScene(QPointF(lease->width() / 2, lease->height() / 2)).toPoint());
        QVERIFY2(Quick::waitFor([&] { return m_signedIn.app().editorWindow() != nullptr; }, BudgetMs),
                 "no editor");
        QVERIFY(Quick::waitForProperty(Quick::item(m_signedIn.app().editorWindow(), "editorDocumentName"),
                                       "text", QStringLiteral("Lease"), BudgetMs));
        QVERIFY(!panel->isVisible());
        QCOMPARE(opened.count(), 1);
        const auto id = opened.at(0).at(0).value<CQ::Document::ID>();
        QVERIFY(!id.isZero());
        QVERIFY2(Quick::waitFor([] { return CQ::Test::filesLeft().isEmpty(); }, BudgetMs),
                 qPrintable(CQ::Test::filesLeft().join(QStringLiteral(", "))));

        QVERIFY(Quick::click(Quick::item(m_signedIn.app().editorWindow(), "editorCloseButton")));
        QVERIFY(Quick::waitFor(
            [&] { return m_signedIn.app().editorWindow() == nullptr && main->isVisible(); }, BudgetMs));
        QQuickItem* cell = nullptr;
        QVERIFY2(Quick::waitFor(
                     [&] {
                         cell = nullptr;
                         for (QQuickItem* shown : Quick::documentCells(main)) {
                             if (Quick::findByName(shown, QStringLiteral("documentName"))->property("text") ==
                                 QStringLiteral("Lease"))
                                 cell = shown;
                         }
                         return cell != nullptr;
                     },
                     BudgetMs),
                 qPrintable(Quick::documentNames(main).join(QStringLiteral(", "))));
        QVERIFY2(Quick::waitFor([&] { return serverHolds(m_signedIn.demo().server().model(), id, "Lease"); },
                                2 * BudgetMs),
                 "the server lacks the document or its PDF");

        // Upload, from the cell's menu.
        QObject* const cellMenu = Quick::openCellMenu(main, cell, BudgetMs);
        QVERIFY(cellMenu != nullptr);
        QVERIFY(Quick::click(Quick::item(cellMenu, "menuGoogleDrive")));
        QVERIFY2(Quick::waitFor(
                     [&] {
                         return panel->isVisible() && panel->property("uploadMode").toBool() &&
                                settled(QStringLiteral("Signed"), 0);
                     },
                     BudgetMs),
                 "the dialog did not show the root for the upload");
        QCOMPARE(panel->title(), QStringLiteral("Upload documents to Google Drive"));
        QVERIFY(Quick::click(entryAt(panel, rowTitled(remote->documentsModel(), QStringLiteral("Signed")))));
        QVERIFY2(Quick::waitFor(
                     [&] {
                         return !panel->property("busy").toBool() &&
                                remote->folderPathModel()->foldersCount() == 1 && remote->displayedFolder() &&
                                remote->displayedFolder()->id() == QLatin1String(SignedId);
                     },
                     BudgetMs),
                 "\"Signed\" was not shown");
        QVERIFY(Quick::click(Quick::item(panel, "remoteApplyButton")));

        QVERIFY2(Quick::waitFor([&] { return boxes.count() == 2; }, BudgetMs), "no completion message");
        QCOMPARE(boxes.lastTitle(), QStringLiteral("Uploading files to Cloud"));
        QCOMPARE(boxes.lastText(), QStringLiteral("The uploading process has been successfully finished."));
        QVERIFY(!panel->isVisible());
        const auto uploads = m_peer.uploads();
        QCOMPARE(uploads.size(), std::size_t(1));
        const auto stored = m_peer.entry(uploads.front().id);
        QVERIFY(stored);
        QCOMPARE(stored->parent, std::string(SignedId));
        QCOMPARE(stored->name, std::string("Lease.pdf"));
        QCOMPARE(pageCount(stored->content), 3);
        QVERIFY(Quick::waitFor([] { return CQ::Test::filesLeft().isEmpty(); }, BudgetMs));
        QVERIFY(!Quick::saveScreenshot(main, QStringLiteral("cloud-end-to-end.png")).isEmpty());
    }

    void cleanupTestCase()
    {
        m_signedIn.stop();
        GoogleDriveApiController::resetInstanceForTest();
    }

private:
    QTemporaryDir m_folder;
    CQ::Test::GoogleDrivePeer m_peer{ClientId};
    CQ::Test::FakeBrowser m_browser{QString::fromStdString(CQ::Test::TestCA::shared().caBundlePath())};
    CQ::Test::SignedInApp m_signedIn;
};

CQ_SHELL_APP_TEST_MAIN(CloudEndToEndTest)
#include "CloudEndToEndTest.moc"
